#pragma once

#include "proxy/ClientConnection.hpp"
#include "proxy/UpstreamLink.hpp"

namespace meterly::proxy {

// What the tests of a connection may do that only its owning session does in the proxy.
struct ConnectionTestAccess {
    static void cancel(ClientConnection& connection) { connection.cancel(); }
    static void cancel(UpstreamLink& link) { link.cancel(); }
};

} // namespace meterly::proxy
