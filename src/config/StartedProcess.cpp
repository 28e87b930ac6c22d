/*
 * Holds a started child's pid and a descriptor, closing the descriptor on destruction; a move
 * hands both over and leaves the source at -1, so only one object closes it. reap collects the
 * child, waiting or polling, and kill sends SIGKILL to the child's group and to the child.
 */
#include "config/StartedProcess.hpp"

#include "core/RetryOnInterrupt.hpp"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace meterly::config {

StartedProcess::StartedProcess(pid_t pid, int endedDescriptor)
    : pid_(pid), ended_(endedDescriptor) {}

StartedProcess::~StartedProcess() {
    if (ended_ >= 0) {
        ::close(ended_);
    }
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(std::exchange(other.ended_, -1)) {}

StartedProcess& StartedProcess::operator=(StartedProcess&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before the other's is taken, so it does not leak.
        if (ended_ >= 0) {
            ::close(ended_);
        }
        pid_ = std::exchange(other.pid_, -1);
        ended_ = std::exchange(other.ended_, -1);
    }
    return *this;
}

// Without `wait`, WNOHANG makes this return false while the child still runs.
bool StartedProcess::reap(bool wait) {
    int status = 0;
    const pid_t result =
        core::retryOnInterrupt([&] { return ::waitpid(pid_, &status, wait ? 0 : WNOHANG); });
    // 0: still running; -1 (ECHILD): already gone, nothing left to reap.
    return result == pid_ || result < 0;
}

void StartedProcess::kill() {
    ::kill(-pid_, SIGKILL); // its group: anything it started goes too
    ::kill(pid_, SIGKILL);
}

} // namespace meterly::config
