#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace meterly::testing {

// A small file system of the test's own, mounted at a folder for the life of the object (in the
// test process's private mount namespace; root only). active() is false where it cannot be
// mounted here, and the test says so and skips.
class ScratchDisk {
public:
    // A tmpfs of `bytes` at `folder` (created when missing).
    static std::unique_ptr<ScratchDisk> tmpfs(const std::filesystem::path& folder,
                                              std::uint64_t bytes);
    // An ext4 file system in the image file `image` of `bytes`, on a loop device, mounted with
    // the default options at `folder`.
    static std::unique_ptr<ScratchDisk> ext4(const std::filesystem::path& image,
                                             const std::filesystem::path& folder,
                                             std::uint64_t bytes);

    ~ScratchDisk();
    ScratchDisk(const ScratchDisk&) = delete;
    ScratchDisk& operator=(const ScratchDisk&) = delete;

    bool active() const { return mounted_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Why it is not active.
    const std::string& why() const { return why_; }

    // A power cut, modelled: the loop device is copied as the disk holds it at this moment
    // (what the kernel has written, not what it still caches) into `image`, and the copy is
    // mounted at `folder`, so that its journal replays as after a restart. ext4 disks only.
    std::unique_ptr<ScratchDisk> copyAsItStands(const std::filesystem::path& image,
                                                const std::filesystem::path& folder) const;

private:
    ScratchDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Attaches `image` to a free loop device and mounts it as ext4 at folder_.
    void attachAndMount(const std::filesystem::path& image);

    std::filesystem::path folder_;
    std::string device_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace meterly::testing
