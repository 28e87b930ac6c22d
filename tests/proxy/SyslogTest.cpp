#include "proxy/Syslog.hpp"

#include "support/TempDir.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace meterly::proxy {
namespace {

using meterly::testing::TempDir;

// A log socket of our own: a datagram socket bound in a temporary folder.
class LogSocket {
public:
    explicit LogSocket(const std::string& path)
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
          address_(addressOf(path)) {
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
    }
    // Closes the socket and takes its name away, as a journal that stops does.
    ~LogSocket() {
        ::close(fd_);
        ::unlink(address_.sun_path);
    }
    LogSocket(const LogSocket&) = delete;
    LogSocket& operator=(const LogSocket&) = delete;

    bool bound() const { return bound_; }
    // The datagrams received so far, one per line.
    std::vector<std::string> datagrams() const {
        std::vector<std::string> received;
        char buffer[4096];
        while (true) {
            const auto count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count < 0) {
                return received;
            }
            received.emplace_back(buffer, static_cast<std::size_t>(count));
        }
    }

    // Queues datagrams ("x") until the socket's queue is full, so that a blocking sender waits
    // until it is read. Returns how many it queued.
    std::size_t fill() const {
        std::size_t queued = 0;
        std::vector<int> senders;
        // Each sender has a send buffer of its own: a fresh one that cannot add a datagram
        // finds the queue full.
        for (std::size_t added = 1; added > 0;) {
            const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            senders.push_back(sender);
            if (::connect(sender, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) !=
                0) {
                break;
            }
            for (added = 0; ::send(sender, "x", 1, 0) == 1; ++added) {
            }
            queued += added;
        }
        for (const int sender : senders) {
            ::close(sender);
        }
        return queued;
    }

    // Reads datagrams until `done` is ready and the socket holds no more.
    std::vector<std::string> receiveUntil(const std::future<void>& done) const {
        std::vector<std::string> received;
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            pollfd ready{fd_, POLLIN, 0};
            ::poll(&ready, 1, 50);
            for (auto& datagram : datagrams()) {
                received.push_back(std::move(datagram));
            }
        }
        for (auto& datagram : datagrams()) {
            received.push_back(std::move(datagram));
        }
        return received;
    }

    // Waits (at most 10 s each) for datagrams until `count` have come.
    std::vector<std::string> receive(std::size_t count) const {
        std::vector<std::string> received;
        while (received.size() < count) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0) {
                break;
            }
            for (auto& datagram : datagrams()) {
                received.push_back(std::move(datagram));
            }
        }
        return received;
    }

private:
    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        return address;
    }

    int fd_;
    sockaddr_un address_;
    bool bound_ = false;
};

const std::string tag = "com.meterly.proxy[" + std::to_string(::getpid()) + "]: ";

TEST(SyslogTest, EachLineIsOneDatagramInTheSystemLogFormat) {
    TempDir folder;
    LogSocket socket((folder.path() / "log").string());
    ASSERT_TRUE(socket.bound());
    {
        Syslog log((folder.path() / "log").string());
        log.write("response status 200");
        log.write("published usage snapshot");
    } // Queued lines are delivered before the log goes.

    const auto datagrams = socket.datagrams();
    ASSERT_EQ(datagrams.size(), 2U);
    const std::string lines[] = {"response status 200", "published usage snapshot"};
    for (std::size_t i = 0; i < 2; ++i) {
        // "<14>" (user, informational), "Mmm dd hh:mm:ss", a space, the ident with the process id.
        EXPECT_EQ(datagrams[i].substr(0, 4), "<14>") << datagrams[i];
        ASSERT_GT(datagrams[i].size(), 20U);
        EXPECT_EQ(datagrams[i].substr(20), tag + lines[i]) << datagrams[i];
        const std::string separators{datagrams[i][7], datagrams[i][10], datagrams[i][13],
                                     datagrams[i][16], datagrams[i][19]};
        EXPECT_EQ(separators, "  :: ") << datagrams[i];
    }
}

TEST(SyslogTest, LinesWrittenWhileTheLogIsMissingAreReportedWhenItComes) {
    TempDir folder;
    const std::string path = (folder.path() / "log").string();
    Syslog log(path, {.retryInterval = std::chrono::milliseconds(0)});
    log.write("client connected");
    log.write("client disconnected");
    log.flush();

    LogSocket socket(path);
    ASSERT_TRUE(socket.bound());
    log.write("listener stopped");
    log.flush();
    const auto datagrams = socket.datagrams();
    ASSERT_EQ(datagrams.size(), 2U);
    EXPECT_TRUE(datagrams[0].ends_with(tag + "2 log lines lost: the system log did not take them"))
        << datagrams[0];
    EXPECT_TRUE(datagrams[1].ends_with(tag + "listener stopped")) << datagrams[1];
}

// The line after "<14>Mmm dd hh:mm:ss com.meterly.proxy[pid]: ".
std::string lineOf(const std::string& datagram) {
    return datagram.substr(datagram.find(tag) + tag.size());
}

TEST(SyslogTest, LinesComeOutInTheOrderTheyWereWrittenAcrossThreads) {
    TempDir folder;
    LogSocket socket((folder.path() / "log").string());
    ASSERT_TRUE(socket.bound());
    constexpr int threads = 4;
    constexpr int lines = 200;
    // Read while they are written: the socket's queue holds only a few lines.
    auto received = std::async(std::launch::async, [&socket] { return socket.receive(lines); });
    {
        Syslog log((folder.path() / "log").string());
        // The threads take turns, as the pool threads a session's work hops between do: line n
        // is written by thread n % threads once line n - 1 has been written.
        std::atomic<int> turn{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&log, &turn, t] {
                for (int n = t; n < lines; n += threads) {
                    for (int now = turn.load(); now != n; now = turn.load()) {
                        turn.wait(now);
                    }
                    log.write(std::to_string(n));
                    turn.store(n + 1);
                    turn.notify_all();
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
    } // Not flushed: stopping delivers every line.
    const auto datagrams = received.get();
    ASSERT_EQ(datagrams.size(), static_cast<std::size_t>(lines));
    for (int n = 0; n < lines; ++n) {
        EXPECT_EQ(lineOf(datagrams[static_cast<std::size_t>(n)]), std::to_string(n));
    }
}

TEST(SyslogTest, LinesFromManyThreadsAllArriveEachThreadsInItsOrder) {
    TempDir folder;
    LogSocket socket((folder.path() / "log").string());
    ASSERT_TRUE(socket.bound());
    constexpr int threads = 4;
    constexpr int lines = 50;
    auto received =
        std::async(std::launch::async, [&socket] { return socket.receive(threads * lines); });
    {
        Syslog log((folder.path() / "log").string());
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < lines; ++i) {
                    log.write(std::to_string(t) + " " + std::to_string(i));
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
    }
    std::vector<int> next(threads, 0);
    const auto datagrams = received.get();
    ASSERT_EQ(datagrams.size(), static_cast<std::size_t>(threads * lines));
    for (const auto& datagram : datagrams) {
        const std::string line = lineOf(datagram);
        const int thread = std::stoi(line.substr(0, line.find(' ')));
        EXPECT_EQ(std::stoi(line.substr(line.find(' ') + 1)),
                  next[static_cast<std::size_t>(thread)]++)
            << line;
    }
}

const std::string lostSuffix = " log lines lost: the system log did not take them";

// How many lines the log reports lost in `datagrams`, and the other lines it sent (datagrams
// that are not the log's own, such as a filling's "x", are left out).
struct Delivered {
    std::size_t lost = 0;
    std::vector<std::string> lines;
};
Delivered delivered(const std::vector<std::string>& datagrams) {
    Delivered result;
    for (const auto& datagram : datagrams) {
        if (datagram.find(tag) == std::string::npos) {
            continue;
        }
        const std::string line = lineOf(datagram);
        if (line.ends_with(lostSuffix)) {
            result.lost += std::stoul(line.substr(0, line.size() - lostSuffix.size()));
        } else {
            result.lines.push_back(line);
        }
    }
    return result;
}

TEST(SyslogTest, AFlushAndTheEndDoNotWaitForLinesToGather) {
    TempDir folder;
    LogSocket socket((folder.path() / "log").string());
    ASSERT_TRUE(socket.bound());
    {
        // A gathering pause that a flush or the end would never see the end of.
        Syslog log((folder.path() / "log").string(), {.gatherTime = std::chrono::hours(1)});
        log.write("client connected");
        log.flush();
        EXPECT_EQ(delivered(socket.datagrams()).lines,
                  std::vector<std::string>{"client connected"});
        log.write("client disconnected");
    }
    EXPECT_EQ(delivered(socket.datagrams()).lines, std::vector<std::string>{"client disconnected"});
}

TEST(SyslogTest, LinesBeyondTheQueueLimitAreCountedAsLost) {
    TempDir folder;
    LogSocket socket((folder.path() / "log").string());
    ASSERT_TRUE(socket.bound());
    // The log takes nothing until it is read: nothing written meanwhile is handled, so exactly
    // the first four lines find room in the queue.
    ASSERT_GT(socket.fill(), 0U);
    Syslog log((folder.path() / "log").string(), {.queueLimit = 4});
    for (int n = 0; n < 10; ++n) {
        log.write(std::to_string(n));
    }
    const auto flushed = std::async(std::launch::async, [&log] { log.flush(); });
    const auto result = delivered(socket.receiveUntil(flushed));
    EXPECT_EQ(result.lines, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(result.lost, 6U);
}

TEST(SyslogTest, ALogThatTakesNothingInTimeLosesTheLinesNotTheProcess) {
    TempDir folder;
    LogSocket socket((folder.path() / "log").string());
    ASSERT_TRUE(socket.bound());
    const auto filling = socket.fill();
    ASSERT_GT(filling, 0U);
    Syslog log((folder.path() / "log").string(), {.sendTimeout = std::chrono::milliseconds(100)});
    log.write("response status 200");
    log.write("client disconnected");
    log.write("listener stopped");
    // Returns although the log took none of them.
    log.flush();
    EXPECT_EQ(socket.datagrams().size(), filling);

    log.write("listening on 127.0.0.1:8787");
    log.flush();
    const auto result = delivered(socket.datagrams());
    EXPECT_EQ(result.lines, std::vector<std::string>{"listening on 127.0.0.1:8787"});
    EXPECT_EQ(result.lost, 3U);
}

TEST(SyslogTest, ALineLongerThanTheLogTakesIsLostAlone) {
    TempDir folder;
    LogSocket socket((folder.path() / "log").string());
    ASSERT_TRUE(socket.bound());
    Syslog log((folder.path() / "log").string());
    log.write("before");
    // Longer than a datagram of a local socket can be (its send buffer, 208 KiB by default).
    log.write(std::string(1 << 20, 'y'));
    log.write("after");
    log.flush();
    log.write("next");
    log.flush();
    const auto result = delivered(socket.datagrams());
    EXPECT_EQ(result.lines, (std::vector<std::string>{"before", "after", "next"}));
    EXPECT_EQ(result.lost, 1U);
}

TEST(SyslogTest, AReplacedLogSocketIsConnectedAnew) {
    TempDir folder;
    const std::string path = (folder.path() / "log").string();
    Syslog log(path, {.retryInterval = std::chrono::milliseconds(0)});
    auto socket = std::make_unique<LogSocket>(path);
    ASSERT_TRUE(socket->bound());
    log.write("client connected");
    log.flush();
    EXPECT_EQ(delivered(socket->datagrams()).lines, std::vector<std::string>{"client connected"});

    // The journal restarts at once: the next line reaches the new socket.
    socket.reset();
    socket = std::make_unique<LogSocket>(path);
    ASSERT_TRUE(socket->bound());
    log.write("response status 200");
    log.flush();
    auto result = delivered(socket->datagrams());
    EXPECT_EQ(result.lines, std::vector<std::string>{"response status 200"});
    EXPECT_EQ(result.lost, 0U);

    // It is gone for a while: what was written meanwhile is reported when it is back.
    socket.reset();
    log.write("client disconnected");
    log.flush();
    socket = std::make_unique<LogSocket>(path);
    ASSERT_TRUE(socket->bound());
    log.write("listener stopped");
    log.flush();
    result = delivered(socket->datagrams());
    EXPECT_EQ(result.lines, std::vector<std::string>{"listener stopped"});
    EXPECT_EQ(result.lost, 1U);
}

} // namespace
} // namespace meterly::proxy
