#pragma once

#include "proxy/SystemLog.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace meterly::proxy {

// How the system log's writer paces itself; the defaults are production's.
struct SyslogPacing {
    // The least time between two attempts to connect to a missing log socket.
    std::chrono::milliseconds retryInterval{1000};
    // The longest one delivery waits for a log that does not take lines; what it could not hand
    // over by then is counted as lost.
    std::chrono::milliseconds sendTimeout{1000};
    // How long the writer lets lines gather once the first of a run has woken it. A flush or the
    // log's end does not wait for it.
    std::chrono::milliseconds gatherTime{10};
    // Lines held at most while the log does not take them; beyond, lines are counted as lost.
    std::size_t queueLimit = 65536;
};

// The system log as syslog(3) writes it, with ident "com.meterly.proxy" at the informational
// level (facility user, the process id after the ident), without syslog(3)'s cost per line on
// the caller's thread: a process-wide lock, a blocking send, and (while the log socket is
// missing) a socket made, connected and closed for every line. write() only formats the line and
// pushes it on a lock-free stack; a writer thread that sleeps until there is work takes
// everything pushed so far at once and sends it, oldest first, as datagrams on one socket that it
// connects once. Lines come out in the order in which they were written: a line written after
// another, on any thread, never comes out before it. The writer waits for a busy log as syslog(3)
// does, but no longer than the pacing's `sendTimeout`, so that a wedged log cannot hold up the
// process's end; the callers never wait. Lines that cannot be delivered (no log socket, as in
// containers without /dev/log, where syslog(3) drops them as well; more than the queue holds; a
// line longer than the log takes; a send that timed out) are counted, and the count is reported in
// the log as soon as it takes lines again; a missing socket is tried again at most once per
// `retryInterval`, and a log socket replaced meanwhile (the journal restarted) is connected anew.
// Every line written is delivered or counted before destruction returns. Safe from any thread.
class Syslog final : public SystemLog {
public:
    explicit Syslog(std::string socketPath = "/dev/log", SyslogPacing pacing = {});
    ~Syslog() override;
    Syslog(const Syslog&) = delete;
    Syslog& operator=(const Syslog&) = delete;

    void write(std::string_view line) override;

    // Returns once every line written before the call has been delivered or counted as lost.
    void flush();

private:
    // One entry of the stack: a datagram, its bytes right behind the node in the same allocation,
    // or a mark for the writer.
    struct Node {
        enum class Kind { line, flush, stop };

        Node* next = nullptr;
        Kind kind = Kind::line;
        std::size_t size = 0;
        // Kept when the writer has handled everything pushed before a flush mark.
        std::unique_ptr<std::promise<void>> handled;

        std::string_view text() const;
    };

    // A node with room for `size` bytes of text behind it.
    static Node* allocate(Node::Kind kind, std::size_t size = 0);
    static Node* makeLine(std::string_view stamp, std::string_view tag, std::string_view line);
    static void destroy(Node* node);
    // Pushes `node`; wakes the writer if the stack was empty.
    void push(Node* node);
    // Pushes a flush or stop mark and ends the writer's gathering wait, so that the mark is
    // handled at once.
    void pushMark(Node* mark);
    // The writer's pause to let a run of lines gather; a mark ends it early.
    void gather();

    void run();
    // Takes what has been pushed, oldest first, into `taken`.
    void take(std::vector<Node*>& taken);
    void deliver(const std::vector<Node*>& taken);
    std::size_t sendToSocket(const std::vector<std::string_view>& lines);
    bool connectSocket();

    const std::string socketPath_;
    const SyslogPacing pacing_;
    const std::string tag_;

    // The newest node pushed; null while the writer has taken everything. The writer sleeps on it.
    std::atomic<Node*> head_{nullptr};
    // Lines pushed and not yet handled, to bound the memory held while the log is slow.
    std::atomic<std::size_t> pending_{0};
    // Lines refused because `pending_` reached its bound.
    std::atomic<std::size_t> overflowed_{0};

    // A mark was pushed: the writer stops gathering. Only marks take this lock, never write().
    std::mutex markLock_;
    std::condition_variable markPushed_;
    bool markWaiting_ = false;

    // Touched by the writer thread only.
    int socket_ = -1;
    bool connected_ = false;
    std::chrono::steady_clock::time_point nextAttempt_;
    std::size_t lost_ = 0;
    // The last send gave up at the send time-out.
    bool timedOut_ = false;

    std::thread writer_;
};

} // namespace meterly::proxy
