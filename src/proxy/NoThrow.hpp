#pragma once

// A completion token for co_await that hands back (error_code, results...) instead of throwing.
// Asio 1.28 moved `as_tuple` out of `experimental`; the old name is gone with ASIO_NO_DEPRECATED.

#include <asio/use_awaitable.hpp>
#include <asio/version.hpp>

#if ASIO_VERSION >= 102800
#include <asio/as_tuple.hpp>
#else
#include <asio/experimental/as_tuple.hpp>
#endif

namespace meterly::proxy {

#if ASIO_VERSION >= 102800
inline constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);
#else
inline constexpr auto noThrow = asio::experimental::as_tuple(asio::use_awaitable);
#endif

} // namespace meterly::proxy
