/*
 * Makes a folder read-only for the object's lifetime. Without root, this is done by dropping write
 * bits; with root, by a read-only bind mount of the folder onto itself in a private mount
 * namespace. mode_ records which way worked, so the destructor undoes only that one.
 */
#include "support/ReadOnlyFolder.hpp"

#include "support/MountNamespace.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterly::testing {

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
        if (::chmod(folder_.c_str(), 0555) == 0) {
            mode_ = Mode::permissions;
        }
        return;
    }
    if (ownMountNamespace() &&
        ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        // A bind mount takes MS_RDONLY only on this remount; when that fails, the bind is detached
        // and the folder stays writable.
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
            0) {
            mode_ = Mode::mount;
        } else {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (mode_ == Mode::mount) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    } else if (mode_ == Mode::permissions) {
        ::chmod(folder_.c_str(), 0755);
    }
}

} // namespace meterly::testing
