#pragma once

#include "config/FileOps.hpp"
#include "config/JSONValue.hpp"
#include "core/Environment.hpp"
#include "core/Time.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace meterly::config {

// Meterly's handle on Claude Code's settings file. The only member it writes is
// env.ANTHROPIC_BASE_URL (creating or removing the env object that holds it); everything else in
// the file is carried through untouched. Every operation reads the file afresh, refuses a file
// it does not understand, and blocks on file I/O. Errors are thrown as ConfigError.
//
// Claude Code and editors write the same file while Meterly runs, so an edit never writes over
// a file it has not read: it keeps what it read, replaces the file only while it is still that
// file, and starts again from the new contents when another program got there first. A file
// that is blank or unreadable only because another program is in the middle of writing it is
// waited for, not taken at its word.
class ClaudeSettingsFile {
public:
    static constexpr std::string_view baseURLKey = "ANTHROPIC_BASE_URL";
    static constexpr std::string_view authTokenKey = "ANTHROPIC_AUTH_TOKEN";
    static constexpr std::string_view backupSuffix = ".meterly-backup";

    // What install does when the file already names another base URL.
    enum class ConflictPolicy {
        refuse,     // never replace it
        adoptLocal, // replace it only when it is a loopback URL
        force,      // replace whatever is there
    };
    static std::string_view rawValue(ConflictPolicy policy);
    static std::optional<ConflictPolicy> conflictPolicy(std::string_view rawValue);

    // The file as read.
    class Document {
    public:
        enum class Kind { object, absent, blank };

        static Document fromObject(JSONObject object);
        static Document absent();
        static Document blank();

        Kind kind() const { return kind_; }
        // The root object; an empty object for an absent or blank file.
        const JSONObject& object() const { return object_; }
        JSONObject takeObject() { return std::move(object_); }
        bool existsOnDisk() const { return kind_ != Kind::absent; }

        bool operator==(const Document&) const = default;

    private:
        Document(Kind kind, JSONObject object);
        Kind kind_;
        JSONObject object_;
    };

    // The read-only summary the rest of the app consults.
    struct Inspection {
        std::string path;
        bool fileExists = false;
        bool isBlank = false;
        bool hasEnvBlock = false;
        std::optional<std::string> existingBaseURL;
        bool existingIsLoopback = false;
        bool backupExists = false;
        std::string backupPath;
        bool hasAuthToken = false;

        // The port of the base URL the settings name, when that is a loopback URL with a port.
        std::optional<std::uint16_t> loopbackPort() const;

        bool operator==(const Inspection&) const = default;
    };

    struct InstallResult {
        struct Change {
            enum class Kind { replacedBaseURL, createdFile, alreadyConfigured, addedBaseURL };
            Kind kind;
            std::string previous; // the old value, for replacedBaseURL

            static Change replacedBaseURL(std::string previous) {
                return {Kind::replacedBaseURL, std::move(previous)};
            }
            static Change createdFile() { return {Kind::createdFile, {}}; }
            static Change alreadyConfigured() { return {Kind::alreadyConfigured, {}}; }
            static Change addedBaseURL() { return {Kind::addedBaseURL, {}}; }
            bool operator==(const Change&) const = default;
        };

        Change change;
        std::string baseURL;
        std::string path;
        bool backupCreated = false;
        std::string backupPath;
        std::optional<std::string> replacedForeignValue;

        bool didWrite() const { return change.kind != Change::Kind::alreadyConfigured; }
        bool operator==(const InstallResult&) const = default;
    };

    struct RemovalResult {
        struct Change {
            enum class Kind {
                restoredPreviousBaseURL,
                leftForeignValue,
                fileAbsent,
                notConfigured,
                removedBaseURL,
            };
            Kind kind;
            std::string value; // the value put back, or the foreign value left in place

            static Change restoredPreviousBaseURL(std::string value) {
                return {Kind::restoredPreviousBaseURL, std::move(value)};
            }
            static Change leftForeignValue(std::string value) {
                return {Kind::leftForeignValue, std::move(value)};
            }
            static Change fileAbsent() { return {Kind::fileAbsent, {}}; }
            static Change notConfigured() { return {Kind::notConfigured, {}}; }
            static Change removedBaseURL() { return {Kind::removedBaseURL, {}}; }
            bool operator==(const Change&) const = default;
        };

        Change change;
        std::string path;
        bool backupRemoved = false;
        // A backup that exists but could not be read: why. It is left in place (whatever
        // `keepBackup` said), since the base URL it may hold was not put back.
        std::optional<std::string> unreadableBackup;

        bool didWrite() const {
            return change.kind == Change::Kind::restoredPreviousBaseURL ||
                   change.kind == Change::Kind::removedBaseURL;
        }
        bool operator==(const RemovalResult&) const = default;
    };

    // Called with the settings path after a write has replaced the file and before it is read
    // back. Tests use it to change the file in between.
    using AfterWrite = std::function<void(const std::filesystem::path& settingsPath)>;

    // How reads and edits wait for another program that is writing the file: the wall clock
    // (compared with the file's modification time) and a pause of the calling thread.
    struct Pacing {
        core::Clock now;
        std::function<void(core::Seconds)> pause;

        static Pacing realTime();
    };
    // A blank or unreadable file is taken at its word once it has stood unchanged this long;
    // before that it may be another program's write half done.
    static constexpr core::Seconds settleTime = 0.5;
    // How long a read waits, at most, for a file that keeps changing.
    static constexpr core::Seconds busyLimit = 3;
    // How often an edit starts again when other programs keep replacing the file under it.
    static constexpr int editAttempts = 8;
    // How long the file a swap took out is held and watched for a program that looked it up
    // before the swap and writes into it after; such a program waits at most this long.
    static constexpr core::Seconds lateWriteGrace = 0.03;
    // A file that held settings when it was last read and is empty now is another program's
    // write under way (one that truncates first): it is waited for this long, then left alone.
    static constexpr core::Seconds emptiedWait = 2;

    explicit ClaudeSettingsFile(std::filesystem::path url, AfterWrite afterWrite = {});
    ClaudeSettingsFile(std::filesystem::path url, Pacing pacing, AfterWrite afterWrite = {});

    // Shares `other`'s memory of what the last reading found, so that an edit through this
    // handle knows what a reading through that one saw. Both name the same file.
    void shareReadings(const ClaudeSettingsFile& other) { readings_ = other.readings_; }

    // The folder Claude Code reads its settings from: the one CLAUDE_CONFIG_DIR names when it is
    // set and not empty, else ".claude" under the home folder. The development installation
    // always uses its own folder under the home folder, so it never edits the production file.
    static std::filesystem::path configDirectory(const std::filesystem::path& homeDirectory,
                                                 const core::EnvironmentLookup& environment);

    // "settings.json" in that folder for the installation that METERLY_INSTALL selects at this
    // moment.
    static ClaudeSettingsFile standard(const std::filesystem::path& homeDirectory,
                                       const core::EnvironmentLookup& environment);
    static ClaudeSettingsFile standard(const std::filesystem::path& homeDirectory);

    const std::filesystem::path& url() const { return url_; }
    std::string path() const { return url_.string(); }
    // "<settings file name>.meterly-backup" beside the settings file.
    std::filesystem::path backupURL() const;

    Document read() const;
    std::optional<std::string> existingBaseURL(const Document& document) const;
    Inspection inspect() const;

    // Whether the URL's host is localhost, ::1 or an address in 127.0.0.0/8. No name lookup.
    static bool isLoopbackURL(std::string_view text);

    // Sets env.ANTHROPIC_BASE_URL to `baseURL`, taking the one-time backup first.
    InstallResult install(const std::string& baseURL, ConflictPolicy policy) const;
    // Takes a loopback base URL out again, putting back the one the backup holds, if any.
    RemovalResult remove(bool keepBackup) const;
    // Puts the backup's bytes back as the settings file.
    void restoreBackup(bool keepBackup) const;

private:
    // The file as one attempt of an edit read it; `image` is empty when there was no file.
    struct Snapshot {
        Document document = Document::absent();
        std::optional<fileops::FileImage> image;
    };
    // What an attempt writes, and the identity of the file it read.
    using Decide = std::function<std::optional<std::string>(Snapshot& snapshot, bool landedBefore)>;

    static Document parseDocument(const std::string& bytes, const std::filesystem::path& path);
    // Reads the file once it stands still: a file that changes while it is read, or is blank or
    // not readable as JSON but was written a moment ago, is read again a little later. With
    // `parse` false the bytes are not parsed (the document stays blank) and only an empty file
    // is waited for.
    Snapshot readSettled(bool parse = true) const;
    // Reads, decides and writes until the write lands on the file it was decided on: `decide`
    // gives the bytes to write, or nothing when nothing needs writing. When another program
    // replaces the file in between, or overwrites what was written before it was read back,
    // everything starts again from its new contents. Whether a write landed.
    bool edit(const Decide& decide) const;
    struct BackupFacts {
        std::optional<std::string> baseURL;
        bool hasEnv = false;
        std::optional<std::string> unreadable; // why a backup that is there could not be read
    };
    BackupFacts readBackupFacts() const;
    // Keeps the backup describing the file just before Meterly's own edit.
    bool updateBackup(const Snapshot& snapshot, const std::optional<std::string>& existing) const;
    bool discardBackup() const;
    // The settings rendered for writing.
    std::string render(JSONObject root) const;
    // The folder the new file is written into: that of the file at the end of the links.
    std::filesystem::path writeFolder() const;
    // The mode a write gives the file: the current file's, else 0600.
    mode_t writeMode() const;

    // What the last reading found, shared by copies of a handle and handles told to share it.
    struct Readings {
        // The file held settings (not blank, not absent).
        std::atomic<bool> heldSettings{false};
    };

    std::filesystem::path url_;
    Pacing pacing_;
    AfterWrite afterWrite_;
    std::shared_ptr<Readings> readings_ = std::make_shared<Readings>();
};

} // namespace meterly::config
