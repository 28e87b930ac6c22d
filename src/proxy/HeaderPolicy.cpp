#include "proxy/HeaderPolicy.hpp"

#include "proxy/HeaderText.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <vector>

namespace meterly::proxy {

namespace {

// Where the fields that pass go: a header collection, or straight into the bytes of a head.
struct IntoHeaders {
    HTTPHeaders& out;
    void operator()(std::string_view name, std::string_view value) const {
        out.append(name, value);
    }
};

// Writes "Name: value\r\n" lines into room set aside at the end of `out` beforehand, and gives
// back what it did not use when it goes.
class IntoBytes {
public:
    IntoBytes(Bytes& out, std::size_t room) : out_(out), start_(out.size()) {
        out_.resize(start_ + room);
        at_ = out_.data() + start_;
    }
    ~IntoBytes() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }
    IntoBytes(const IntoBytes&) = delete;
    IntoBytes& operator=(const IntoBytes&) = delete;

    void operator()(std::string_view name, std::string_view value) {
        put(name);
        put(": ");
        put(value);
        put("\r\n");
    }

private:
    void put(std::string_view text) {
        if (!text.empty()) {
            std::memcpy(at_, text.data(), text.size());
            at_ += text.size();
        }
    }

    Bytes& out_;
    std::size_t start_;
    std::uint8_t* at_;
};

// The most the fields this policy adds can take: Host with the upstream's name, a framing field
// and "Connection: close", each with its ": " and CR LF.
std::size_t addedRoom(std::size_t hostSize) {
    return hostSize + 128;
}

// The field that announces the framing. A body-less message gets "Content-Length: 0" only when
// it came with a length field of its own.
template <typename Emit>
void emitFraming(Emit& emit, const BodyFraming& framing, bool hadContentLength) {
    switch (framing.kind()) {
    case BodyFraming::Kind::contentLength: {
        char digits[24];
        const auto [end, error] =
            std::to_chars(std::begin(digits), std::end(digits), framing.length());
        (void)error;
        emit("Content-Length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
        break;
    }
    case BodyFraming::Kind::none:
        if (hadContentLength) {
            emit("Content-Length", "0");
        }
        break;
    case BodyFraming::Kind::chunked:
        emit("Transfer-Encoding", "chunked");
        break;
    case BodyFraming::Kind::untilClose:
        break;
    }
}

} // namespace

const std::set<std::string, std::less<>>& HeaderPolicy::hopByHopNames() {
    static const std::set<std::string, std::less<>> names{"connection", "transfer-encoding",
                                                          "keep-alive", "upgrade"};
    return names;
}

namespace {

// What the policy does with a field, by its name.
enum class NameRole { other, hopByHop, contentLength, host };

NameRole roleOf(KnownHeaderName name) {
    switch (name.kind()) {
    case KnownHeaderName::Kind::host:
        return NameRole::host;
    case KnownHeaderName::Kind::contentLength:
        return NameRole::contentLength;
    case KnownHeaderName::Kind::connection:
    case KnownHeaderName::Kind::keepAlive:
    case KnownHeaderName::Kind::upgrade:
    case KnownHeaderName::Kind::transferEncoding:
    case KnownHeaderName::Kind::proxyPrefixed:
        return NameRole::hopByHop;
    case KnownHeaderName::Kind::other:
    case KnownHeaderName::Kind::rateLimit:
        break;
    }
    return NameRole::other;
}

// The names that the Connection fields list as options of this one connection, less "close"
// (which names no field) and the names that are left out anyway. The fields they name are
// hop-by-hop too. Nearly every message lists nothing but "keep-alive" or "close", and then this
// costs no allocation.
std::vector<std::string_view> connectionOptions(const HTTPHeaders& headers) {
    std::vector<std::string_view> options;
    for (const auto& field : headers.fields()) {
        if (field.known().kind() != KnownHeaderName::Kind::connection) {
            continue;
        }
        std::string_view rest = field.value();
        while (true) {
            const auto comma = rest.find(',');
            const std::string_view option = text::trimmed(rest.substr(0, comma));
            if (!option.empty() && !text::equalsLowerASCII(option, "close")) {
                const NameRole role = roleOf(KnownHeaderName::of(option));
                if (role == NameRole::other || role == NameRole::host) {
                    options.push_back(option);
                }
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return options;
}

bool listedIn(const std::vector<std::string_view>& options, std::string_view name) {
    return std::any_of(options.begin(), options.end(),
                       [name](std::string_view option) { return text::namesMatch(option, name); });
}

// The framing fields among those left out.
struct LeftOut {
    bool contentLength = false;
    bool transferEncoding = false;
};

// One pass over a head: hop-by-hop fields (those the Connection fields name among them) and
// Content-Length are left out, and Host unless `keepHost`; the rest go to `emit` in their order.
template <typename Emit>
LeftOut emitPassingFields(const HTTPHeaders& headers, bool keepHost, Emit& emit) {
    const auto options = connectionOptions(headers);
    LeftOut leftOut;
    for (const auto& field : headers.fields()) {
        const NameRole role = roleOf(field.known());
        if (role == NameRole::contentLength) {
            leftOut.contentLength = true;
        } else if (field.known().kind() == KnownHeaderName::Kind::transferEncoding) {
            leftOut.transferEncoding = true;
        } else if ((role == NameRole::other || (keepHost && role == NameRole::host)) &&
                   (options.empty() || !listedIn(options, field.name()))) {
            emit(field.name(), field.value());
        }
    }
    return leftOut;
}

// A body that goes on in transfer codings besides chunked, which the proxy relays as they are and
// does not undo: the client must be told them, since
// "Transfer-Encoding: chunked" alone, or no field at all, would pass the coded bytes off as the
// content itself.
bool keepsItsCodings(const HTTPHeaders& headers, const BodyFraming& framing) {
    return (framing.kind() == BodyFraming::Kind::chunked ||
            framing.kind() == BodyFraming::Kind::untilClose) &&
           BodyFraming::transferCodings(headers) != BodyFraming::Codings::chunkedAlone;
}

template <typename Emit>
void emitUpstream(const HTTPHeaders& headers, const std::string& upstreamHost,
                  const BodyFraming& framing, Emit& emit) {
    const auto leftOut = emitPassingFields(headers, false, emit);
    emit("Host", upstreamHost);
    emitFraming(emit, framing, leftOut.contentLength);
}

template <typename Emit>
void emitDownstream(const HTTPHeaders& headers, const BodyFraming& framing, bool closeAfterResponse,
                    Emit& emit) {
    const auto leftOut = emitPassingFields(headers, true, emit);
    if (leftOut.transferEncoding && keepsItsCodings(headers, framing)) {
        // One field that lists the codings as the proxy read them: the upstream's own fields may
        // hold empty members ("gzip, chunked,") that another reader takes for a last coding
        // other than chunked, and so for a body that runs until the close.
        emit("Transfer-Encoding", BodyFraming::codingList(headers));
    } else {
        emitFraming(emit, framing, leftOut.contentLength);
    }
    if (closeAfterResponse || framing.kind() == BodyFraming::Kind::untilClose) {
        // Every Connection field is hop-by-hop and already gone.
        emit("Connection", "close");
    }
}

} // namespace

bool HeaderPolicy::isHopByHop(std::string_view name) {
    return roleOf(KnownHeaderName::of(name)) == NameRole::hopByHop;
}

HTTPHeaders HeaderPolicy::stripHopByHop(const HTTPHeaders& headers) {
    const auto options = connectionOptions(headers);
    return headers.filtered([&options](const HTTPHeaderField& field) {
        return roleOf(field.known()) != NameRole::hopByHop && !listedIn(options, field.name());
    });
}

HTTPHeaders HeaderPolicy::upstreamHeaders(const HTTPHeaders& headers,
                                          const std::string& upstreamHost,
                                          const BodyFraming& framing) {
    HTTPHeaders out;
    IntoHeaders emit{out};
    emitUpstream(headers, upstreamHost, framing, emit);
    return out;
}

HTTPHeaders HeaderPolicy::downstreamHeaders(const HTTPHeaders& headers, const BodyFraming& framing,
                                            bool closeAfterResponse) {
    HTTPHeaders out;
    IntoHeaders emit{out};
    emitDownstream(headers, framing, closeAfterResponse, emit);
    return out;
}

void HeaderPolicy::appendUpstreamHeaders(Bytes& out, const HTTPHeaders& headers,
                                         const std::string& upstreamHost,
                                         const BodyFraming& framing) {
    IntoBytes emit(out, headers.serializedSize() + addedRoom(upstreamHost.size()));
    emitUpstream(headers, upstreamHost, framing, emit);
}

void HeaderPolicy::appendDownstreamHeaders(Bytes& out, const HTTPHeaders& headers,
                                           const BodyFraming& framing, bool closeAfterResponse) {
    // The codings' list may take up to twice its fields' values (", " for ",").
    std::size_t codingRoom = 0;
    for (const auto& field : headers.fields()) {
        if (field.known().kind() == KnownHeaderName::Kind::transferEncoding) {
            codingRoom += field.value().size();
        }
    }
    IntoBytes emit(out, headers.serializedSize() + codingRoom + addedRoom(0));
    emitDownstream(headers, framing, closeAfterResponse, emit);
}

} // namespace meterly::proxy
