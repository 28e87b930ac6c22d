#include "config/ClaudeSettingsFile.hpp"
#include "config/ConfigError.hpp"
#include "config/JSONParser.hpp"
#include "config/JSONWriter.hpp"
#include "support/TempDir.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace meterly::config {
namespace {

namespace fs = std::filesystem;
using Policy = ClaudeSettingsFile::ConflictPolicy;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Another program that rewrites the settings file in a loop, as Claude Code and editors do: it
// reads the file, adds one key of its own and writes the result back, either in place (truncate,
// then write) or by renaming a new file over it. It never coordinates with Meterly.
class ConcurrentWriter {
public:
    enum class Mode { inPlace, byRename };

    ConcurrentWriter(fs::path path, Mode mode) : path_(std::move(path)), mode_(mode) {
        thread_ = std::thread([this] { run(); });
    }
    ~ConcurrentWriter() { stop(); }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // How many keys it has written; "w0" to "w<n-1>".
    int written() const { return written_; }

private:
    void run() {
        std::minstd_rand random(7);
        while (!stopping_) {
            JSONObject root;
            try {
                auto parsed = JSONParser::parse(readFile(path_));
                if (auto* object = parsed.objectValue()) {
                    root = std::move(*object);
                }
            } catch (const JSONParseError&) {
                // Meterly only ever renames whole files into place: nothing is half written.
                ADD_FAILURE() << "the writer found a broken file";
                return;
            }
            root.set("w" + std::to_string(written_), JSONValue::number(std::to_string(written_)));
            write(JSONWriter::string(JSONValue::object(std::move(root))));
            ++written_;
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 3000));
        }
    }

    void write(const std::string& text) {
        if (mode_ == Mode::inPlace) {
            int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // In two steps, as a writer of a large file does.
            const std::size_t half = text.size() / 2;
            ASSERT_EQ(::write(fd, text.data(), half), static_cast<ssize_t>(half));
            std::this_thread::yield();
            ASSERT_EQ(::write(fd, text.data() + half, text.size() - half),
                      static_cast<ssize_t>(text.size() - half));
            ::close(fd);
        } else {
            const fs::path temporary = path_.string() + ".writer";
            std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
            fs::rename(temporary, path_);
        }
    }

    fs::path path_;
    Mode mode_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> written_{0};
    std::thread thread_;
};

TEST(ClaudeSettingsFileConcurrencyTest, AnotherWriterNeverLosesAKeyToAnEdit) {
    for (auto mode : {ConcurrentWriter::Mode::inPlace, ConcurrentWriter::Mode::byRename}) {
        const char* name = mode == ConcurrentWriter::Mode::inPlace ? "in place" : "by rename";
        testing::TempDir home("meterly-concurrent");
        const fs::path path = home.path() / ".claude" / "settings.json";
        home.write(path, R"({"model":"opus","permissions":{"allow":["Bash"]}})");
        ClaudeSettingsFile file(path);

        int succeeded = 0;
        {
            ConcurrentWriter writer(path, mode);
            for (int round = 0; round < 80; ++round) {
                try {
                    if (round % 2 == 0) {
                        file.install("http://127.0.0.1:8787", Policy::refuse);
                    } else {
                        file.remove(false);
                    }
                    ++succeeded;
                } catch (const ConfigError& error) {
                    // Giving up on a file that never stands still is allowed; losing keys is not.
                    EXPECT_EQ(error.kind(), ConfigError::Kind::fileBusy) << name << error.what();
                }
            }
            writer.stop();

            auto root = JSONParser::parse(readFile(path));
            ASSERT_TRUE(root.objectValue()) << name;
            const JSONObject& object = *root.objectValue();
            EXPECT_TRUE(object.contains("model")) << name;
            EXPECT_TRUE(object.contains("permissions")) << name;
            int lost = 0;
            for (int key = 0; key < writer.written(); ++key) {
                lost += object.contains("w" + std::to_string(key)) ? 0 : 1;
            }
            EXPECT_EQ(lost, 0) << name << ": of " << writer.written() << " keys";
            EXPECT_GT(writer.written(), 80) << name;
        }
        EXPECT_GT(succeeded, 40) << name;

        // Once the other program is done, Meterly's own edit lands and stays.
        file.install("http://127.0.0.1:8787", Policy::refuse);
        EXPECT_EQ(file.inspect().existingBaseURL, "http://127.0.0.1:8787") << name;
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
            EXPECT_EQ(entry.path().filename().string().find(".meterly-tmp-"), std::string::npos)
                << entry.path();
        }
    }
}

} // namespace
} // namespace meterly::config
