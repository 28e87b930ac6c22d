/*
 * Runs external programs in three ways. run spawns a program, captures its combined stdout and
 * stderr through a pipe and reaps it within one time-out. start launches a program silenced in its
 * own process group and hands back its pid and a pidfd. startDetached double-forks, so the program
 * runs on as a grandchild in a new session. Descriptor, FileActions and SpawnAttributes release
 * the pipe ends and spawn objects on every return path, and each path starts the child with an
 * empty signal mask and SIGPIPE at its default.
 */
#include "config/ProcessRunner.hpp"

#include "core/AsciiText.hpp"
#include "core/RetryOnInterrupt.hpp"
#include "core/UTF8.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Each child gets this process's environment as it stands at the moment of the call.
extern char** environ;

namespace meterly::config {

namespace {

// Closes a descriptor once, on every path out of a scope.
class Descriptor {
public:
    // -1 means empty; reset and the destructor skip it, so closing twice is harmless.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

class FileActions {
public:
    // ok_ records whether init succeeded, so destroy is only ever called on an initialised object;
    // callers check ok() before using it.
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
public:
    // `ownGroup`: the child leads a process group of its own.
    explicit SpawnAttributes(bool ownGroup = false) {
        ok_ = ::posix_spawnattr_init(&attributes_) == 0;
        if (!ok_) {
            return;
        }
        // The child starts with no signal blocked and SIGPIPE at its default, whatever this
        // process (a network program) has set for itself.
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        // setpgroup with 0 asks for a group whose id is the child's pid, but it takes effect only
        // when POSIX_SPAWN_SETPGROUP is among the flags. Any failing call leaves ok_ false.
        ok_ = ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
              ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
              ::posix_spawnattr_setflags(&attributes_, flags) == 0;
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// Status -1 marks a program that never ran, as distinct from a real exit status. For example,
// ENOENT gives "cannot start the program: No such file or directory".
CommandResult startFailure(int error) {
    return CommandResult{-1, std::string("cannot start the program: ") + std::strerror(error)};
}

// The null-terminated pointer array that exec and posix_spawn take; the texts must outlive it.
std::vector<char*> argumentVector(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    // The two extra slots hold the program, which becomes argv[0], and the terminating null.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// Keeps descriptors that other code opened without close-on-exec out of the child too.
void closeTheRest(FileActions& actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#else
    (void)actions;
#endif
}

// A descriptor that becomes readable when the child ends; -1 where the kernel has none (before
// 5.3). Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
int openPidfd(pid_t pid) {
    // A failing system call comes back as -1, the same value used when the kernel has no pidfd.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

PosixProcessRunner::PosixProcessRunner(std::chrono::milliseconds timeout) : timeout_(timeout) {}

CommandResult PosixProcessRunner::run(const std::string& program,
                                      const std::vector<std::string>& arguments) {
    int fds[2];
    // O_CLOEXEC on both ends keeps them out of the child, whose only copies are the dup2 targets
    // set up below.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return startFailure(errno);
    }
    Descriptor readEnd(fds[0]);
    Descriptor writeEnd(fds[1]);

    FileActions actions;
    if (!actions.ok()) {
        return startFailure(ENOMEM);
    }
    // dup2 clears close-on-exec on the copies, so the child keeps exactly these three.
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO) != 0) {
        return startFailure(ENOMEM);
    }
    // This is added after the dup2 actions, so stdin, stdout and stderr survive and every
    // descriptor above 2 is closed.
    closeTheRest(actions);

    SpawnAttributes attributes;
    if (!attributes.ok()) {
        return startFailure(ENOMEM);
    }

    auto argv = argumentVector(program, arguments);

    pid_t pid = -1;
    // posix_spawnp searches PATH when program contains no slash.
    int spawnError = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environ);
    // The parent's write end has to close now. read reports end of file only once every write end
    // is shut, so keeping this one open would make every call run to the time-out.
    writeEnd.reset();
    if (spawnError != 0) {
        return startFailure(spawnError);
    }

    std::string bytes;
    char buffer[4096];
    // One deadline covers both reading the output and waiting for the exit, so the whole call is
    // bounded by timeout_.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{readEnd.get(), POLLIN, 0};
        // The wait is capped at 1000 ms so the value fits in an int and the deadline is checked
        // again at least once a second.
        int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        // An interrupted wait is not retried as it was: the next turn waits for what is left.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // A zero from poll (no data yet) or an EINTR goes round again and recomputes the time
        // left.
        if (ready <= 0) {
            continue;
        }
        const ssize_t n =
            core::retryOnInterrupt([&] { return ::read(readEnd.get(), buffer, sizeof buffer); });
        // Zero is end of file: the child and every process that inherited its output have closed
        // it. A read error also ends the loop.
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    readEnd.reset();
    // Only a read loop that ran out of time kills the child; after end of file the child is left
    // to exit by itself.
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }

    // A child may close its output and run on: the time-out holds for its end too.
    int waitStatus = 0;
    pid_t reaped = 0;
    for (;;) {
        // Before the time-out waitpid does not block. After SIGKILL it blocks, which cannot last,
        // since that signal cannot be caught.
        reaped = core::retryOnInterrupt(
            [&] { return ::waitpid(pid, &waitStatus, timedOut ? 0 : WNOHANG); });
        if (reaped != 0) {
            break;
        }
        // Between exit checks the loop waits in steps of at most 10 ms, never past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            continue;
        }
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
    }

    CommandResult result;
    // stdout and stderr share one pipe, so their bytes are interleaved as written; they are
    // decoded lossily and trimmed at both ends.
    result.output = trimWhitespace(core::utf8::decodeLossy(bytes));
    if (timedOut) {
        auto ms = timeout_.count();
        // 2000 ms shows as "2 s" and 1500 ms as "1500 ms". The note, e.g. "(killed after 2 s)",
        // follows any output after one space.
        std::string span =
            ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        result.output +=
            std::string(result.output.empty() ? "" : " ") + "(killed after " + span + ")";
    }
    // A negative reaped value means waitpid failed, so no status is known and -1 is used.
    if (reaped < 0) {
        result.status = -1;
    } else if (WIFEXITED(waitStatus)) {
        result.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        // A death by signal maps to 128 plus the signal number, as shells report it: SIGKILL (9)
        // gives 137, which is what a timed-out run reports.
        result.status = 128 + WTERMSIG(waitStatus);
    } else {
        result.status = -1;
    }
    return result;
}

std::optional<StartedProcess> PosixProcessRunner::start(const std::string& program,
                                                        const std::vector<std::string>& arguments) {
    FileActions actions;
    if (!actions.ok()) {
        return std::nullopt;
    }
    // Input and both outputs go to /dev/null, so the child never reads from or writes to this
    // process's terminal.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                               fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) != 0) {
            return std::nullopt;
        }
    }
    closeTheRest(actions);
    // In a group of its own, the child can be signalled together with its descendants.
    SpawnAttributes attributes(/*ownGroup=*/true);
    if (!attributes.ok()) {
        return std::nullopt;
    }
    auto argv = argumentVector(program, arguments);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                       environ) != 0) {
        return std::nullopt;
    }
    // openPidfd may give -1, which StartedProcess receives unchanged.
    return StartedProcess(pid, openPidfd(pid));
}

bool PosixProcessRunner::startDetached(const std::string& program,
                                       const std::vector<std::string>& arguments) {
    // Everything the children need is prepared before fork: after it, only async-signal-safe
    // calls are made.
    auto argv = argumentVector(program, arguments);
    sigset_t none;
    sigemptyset(&none);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);

    // When the first fork fails, nothing is started and the call reports false.
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::setsid();
        // The first child has already called setsid. After the second fork the program is in that
        // new session but is not its leader. Its parent exits at once, so the program is
        // reparented and this process never has to reap it.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        // Only stdin is redirected to /dev/null; stdout and stderr stay the ones this process has.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
        }
        // close_range closes every descriptor from 3 upward. Where that call fails, the loop
        // closes 3 to 1023 one at a time.
        if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                ::close(fd);
            }
        }
        ::sigaction(SIGPIPE, &byDefault, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    // This reaps the middle child, and true means it exited 0, that is, the second fork succeeded.
    // Whether execve then worked is not seen here: a failed exec only makes the grandchild exit
    // 127.
    const pid_t reaped = core::retryOnInterrupt([&] { return ::waitpid(child, &status, 0); });
    return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string trimWhitespace(std::string_view text) {
    return std::string(core::ascii::trimmed(text));
}

} // namespace meterly::config
