#include "support/AppVersionUnderTest.hpp"
#include "support/ScratchDisk.hpp"
#include "support/TempDir.hpp"
#include "support/TestImage.hpp"
#include "update/SHA256Digest.hpp"
#include "update/UpdateInstaller.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace meterly::update {
namespace {

constexpr const char* identifier = "app.meterly";

// A power cut just after an update, modelled on a real ext4 disk: the installed bundle is on a
// loop device; right after the install another program's fsync makes the journal commit what
// is pending (as its own timer does every few seconds), the device is copied as it stands and the
// copy mounted. The bundle found there must be whole, old or new.
TEST(UpdatePowerCutTest, TheDiskHoldsAWholeBundleRightAfterTheSwap) {
    testing::TempDir work;
    auto disk = testing::ScratchDisk::ext4(work.path() / "disk.img", work.path() / "disk",
                                           64 * 1024 * 1024);
    if (!disk->active()) {
        GTEST_SKIP() << "no ext4 disk on a loop device here: " << disk->why();
    }
    const auto bundle = disk->folder() / "Applications/Meterly.app";
    const std::string oldExecutable(512 * 1024, 'o');
    const std::string newExecutable(3 * 1024 * 1024, 'n');
    testing::writeBundle(bundle, identifier, meterly::testing::appVersion, oldExecutable);
    ::sync(); // the installed version is wholly on disk before the update

    const auto image =
        work.write("Meterly-1.1.tar.gz", testing::makeTarGz(testing::bundleEntries(
                                             "Meterly.app", identifier, "1.1", newExecutable)));
    UpdateInfo info{"1.1", "https://meterly.app/x"};
    info.sha256 = SHA256Digest::ofFile(image);
    UpdateInstaller().install(image, bundle, identifier, info);

    const auto other = disk->folder() / "other-program";
    int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);

    auto copy = disk->copyAsItStands(work.path() / "copy.img", work.path() / "copy");
    ASSERT_TRUE(copy->active()) << copy->why();
    const auto found = copy->folder() / "Applications/Meterly.app";
    const auto executable = work.read(found / "Contents/MacOS/meterly");
    const auto plist = work.read(found / "Contents/Info.plist");
    if (executable.size() == newExecutable.size()) {
        EXPECT_EQ(executable, newExecutable);
        EXPECT_EQ(plist, testing::infoPlist(identifier, "1.1"));
    } else {
        EXPECT_EQ(executable.size(), oldExecutable.size());
        EXPECT_EQ(executable, oldExecutable);
        EXPECT_EQ(plist, testing::infoPlist(identifier, meterly::testing::appVersion));
    }
}

} // namespace
} // namespace meterly::update
