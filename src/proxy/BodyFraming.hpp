#pragma once

#include "proxy/HTTPRequestHead.hpp"
#include "proxy/HTTPResponseHead.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace meterly::proxy {

// How the body that follows a head is delimited.
class BodyFraming {
public:
    enum class Kind : std::uint8_t {
        contentLength, // exactly length() bytes
        none,          // no body
        chunked,       // chunked transfer coding, up to the last chunk and its trailer
        untilClose,    // until the sender closes the connection (responses only)
    };

    static BodyFraming contentLength(std::int64_t length) {
        return BodyFraming(Kind::contentLength, length);
    }
    static BodyFraming none() { return BodyFraming(Kind::none); }
    static BodyFraming chunked() { return BodyFraming(Kind::chunked); }
    static BodyFraming untilClose() { return BodyFraming(Kind::untilClose); }

    // What the Transfer-Encoding fields of a message say, all of them read as one list of codings.
    enum class Codings : std::uint8_t {
        absent,             // no Transfer-Encoding field
        chunkedAlone,       // "chunked" and nothing else
        chunkedAfterOthers, // other codings, then "chunked" (say "gzip, chunked")
        notEndingInChunked, // the last coding is not "chunked", or there is none
        malformed,          // a member whose coding is no token ("chunked\u00A0", "a b")
    };
    static Codings transferCodings(const HTTPHeaders& headers);
    // The codings of every Transfer-Encoding field, in order, as one list without its empty
    // members ("gzip, chunked" for "gzip, chunked," and a second field): what the proxy read.
    static std::string codingList(const HTTPHeaders& headers);

    // Throws ProxyError::invalidFraming() when the request's body has no end that every reader
    // would agree on: a Transfer-Encoding whose last coding is not "chunked" or that is no list of
    // codings, or Content-Length
    // fields that are not all the same plain decimal number.
    static BodyFraming forRequest(const HTTPRequestHead& head);
    // Throws ProxyError::invalidFraming() when a response that carries no Transfer-Encoding and
    // may have a body has Content-Length fields that are not all the same plain decimal number
    // (lists of it included, "5, 5"). A response whose codings do not end in "chunked" runs until
    // the upstream closes.
    static BodyFraming forResponse(const HTTPResponseHead& head, std::string_view requestMethod);

    Kind kind() const { return kind_; }
    // The byte count of a contentLength framing; 0 for the others.
    std::int64_t length() const { return length_; }

    friend bool operator==(const BodyFraming&, const BodyFraming&) = default;

private:
    explicit BodyFraming(Kind kind, std::int64_t length = 0) : kind_(kind), length_(length) {}

    Kind kind_;
    std::int64_t length_;
};

std::ostream& operator<<(std::ostream& out, const BodyFraming& framing);

} // namespace meterly::proxy
