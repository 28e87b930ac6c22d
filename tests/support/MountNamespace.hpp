#pragma once

#include <sched.h>
#include <sys/mount.h>

namespace meterly::testing {

// Once per process: a private mount namespace, so that test mounts stay inside the test. False
// when this process may not have one (not root).
inline bool ownMountNamespace() {
    static const bool done = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
}

} // namespace meterly::testing
