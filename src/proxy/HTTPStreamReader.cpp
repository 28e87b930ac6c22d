#include "proxy/HTTPStreamReader.hpp"

#include "proxy/HTTPHeadParser.hpp"
#include "proxy/ProxyError.hpp"

#include <algorithm>
#include <cstring>

namespace meterly::proxy {

HTTPStreamReader::HTTPStreamReader(std::shared_ptr<ByteSource> source, SessionDeadline& deadline,
                                   ProxyDuration timeout)
    : source_(std::move(source)), receiveRoom_(source_->receiveRoom()), deadline_(&deadline),
      timeout_(timeout) {}

asio::awaitable<std::optional<Bytes>> HTTPStreamReader::receive() {
    deadline_->setLimit(timeout_);
    // The source's own awaitable, handed on: no frame of the reader's own lies between.
    return source_->receive();
}

asio::awaitable<std::optional<std::size_t>> HTTPStreamReader::receiveInPlace() {
    deadline_->setLimit(timeout_);
    if (start_ == end_) {
        start_ = 0;
        end_ = 0;
    } else if (buffer_.size() - end_ < receiveRoom_ && start_ > 0) {
        // What is left moves to the front, so that the room behind it is reused.
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() - end_ < receiveRoom_) {
        buffer_.resize(end_ + receiveRoom_);
    }
    // The source's own awaitable, handed on, as in receive().
    return source_->receiveInto(std::span(buffer_).subspan(end_, receiveRoom_));
}

HTTPStreamReader::Absorbed HTTPStreamReader::absorb(std::optional<std::size_t> received) {
    if (!received) {
        reachedEOF_ = true;
        return Absorbed::end;
    }
    if (*received == 0) {
        // Neither data nor the end: ask again, with the whole limit again.
        return Absorbed::nothing;
    }
    end_ += *received;
    return Absorbed::bytes;
}

HTTPStreamReader::Absorbed HTTPStreamReader::absorb(std::optional<Bytes> received) {
    if (!received) {
        reachedEOF_ = true;
        return Absorbed::end;
    }
    if (received->empty()) {
        // Neither data nor the end: ask again, with the whole limit again.
        return Absorbed::nothing;
    }
    if (start_ == end_) {
        // Nothing is buffered: the received bytes become the buffer without a copy.
        buffer_ = std::move(*received);
        start_ = 0;
        end_ = buffer_.size();
        return Absorbed::bytes;
    }
    buffer_.resize(end_);
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), received->begin(), received->end());
    end_ = buffer_.size();
    return Absorbed::bytes;
}

ByteView HTTPStreamReader::take(std::size_t count) {
    const ByteView taken = buffered().first(count);
    start_ += count;
    return taken;
}

asio::awaitable<ByteView>
HTTPStreamReader::readHead(std::size_t maximumSize,
                           std::optional<ProxyDuration> completionTimeout) {
    using Instant = std::chrono::steady_clock::time_point;
    // The deadline runs from the call for bytes already buffered, else from the first bytes.
    std::optional<Instant> startedAt;
    if (bufferedCount() > 0) {
        startedAt = deadline_->now();
    }
    // Whether the session's deadline holds the head's; only a head that needs more than the
    // receive that brought its first bytes hands it over.
    bool limited = false;
    struct Release {
        SessionDeadline& deadline;
        bool& limited;
        ~Release() {
            if (limited) {
                deadline.headComplete();
            }
        }
    } release{*deadline_, limited};
    std::size_t searchFrom = 0;
    while (true) {
        if (bufferedCount() >= 2) {
            const auto end =
                HTTPHeadParser::endOfHead(buffered(), static_cast<std::ptrdiff_t>(searchFrom));
            if (end) {
                if (*end > maximumSize) {
                    throw ProxyError::headTooLarge();
                }
                co_return take(*end);
            }
        }
        if (bufferedCount() > maximumSize) {
            throw ProxyError::headTooLarge();
        }
        const std::size_t previousCount = bufferedCount();

        // The deadline tells when the head's time is up, before the next receive or during it.
        if (completionTimeout && startedAt && !limited) {
            deadline_->limitHead(*startedAt + *completionTimeout);
            limited = true;
        }
        auto absorbed = reachedEOF_ ? Absorbed::end : Absorbed::nothing;
        while (absorbed == Absorbed::nothing) {
            if (receiveRoom_ > 0) {
                absorbed = absorb(co_await receiveInPlace());
            } else {
                absorbed = absorb(co_await receive());
            }
        }
        if (absorbed == Absorbed::end) {
            if (bufferedCount() > 0) {
                throw ProxyError::malformedHead();
            }
            throw ProxyError::peerClosed();
        }
        if (!startedAt) {
            startedAt = deadline_->now();
        }
        // A terminator split across two receives is found without searching everything again.
        searchFrom = previousCount >= 3 ? previousCount - 3 : 0;
    }
}

asio::awaitable<bool> HTTPStreamReader::awaitBytes() {
    if (bufferedCount() > 0) {
        co_return true;
    }
    auto absorbed = reachedEOF_ ? Absorbed::end : Absorbed::nothing;
    while (absorbed == Absorbed::nothing) {
        if (receiveRoom_ > 0) {
            absorbed = absorb(co_await receiveInPlace());
        } else {
            absorbed = absorb(co_await receive());
        }
    }
    co_return absorbed == Absorbed::bytes;
}

asio::awaitable<std::optional<ByteView>> HTTPStreamReader::nextBodyBytes(std::size_t limit) {
    if (bufferedCount() == 0) {
        auto absorbed = reachedEOF_ ? Absorbed::end : Absorbed::nothing;
        while (absorbed == Absorbed::nothing) {
            if (receiveRoom_ > 0) {
                absorbed = absorb(co_await receiveInPlace());
            } else {
                absorbed = absorb(co_await receive());
            }
        }
        if (absorbed == Absorbed::end) {
            co_return std::nullopt;
        }
    }
    co_return take(std::min(bufferedCount(), limit));
}

void HTTPStreamReader::pushBack(ByteView bytes) {
    if (bytes.empty()) {
        return;
    }
    if (start_ >= bytes.size() && bytes.data() == buffer_.data() + (start_ - bytes.size())) {
        // The tail of what was last handed out, where it still lies.
        start_ -= bytes.size();
        return;
    }
    if (start_ >= bytes.size()) {
        start_ -= bytes.size();
        std::memmove(buffer_.data() + start_, bytes.data(), bytes.size());
        return;
    }
    Bytes joined;
    joined.reserve(bytes.size() + bufferedCount());
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    const ByteView rest = buffered();
    joined.insert(joined.end(), rest.begin(), rest.end());
    buffer_ = std::move(joined);
    start_ = 0;
    end_ = buffer_.size();
}

} // namespace meterly::proxy
