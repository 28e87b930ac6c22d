#include "proxy/Syslog.hpp"

#include "core/RetryOnInterrupt.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace meterly::proxy {

namespace {

constexpr std::string_view ident = "com.meterly.proxy";
// Facility user (1) and level informational (6), encoded as syslog(3) encodes them.
constexpr std::string_view priority = "<14>";
// Datagrams handed to the kernel in one call.
constexpr std::size_t batchSize = 64;

// "Mmm dd hh:mm:ss" in local time, as syslog(3) stamps a line; each thread formats it once a
// second, so that lines do not queue for the time-zone lock.
std::string_view timestamp() {
    thread_local std::time_t second = -1;
    thread_local char text[32] = {};
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        std::tm local{};
        localtime_r(&now, &local);
        length = std::strftime(text, sizeof text, "%h %e %T", &local);
        second = now;
    }
    return {text, length};
}

// A blocking send on `fd` gives up after `limit` (EAGAIN); zero would mean never.
void limitSendTime(int fd, std::chrono::milliseconds limit) {
    const auto micros = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    timeval time{};
    time.tv_sec = static_cast<time_t>(micros / 1000000);
    time.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time);
}

} // namespace

Syslog::Syslog(std::string socketPath, SyslogPacing pacing)
    : socketPath_(std::move(socketPath)), pacing_(pacing),
      tag_(std::string(ident) + "[" + std::to_string(::getpid()) + "]: "),
      socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (socket_ >= 0) {
        limitSendTime(socket_, pacing_.sendTimeout);
    }
    writer_ = std::thread([this] { run(); });
}

Syslog::~Syslog() {
    // The writer hands over everything pushed before the mark, then stops.
    pushMark(allocate(Node::Kind::stop));
    writer_.join();
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

std::string_view Syslog::Node::text() const {
    return {reinterpret_cast<const char*>(this + 1), size};
}

Syslog::Node* Syslog::allocate(Node::Kind kind, std::size_t size) {
    Node* node = new (::operator new(sizeof(Node) + size)) Node{};
    node->kind = kind;
    node->size = size;
    return node;
}

Syslog::Node* Syslog::makeLine(std::string_view stamp, std::string_view tag,
                               std::string_view line) {
    // One allocation per line: the node, then its datagram.
    const std::size_t size = priority.size() + stamp.size() + 1 + tag.size() + line.size();
    Node* node = allocate(Node::Kind::line, size);
    char* out = reinterpret_cast<char*>(node + 1);
    for (const std::string_view part : {priority, stamp, std::string_view(" "), tag, line}) {
        out = std::copy(part.begin(), part.end(), out);
    }
    return node;
}

void Syslog::destroy(Node* node) {
    node->~Node();
    ::operator delete(node);
}

void Syslog::push(Node* node) {
    Node* previous = head_.load(std::memory_order_relaxed);
    do {
        node->next = previous;
    } while (!head_.compare_exchange_weak(previous, node, std::memory_order_release,
                                          std::memory_order_relaxed));
    // Only the push onto an empty stack wakes the writer: it takes the whole stack at once, so a
    // later push finds work already announced.
    if (previous == nullptr) {
        head_.notify_one();
    }
}

void Syslog::pushMark(Node* mark) {
    push(mark);
    {
        std::lock_guard guard(markLock_);
        markWaiting_ = true;
    }
    markPushed_.notify_one();
}

void Syslog::gather() {
    std::unique_lock lock(markLock_);
    markPushed_.wait_for(lock, pacing_.gatherTime, [this] { return markWaiting_; });
    // The mark is taken with the lines after this; one pushed later sets the flag again.
    markWaiting_ = false;
}

void Syslog::write(std::string_view line) {
    if (pending_.fetch_add(1, std::memory_order_relaxed) >= pacing_.queueLimit) {
        pending_.fetch_sub(1, std::memory_order_relaxed);
        overflowed_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    push(makeLine(timestamp(), tag_, line));
}

void Syslog::flush() {
    Node* mark = allocate(Node::Kind::flush);
    mark->handled = std::make_unique<std::promise<void>>();
    auto handled = mark->handled->get_future();
    pushMark(mark);
    handled.wait();
}

void Syslog::take(std::vector<Node*>& taken) {
    for (Node* node = head_.exchange(nullptr, std::memory_order_acquire); node != nullptr;
         node = node->next) {
        taken.push_back(node);
    }
    // The stack holds the newest first.
    std::reverse(taken.begin(), taken.end());
}

void Syslog::run() {
    std::vector<Node*> taken;
    bool stopping = false;
    while (true) {
        take(taken);
        if (taken.empty()) {
            if (stopping) {
                return;
            }
            head_.wait(nullptr, std::memory_order_acquire);
            // Lines come in runs (each request's, a burst of requests'): a moment's pause lets
            // one call send the run, instead of a wake-up and a send for every line. Pushes
            // meanwhile find the stack taken up and wake nobody.
            gather();
            continue;
        }
        deliver(taken);
        for (Node* node : taken) {
            if (node->kind == Node::Kind::stop) {
                stopping = true;
            } else if (node->kind == Node::Kind::flush) {
                node->handled->set_value();
            }
            destroy(node);
        }
        taken.clear();
    }
}

void Syslog::deliver(const std::vector<Node*>& taken) {
    // Read after taking the stack, so that a line refused before a flush mark is counted by the
    // time the mark is handled.
    lost_ += overflowed_.exchange(0, std::memory_order_relaxed);
    std::vector<std::string_view> lines;
    lines.reserve(taken.size());
    for (const Node* node : taken) {
        if (node->kind == Node::Kind::line) {
            lines.push_back(node->text());
        }
    }
    timedOut_ = false;
    if (lost_ > 0 && (connected_ || connectSocket())) {
        // What could not be delivered is reported ahead of the lines that follow it.
        const std::string report = std::string(priority) + std::string(timestamp()) + " " + tag_ +
                                   std::to_string(lost_) +
                                   " log lines lost: the system log did not take them";
        if (sendToSocket({report}) == 1) {
            lost_ = 0;
        }
    }
    // A log that did not take the report in time is not waited for a second time.
    const std::size_t sent = timedOut_ ? 0 : sendToSocket(lines);
    lost_ += lines.size() - sent;
    pending_.fetch_sub(lines.size(), std::memory_order_relaxed);
}

// Sends lines from the first on, waiting for the log when it is busy, up to the send time-out;
// returns how many it took, counting a line too long for the log as taken (and lost).
std::size_t Syslog::sendToSocket(const std::vector<std::string_view>& lines) {
    timedOut_ = false;
    if (!connected_ && !connectSocket()) {
        return 0;
    }
    std::size_t sent = 0;
    bool reconnected = false;
    mmsghdr messages[batchSize];
    iovec parts[batchSize];
    while (sent < lines.size()) {
        const std::size_t count = std::min(batchSize, lines.size() - sent);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view line = lines[sent + i];
            parts[i].iov_base = const_cast<char*>(line.data());
            parts[i].iov_len = line.size();
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int taken = core::retryOnInterrupt([&] {
            return ::sendmmsg(socket_, messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
        });
        if (taken > 0) {
            sent += static_cast<std::size_t>(taken);
            reconnected = false;
            continue;
        }
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The log took nothing within the send time-out: it is wedged, and waiting once more
            // for every further line would hold the writer (and the process's end) for as long.
            timedOut_ = true;
            break;
        }
        if (taken < 0 && errno == EMSGSIZE) {
            // One line too long for the log: it alone is lost.
            ++sent;
            ++lost_;
            continue;
        }
        if (reconnected) {
            break;
        }
        // The log socket went away (the journal restarted): connect once more.
        connected_ = false;
        nextAttempt_ = {};
        if (!connectSocket()) {
            break;
        }
        reconnected = true;
    }
    return sent;
}

bool Syslog::connectSocket() {
    const auto now = std::chrono::steady_clock::now();
    if (socket_ < 0 || now < nextAttempt_) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
        if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connected_ = true;
            return true;
        }
    }
    nextAttempt_ = now + pacing_.retryInterval;
    return false;
}

} // namespace meterly::proxy
