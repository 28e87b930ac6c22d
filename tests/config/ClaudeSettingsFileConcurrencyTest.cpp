#include "config/ClaudeSettingsFile.hpp"
#include "config/ConfigError.hpp"
#include "support/ConcurrentWriter.hpp"
#include "support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace meterly::config {
namespace {

namespace fs = std::filesystem;
using Policy = ClaudeSettingsFile::ConflictPolicy;
using testing::ConcurrentWriter;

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

            EXPECT_FALSE(writer.foundBrokenFile()) << name;
            EXPECT_EQ(writer.lostKeys(), 0) << name << ": of " << writer.written() << " keys";
            EXPECT_GT(writer.written(), 80) << name;
            auto kept = file.read();
            EXPECT_TRUE(kept.object().contains("model")) << name;
            EXPECT_TRUE(kept.object().contains("permissions")) << name;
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
