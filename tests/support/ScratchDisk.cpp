/*
 * Gives tests a size-limited mounted filesystem: a tmpfs, an ext4 image attached to a loop device,
 * or a copy of such a disk's device as it stands. The factories do not throw on these failures:
 * they return a disk whose why_ says what went wrong and whose mounted_ stays false. Mounting
 * needs root and happens in the process's private mount namespace. The destructor detaches the
 * mount, and the loop device, flagged to autoclear, is released with it.
 */
#include "support/ScratchDisk.hpp"

#include "core/FileDescriptor.hpp"
#include "support/ChildProcess.hpp"
#include "support/MountNamespace.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace meterly::testing {

namespace {

std::string failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

std::unique_ptr<ScratchDisk> ScratchDisk::tmpfs(const std::filesystem::path& folder,
                                                std::uint64_t bytes) {
    std::unique_ptr<ScratchDisk> disk(new ScratchDisk(folder));
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::geteuid() != 0 || !ownMountNamespace()) {
        disk->why_ = "mounting needs root";
    } else if (::mount("meterly-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        disk->why_ = failed("mount tmpfs");
    } else {
        disk->mounted_ = true;
    }
    return disk;
}

std::unique_ptr<ScratchDisk> ScratchDisk::ext4(const std::filesystem::path& image,
                                               const std::filesystem::path& folder,
                                               std::uint64_t bytes) {
    std::unique_ptr<ScratchDisk> disk(new ScratchDisk(folder));
    if (::geteuid() != 0 || !ownMountNamespace()) {
        disk->why_ = "mounting needs root";
        return disk;
    }
    {
        // The image is truncated and set to bytes long before mkfs.ext4 formats it; -F lets mkfs
        // work on a plain file without asking.
        int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            disk->why_ = failed("create " + image.string());
            if (fd >= 0) {
                ::close(fd);
            }
            return disk;
        }
        ::close(fd);
    }
    const auto log = image.string() + ".log";
    if (runLogged({"/usr/sbin/mkfs.ext4", "-q", "-F", image.string()}, {"PATH=/usr/sbin:/usr/bin"},
                  log) != 0) {
        disk->why_ = "mkfs.ext4 failed (see " + log + ")";
        return disk;
    }
    disk->attachAndMount(image);
    return disk;
}

void ScratchDisk::attachAndMount(const std::filesystem::path& image) {
    std::filesystem::create_directories(folder_);
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why_ = failed("open /dev/loop-control");
        return;
    }
    // Another process may take the free device first: then ask again. The device is held open
    // until it is mounted: it lets go of the image at its last close while not mounted.
    int held = -1;
    // Stops at the first device that attaches or after 8 tries. Each failed try overwrites why_,
    // so afterwards it holds the last failure.
    for (int tries = 0; tries < 8 && device_.empty(); ++tries) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why_ = failed("no free loop device");
            break;
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        int candidate = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        core::FileDescriptor backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
        loop_config config{};
        // LOOP_CONFIGURE attaches the image and sets the flags in one call.
        config.fd = static_cast<__u32>(backing.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR; // freed when unmounted
        if (candidate >= 0 && backing.get() >= 0 &&
            ::ioctl(candidate, LOOP_CONFIGURE, &config) == 0) {
            device_ = device;
            held = candidate;
        } else {
            why_ = failed("attach " + device);
            if (candidate >= 0) {
                ::close(candidate);
            }
        }
    }
    ::close(control);
    if (device_.empty()) {
        return;
    }
    const bool mounted = ::mount(device_.c_str(), folder_.c_str(), "ext4", 0, nullptr) == 0;
    if (!mounted) {
        why_ = failed("mount " + device_);
    }
    ::close(held);
    if (!mounted) {
        return;
    }
    mounted_ = true;
    // Clears a reason left by an earlier failed try.
    why_.clear();
}

std::unique_ptr<ScratchDisk>
ScratchDisk::copyAsItStands(const std::filesystem::path& image,
                            const std::filesystem::path& folder) const {
    std::unique_ptr<ScratchDisk> copy(new ScratchDisk(folder));
    // Only a disk attached to a loop device can be copied, so a tmpfs disk yields "no disk to
    // copy".
    if (!mounted_ || device_.empty()) {
        copy->why_ = "no disk to copy";
        return copy;
    }
    // Direct reads pass the kernel's cache of the device: only what was written to it counts.
    const auto log = image.string() + ".log";
    if (runLogged({"/usr/bin/dd", "if=" + device_, "of=" + image.string(), "bs=1M", "iflag=direct",
                   "status=none"},
                  {}, log) != 0) {
        copy->why_ = "dd failed (see " + log + ")";
        return copy;
    }
    copy->attachAndMount(image);
    return copy;
}

ScratchDisk::~ScratchDisk() {
    // MNT_DETACH removes the mount at once even while files under it are still open; the
    // filesystem is let go when they close.
    if (mounted_) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    }
}

} // namespace meterly::testing
