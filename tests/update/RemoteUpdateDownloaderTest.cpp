/*
 * Exercises RemoteUpdateDownloader, which fetches the release image an UpdateInfo names into a
 * downloads folder and checks it against the feed's SHA-256. It also covers DownloadFolder, which
 * picks that folder. The fixture builds downloaders over a virtual-time executor and a temporary
 * folder, with a chosen idle time-out, byte cap and certificate file. It records progress values
 * under a mutex because reports may come from a worker thread. The tests cover the image's name,
 * refusal without a well-formed digest, reuse of a verified image, an unchanged folder on failure,
 * removal of unclaimed partial files, and the ending of stalled or abandoned transfers.
 */
#include "update/RemoteUpdateDownloader.hpp"

#include "core/FileDescriptor.hpp"
#include "support/ExpectError.hpp"
#include "support/HeldReply.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LocalTLSServer.hpp"
#include "support/ScratchDisk.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTimeExecutor.hpp"
#include "update/DownloadFolder.hpp"
#include "update/Leftovers.hpp"
#include "update/SHA256Digest.hpp"
#include "update/UpdateDownloadError.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace meterly::update {
namespace {

using namespace std::chrono_literals;
using testing::LocalHTTPServer;
using testing::TempDir;

// The SHA-256 of "image bytes".
const std::string image = "image bytes";

// Hashes the bytes by writing them to a file in a throwaway folder, which is removed on return.
std::string digestOf(const std::string& bytes) {
    TempDir folder;
    return SHA256Digest::ofFile(folder.write("f", bytes));
}

// Sorted so that comparisons do not depend on the order in which the directory is listed.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RemoteUpdateDownloaderTest : public ::testing::Test {
protected:
    // Every downloader writes into the same Downloads folder under the fixture's temporary folder,
    // so a file left by one call is seen by the next.
    RemoteUpdateDownloader downloader(core::Seconds idle = 10, std::uint64_t cap = 0) {
        URLTransfer::Options options;
        options.idleTimeout = idle;
        options.maxBytes = cap;
        options.certificateFile = certificateFile;
        return RemoteUpdateDownloader(executor, folder.path() / "Downloads", options);
    }
    // The version 1.2.0-rc.3 gives the image name Meterly-1.2.0.3.tar.gz, which several tests
    // expect.
    UpdateInfo release(std::uint16_t port, std::optional<std::string> sha,
                       const std::string& scheme = "http") {
        UpdateInfo info{"1.2.0-rc.3",
                        scheme + "://127.0.0.1:" + std::to_string(port) + "/Meterly.tar.gz"};
        info.sha256 = std::move(sha);
        return info;
    }
    // Progress values as reported, from any thread.
    UpdateDownloading::Progress recorder() {
        return [this](double value) {
            std::lock_guard lock(mutex);
            progress.push_back(value);
        };
    }
    std::vector<double> reported() {
        std::lock_guard lock(mutex);
        return progress;
    }

    state::VirtualTimeExecutor executor;
    TempDir folder;
    std::optional<std::string> certificateFile;
    std::mutex mutex;
    std::vector<double> progress;
};

TEST_F(RemoteUpdateDownloaderTest, NamesTheImageAfterTheVersionsDigits) {
    struct Case {
        const char* version;
        const char* name;
    };
    // The name keeps only the version's digits and dots, at most sixteen of them, and falls back
    // to "update" when nothing is left. So 2.0-beta.3 gives 2.0.3, and twenty digits keep their
    // first sixteen. ../../x keeps its four dots but loses the slashes, giving "Meterly-" then
    // "...." then ".tar.gz".
    const Case cases[] = {
        {"1.0.8", "Meterly-1.0.8.tar.gz"},
        {"2.0-beta.3", "Meterly-2.0.3.tar.gz"},
        {"1.2.3-rc.10", "Meterly-1.2.3.10.tar.gz"},
        {"12345678901234567890", "Meterly-1234567890123456.tar.gz"},
        {"beta", "Meterly-update.tar.gz"},
        {"../../x", "Meterly-.....tar.gz"},
        {"", "Meterly-update.tar.gz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteUpdateDownloader::filename(c.version), c.name) << c.version;
    }
}

TEST_F(RemoteUpdateDownloaderTest, WithoutAUsableDigestNothingIsRequested) {
    LocalHTTPServer server(
        [](const std::string&) { return LocalHTTPServer::reply("HTTP/1.1 200 OK", image); });
    const std::string good = digestOf(image);
    // No digest, 63 characters, 65 characters, a trailing newline, a non-hex first character and
    // 64 spaces are each refused before any request is made or any progress is reported.
    const std::optional<std::string> digests[] = {
        std::nullopt, good.substr(1),       good + "0",
        good + "\n",  "g" + good.substr(1), std::string(64, ' '),
    };
    for (const auto& digest : digests) {
        const auto error = meterly::testing::thrown<UpdateDownloadError>(
            [&] { downloader().downloadNow(release(server.port(), digest), recorder()); });
        ASSERT_TRUE(error) << "downloaded with " << digest.value_or("no digest");
        EXPECT_EQ(error->kind(), UpdateDownloadError::Kind::digestMissing);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(reported().empty());
}

TEST_F(RemoteUpdateDownloaderTest, DownloadsVerifiesAndThenReusesTheImage) {
    LocalHTTPServer server(
        [](const std::string&) { return LocalHTTPServer::reply("HTTP/1.1 200 OK", image); });
    // An uppercase digest is accepted, so the comparison ignores case.
    std::string upper = digestOf(image);
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto destination = folder.path() / "Downloads" / "Meterly-1.2.0.3.tar.gz";

    std::optional<state::Outcome<std::filesystem::path>> result;
    auto remote = downloader();
    remote.download(release(server.port(), upper), recorder(),
                    [&result](state::Outcome<std::filesystem::path> outcome) { result = outcome; });
    ASSERT_TRUE(executor.runUntil([&result] { return result.has_value(); }));
    EXPECT_EQ(result->get(), destination);
    EXPECT_EQ(folder.read(destination), image);
    // The last report is 1.0 once the image is in place, and nothing else is left in the folder.
    EXPECT_EQ(reported().back(), 1.0);
    EXPECT_EQ(filesIn(destination.parent_path()),
              std::vector<std::string>{"Meterly-1.2.0.3.tar.gz"});

    // The same release again: no request, one report of 1.
    progress.clear();
    EXPECT_EQ(remote.downloadNow(release(server.port(), upper), recorder()), destination);
    EXPECT_EQ(server.requests().size(), 1u);
    // A verified file already under the name is reused, with no second request and a single report
    // of 1.0.
    EXPECT_EQ(reported(), std::vector<double>{1.0});

    // Another file under that name is downloaded over.
    folder.write(destination, "stale");
    // The file under that name no longer matches the digest, so it is fetched again and replaced.
    EXPECT_EQ(remote.downloadNow(release(server.port(), upper), recorder()), destination);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(folder.read(destination), image);
}

TEST_F(RemoteUpdateDownloaderTest, BadAnswersLeaveNothingBehind) {
    struct Case {
        std::string reply;
        UpdateDownloadError::Kind kind;
    };
    // Error statuses give unreachable and a body with the wrong hash gives digestMismatch. In each
    // case the older file under the name stays untouched and no partial file remains.
    const Case cases[] = {
        {LocalHTTPServer::reply("HTTP/1.1 404 Not Found", image),
         UpdateDownloadError::Kind::unreachable},
        {LocalHTTPServer::reply("HTTP/1.1 500 Oops", image),
         UpdateDownloadError::Kind::unreachable},
        {LocalHTTPServer::reply("HTTP/1.1 200 OK", "other bytes"),
         UpdateDownloadError::Kind::digestMismatch},
    };
    const auto destination = folder.path() / "Downloads" / "Meterly-1.2.0.3.tar.gz";
    folder.write(destination, "an older download");
    for (const auto& c : cases) {
        LocalHTTPServer server([&c](const std::string&) { return c.reply; });
        const auto error = meterly::testing::thrown<UpdateDownloadError>(
            [&] { downloader().downloadNow(release(server.port(), digestOf(image)), recorder()); });
        ASSERT_TRUE(error) << c.reply;
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(filesIn(destination.parent_path()),
                  std::vector<std::string>{"Meterly-1.2.0.3.tar.gz"});
        EXPECT_EQ(folder.read(destination), "an older download");
    }
    // More bytes than allowed.
    LocalHTTPServer large([](const std::string&) {
        return LocalHTTPServer::reply("HTTP/1.1 200 OK", std::string(4096, 'x'));
    });
    // Going over the byte cap surfaces as the TransferError itself, of kind tooLarge, rather than
    // as an UpdateDownloadError.
    const auto tooLarge = meterly::testing::thrown<TransferError>([&] {
        downloader(10, 1024).downloadNow(release(large.port(), digestOf(image)), recorder());
    });
    ASSERT_TRUE(tooLarge) << "an oversized image was taken";
    EXPECT_EQ(tooLarge->kind(), TransferError::Kind::tooLarge);
    EXPECT_EQ(filesIn(destination.parent_path()),
              std::vector<std::string>{"Meterly-1.2.0.3.tar.gz"});
}

TEST_F(RemoteUpdateDownloaderTest, PartialFilesOfKilledDownloadsAreRemovedByTheNext) {
    // As a killed download leaves its partial file, beside one that a running download holds and
    // files that only look alike.
    const auto downloads = folder.path() / "Downloads";
    // Partial files are named with a leading dot, the image name, ".part-" and a six-character
    // suffix. This one has no holder, so the next download should remove it.
    const auto killed = folder.write(downloads / ".Meterly-1.1.tar.gz.part-a1B2c3", "half");
    const auto running = folder.write(downloads / ".Meterly-1.2.tar.gz.part-Zz9Yy8", "some");
    folder.write(downloads / ".Meterly-1.1.tar.gz.part-", "not ours");
    folder.write(downloads / "Meterly-1.1.tar.gz.part-a1B2c3", "not ours");
    // Holding the file open and claiming it through Leftovers marks it as a running download's, so
    // the sweep must keep it.
    core::FileDescriptor held(::open(running.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(Leftovers::claim(held.get()));

    LocalHTTPServer server(
        [](const std::string&) { return LocalHTTPServer::reply("HTTP/1.1 200 OK", image); });
    downloader().downloadNow(release(server.port(), digestOf(image)), recorder());
    EXPECT_FALSE(std::filesystem::exists(killed));
    // Only the unclaimed partial file went. A name with an empty suffix, or one without the
    // leading dot, is not taken for a partial file.
    EXPECT_EQ(
        filesIn(downloads),
        (std::vector<std::string>{".Meterly-1.1.tar.gz.part-", ".Meterly-1.2.tar.gz.part-Zz9Yy8",
                                  "Meterly-1.1.tar.gz.part-a1B2c3", "Meterly-1.2.0.3.tar.gz"}));
}

TEST_F(RemoteUpdateDownloaderTest, AFullDiskIsNamedAndLeavesNoPartialFile) {
    const auto downloads = folder.path() / "Downloads";
    // A 64 KiB tmpfs over the Downloads folder; where one cannot be mounted the test is skipped.
    auto disk = testing::ScratchDisk::tmpfs(downloads, 64 * 1024);
    if (!disk->active()) {
        GTEST_SKIP() << "no small disk to fill here: " << disk->why();
    }
    // 256 KiB cannot fit, so writing fails with ENOSPC part way through.
    const std::string large(256 * 1024, 'i');
    LocalHTTPServer server(
        [&large](const std::string&) { return LocalHTTPServer::reply("HTTP/1.1 200 OK", large); });
    const auto error = meterly::testing::thrown<std::system_error>(
        [&] { downloader().downloadNow(release(server.port(), digestOf(large)), recorder()); });
    ASSERT_TRUE(error) << "downloaded onto a full disk";
    EXPECT_EQ(error->code().value(), ENOSPC);
    // The error keeps its errno and ends with the system's message for it, and the partial file is
    // removed.
    EXPECT_TRUE(std::string(error->what()).ends_with(": No space left on device")) << error->what();
    EXPECT_TRUE(filesIn(downloads).empty());
}

TEST_F(RemoteUpdateDownloaderTest, WithoutALengthOnlyTheFinalProgressIsReported) {
    // With no Content-Length, the size is known only when the connection closes.
    LocalHTTPServer server([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") + image;
    });
    downloader().downloadNow(release(server.port(), digestOf(image)), recorder());
    // Without a total no fraction can be computed, so only the final 1.0 is reported.
    EXPECT_EQ(reported(), std::vector<double>{1.0});
}

TEST_F(RemoteUpdateDownloaderTest, ASlowButFlowingDownloadGoesOnWhileAStalledOneEnds) {
    const std::string body(64 * 1024, 'z');
    // Ten pieces 300 ms apart: three seconds in all, with a one-second idle time-out.
    testing::LocalTLSServer secure(
        [&body](testing::UpstreamConnection& connection, const testing::HTTPMessage& request) {
            connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n");
            const bool stall = request.target() == "/stall";
            // 65536 / 10 gives pieces of 6553 bytes, and the last 6 bytes go out after the loop.
            const std::size_t piece = body.size() / 10;
            for (std::size_t i = 0; i < 10; ++i) {
                // The /stall request stops after five pieces and sleeps three seconds, past the
                // one-second idle time-out.
                if (stall && i == 5) {
                    std::this_thread::sleep_for(3s);
                    break;
                }
                // A failed write means the client has gone, so the handler returns.
                if (!connection.write(std::string_view(body).substr(i * piece, piece))) {
                    return;
                }
                std::this_thread::sleep_for(300ms);
            }
            if (!stall) {
                connection.write(std::string_view(body).substr(10 * piece));
            }
            connection.close();
        });
    certificateFile = secure.certificateFile().string();
    auto info = release(secure.port(), digestOf(body), "https");
    const auto path = downloader(1).downloadNow(info, recorder());
    EXPECT_EQ(folder.read(path), body);
    const auto values = reported();
    // More than three reports, in rising order, show that progress came through while the data
    // flowed; each 300 ms gap stays under the idle time-out.
    EXPECT_GT(values.size(), 3u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 1.0);

    // Removed so the stalled attempt starts from an empty folder, which it must leave empty.
    std::filesystem::remove(path);
    info.downloadURL = "https://127.0.0.1:" + std::to_string(secure.port()) + "/stall";
    EXPECT_THROW(downloader(1).downloadNow(info, recorder()), TransferError);
    EXPECT_TRUE(filesIn(path.parent_path()).empty());
}

TEST_F(RemoteUpdateDownloaderTest, DestroyingTheDownloaderStopsATransferThatStalls) {
    // The server sends the head and a first piece, then holds the connection for up to a minute;
    // the transfer's own idle time-out is longer still.
    testing::HeldReply stall(60s);
    testing::LocalTLSServer secure(
        [&stall](testing::UpstreamConnection& connection, const testing::HTTPMessage&) {
            connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                             std::string(1000, 'x'));
            stall.hold();
            connection.close();
        });
    certificateFile = secure.certificateFile().string();
    URLTransfer::Options options;
    options.idleTimeout = 120;
    options.certificateFile = certificateFile;
    auto remote =
        std::make_unique<RemoteUpdateDownloader>(executor, folder.path() / "Downloads", options);
    bool finished = false;
    remote->download(
        release(secure.port(), digestOf(image), "https"), recorder(),
        [&finished](const state::Outcome<std::filesystem::path>&) { finished = true; });
    ASSERT_TRUE(stall.waitUntilHolding(20s));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits for the first piece to be reported, so destruction happens mid-transfer with a partial
    // file on disk.
    while (reported().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(reported().empty()) << "the first piece never arrived";

    // Destruction must return without waiting for the stall, deliver no result, and remove the
    // partial file.
    remote.reset();
    EXPECT_FALSE(stall.ended()) << "destruction waited for the server to end its stall";
    stall.release();
    // Runs whatever was queued after the stall ended, to show that no late callback arrives.
    executor.runReady();
    EXPECT_FALSE(finished) << "a result arrived after destruction";
    EXPECT_TRUE(filesIn(folder.path() / "Downloads").empty());
}

TEST(DownloadFolderTest, ReadsTheUsersDownloadFolderFromUserDirs) {
    const std::filesystem::path home = "/home/ada";
    struct Case {
        const char* text;
        std::optional<std::filesystem::path> folder;
    };
    // $HOME expands to the home given, and a trailing slash is dropped. A value that resolves to
    // the home itself, one that is unquoted or relative, or a missing entry yields nullopt.
    // Comment lines and other XDG entries are skipped.
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ada/Downloads"},
        {"# "
         "comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements/\"",
         "/home/ada/Téléchargements"},
        {"XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=relative", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"dl\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadFolder::fromUserDirs(c.text, home), c.folder) << c.text;
    }
}

TEST(DownloadFolderTest, FallsBackToDownloadsThenTheTemporaryFolder) {
    TempDir home;
    TempDir temporary;
    // std::less<> lets find take the string_view name without building a string.
    std::map<std::string, std::string, std::less<>> variables{{"TMPDIR", temporary.path()}};
    auto environment = [&variables](std::string_view name) -> std::optional<std::string> {
        auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
    // With no Downloads folder and no user-dirs file, TMPDIR is the answer.
    EXPECT_EQ(DownloadFolder::standard(home.path(), environment), temporary.path());
    std::filesystem::create_directories(home.path() / "Downloads");
    EXPECT_EQ(DownloadFolder::standard(home.path(), environment), home.path() / "Downloads");
    home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
    // A named folder that does not exist is passed over.
    EXPECT_EQ(DownloadFolder::standard(home.path(), environment), home.path() / "Downloads");
    std::filesystem::create_directories(home.path() / "Incoming");
    EXPECT_EQ(DownloadFolder::standard(home.path(), environment), home.path() / "Incoming");
    // With XDG_CONFIG_HOME pointing elsewhere the user-dirs file under .config is no longer read,
    // so the result falls back to Downloads.
    variables["XDG_CONFIG_HOME"] = (home.path() / "elsewhere").string();
    EXPECT_EQ(DownloadFolder::standard(home.path(), environment), home.path() / "Downloads");
}

} // namespace
} // namespace meterly::update
