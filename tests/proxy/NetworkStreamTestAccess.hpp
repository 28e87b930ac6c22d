#pragma once

#include "proxy/NetworkStream.hpp"

namespace meterly::proxy {

// What the tests of a connection may do that only its owning session does in the proxy.
struct NetworkStreamTestAccess {
    static void cancel(NetworkStream& stream) { stream.cancel(); }
};

} // namespace meterly::proxy
