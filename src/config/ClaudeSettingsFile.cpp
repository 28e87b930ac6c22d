#include "config/ClaudeSettingsFile.hpp"

#include "config/ConfigError.hpp"
#include "config/FileOps.hpp"
#include "config/InstallEnvironment.hpp"
#include "config/JSONParser.hpp"
#include "config/JSONWriter.hpp"
#include "config/PortSelector.hpp"
#include "config/URLComponents.hpp"
#include "core/AsciiText.hpp"
#include "core/UTF8.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace meterly::config {

namespace {

constexpr std::string_view envKey = "env";
constexpr mode_t newFileMode = 0600;

std::string systemDescription(const std::system_error& error) {
    return error.code().message();
}

// Why writing the settings file failed. The file is replaced by a new one beside it, so a folder
// that takes no new files is the cause, not the file: that is what the sentence then names (the
// nearest folder that exists, when the settings folder is still to be made).
std::string writeFailure(const std::system_error& error, std::filesystem::path folder) {
    const int code = error.code().category() == std::generic_category() ? error.code().value() : 0;
    if (code != EROFS && code != EACCES && code != EPERM) {
        return systemDescription(error);
    }
    while (!folder.empty() && folder != folder.root_path() && !fileops::exists(folder)) {
        folder = folder.parent_path();
    }
    if (code == EROFS) {
        return "the folder " + folder.string() + " is on a read-only file system";
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "the folder " + folder.string() + " is read-only (" + error.code().message() + ")";
    }
    return systemDescription(error);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

// A piece of a dotted address: decimal digits only, within 16 bits. Leading zeros are allowed
// in any number.
std::optional<unsigned> dottedPiece(std::string_view piece) {
    if (piece.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFF) {
            return std::nullopt;
        }
    }
    return value;
}

} // namespace

std::string_view ClaudeSettingsFile::rawValue(ConflictPolicy policy) {
    switch (policy) {
    case ConflictPolicy::refuse:
        return "refuse";
    case ConflictPolicy::adoptLocal:
        return "adoptLocal";
    case ConflictPolicy::force:
        return "force";
    }
    return {};
}

std::optional<ClaudeSettingsFile::ConflictPolicy>
ClaudeSettingsFile::conflictPolicy(std::string_view raw) {
    for (auto policy :
         {ConflictPolicy::refuse, ConflictPolicy::adoptLocal, ConflictPolicy::force}) {
        if (rawValue(policy) == raw) {
            return policy;
        }
    }
    return std::nullopt;
}

ClaudeSettingsFile::Document::Document(Kind kind, JSONObject object)
    : kind_(kind), object_(std::move(object)) {}

ClaudeSettingsFile::Document ClaudeSettingsFile::Document::fromObject(JSONObject object) {
    return {Kind::object, std::move(object)};
}

ClaudeSettingsFile::Document ClaudeSettingsFile::Document::absent() {
    return {Kind::absent, {}};
}

ClaudeSettingsFile::Document ClaudeSettingsFile::Document::blank() {
    return {Kind::blank, {}};
}

ClaudeSettingsFile::Pacing ClaudeSettingsFile::Pacing::realTime() {
    return {core::systemNow, [](core::Seconds seconds) {
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            }};
}

ClaudeSettingsFile::ClaudeSettingsFile(std::filesystem::path url, AfterWrite afterWrite)
    : ClaudeSettingsFile(std::move(url), Pacing::realTime(), std::move(afterWrite)) {}

ClaudeSettingsFile::ClaudeSettingsFile(std::filesystem::path url, Pacing pacing,
                                       AfterWrite afterWrite)
    : url_(std::move(url)), pacing_(std::move(pacing)), afterWrite_(std::move(afterWrite)) {}

std::filesystem::path
ClaudeSettingsFile::configDirectory(const std::filesystem::path& homeDirectory,
                                    const core::EnvironmentLookup& environment) {
    const auto& installation = InstallEnvironment::current(environment);
    if (installation.isProduction()) {
        if (auto configured = environment(InstallEnvironment::claudeConfigVariable);
            configured && !configured->empty()) {
            return std::filesystem::path(*configured);
        }
    }
    return homeDirectory / installation.configDirectoryName;
}

ClaudeSettingsFile ClaudeSettingsFile::standard(const std::filesystem::path& homeDirectory,
                                                const core::EnvironmentLookup& environment) {
    return ClaudeSettingsFile(configDirectory(homeDirectory, environment) / "settings.json");
}

ClaudeSettingsFile ClaudeSettingsFile::standard(const std::filesystem::path& homeDirectory) {
    return standard(homeDirectory, core::processEnvironment());
}

std::filesystem::path ClaudeSettingsFile::backupURL() const {
    auto backup = url_;
    backup += backupSuffix;
    return backup;
}

// ---- Reading ----------------------------------------------------------------------------------

ClaudeSettingsFile::Document ClaudeSettingsFile::parseDocument(const std::string& bytes,
                                                               const std::filesystem::path& path) {
    if (!core::utf8::isValid(bytes)) {
        throw ConfigError::malformedJSON(path.string(), "file is not valid UTF-8");
    }
    // A byte-order mark is dropped by the decoding: on its own it leaves an empty text.
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    if (core::utf8::isBlank(text)) {
        return Document::blank();
    }
    JSONValue value;
    try {
        value = JSONParser::parse(bytes);
    } catch (const JSONParseError& error) {
        const std::string at = " (at byte " + std::to_string(error.offset()) + ")";
        switch (error.kind()) {
        case JSONParseError::Kind::duplicateKey:
            throw ConfigError::cannotKeep(
                path.string(), "the key '" + error.detail() + "' twice in one object" + at,
                "remove the one Claude Code should not use (it uses the last)");
        case JSONParseError::Kind::loneSurrogate:
            throw ConfigError::cannotKeep(
                path.string(), "the escape " + error.detail() + ", half of a character" + at,
                "remove it or complete the character");
        case JSONParseError::Kind::syntax:
            break;
        }
        throw ConfigError::malformedJSON(path.string(), error.what());
    }
    auto* object = value.objectValue();
    if (object == nullptr) {
        throw ConfigError::rootIsNotAnObject(path.string());
    }
    return Document::fromObject(std::move(*object));
}

ClaudeSettingsFile::Snapshot ClaudeSettingsFile::readSettled(bool parse) const {
    core::Seconds waited = 0;
    auto wait = [&](core::Seconds seconds) {
        if (waited >= busyLimit) {
            throw ConfigError::fileBusy(path());
        }
        pacing_.pause(seconds);
        waited += seconds;
    };
    // Since when the file has been seen unchanged, by identity.
    std::optional<fileops::FileIdentity> seen;
    core::Date seenSince = 0;
    while (true) {
        if (!fileops::exists(url_)) {
            readings_->heldSettings = false;
            return {};
        }
        std::optional<fileops::FileImage> image;
        try {
            image = fileops::readImage(url_);
        } catch (const std::system_error& error) {
            if (error.code().value() != ENOENT) {
                throw ConfigError::io(path(), systemDescription(error));
            }
            // Gone between the two looks: replaced or removed this moment.
        }
        if (!image) {
            wait(0.01);
            continue;
        }
        const core::Date now = pacing_.now();
        if (seen != image->identity) {
            seen = image->identity;
            seenSince = now;
        }
        const core::Date modified =
            static_cast<core::Date>(image->identity.modifiedSeconds) +
            static_cast<core::Date>(image->identity.modifiedNanoseconds) / 1e9;
        const core::Seconds still = std::max(now - modified, now - seenSince);
        // A file half written is blank or broken; one that has stood still long enough is not.
        const bool settled = still >= settleTime;
        Snapshot snapshot;
        bool halfWrittenLooking = false; // blank or unreadable
        if (parse) {
            try {
                snapshot.document = parseDocument(image->bytes, url_);
                halfWrittenLooking = snapshot.document.kind() == Document::Kind::blank;
            } catch (const ConfigError&) {
                if (settled) {
                    throw;
                }
                halfWrittenLooking = true;
            }
        } else {
            snapshot.document = Document::blank();
            halfWrittenLooking = image->bytes.empty();
        }
        if (parse && readings_->heldSettings && core::utf8::isBlank(image->bytes)) {
            // Emptied since the last reading: a program that truncates and then writes is not
            // done yet. It is waited for longer than a blank file, and never taken at its word.
            if (still < emptiedWait) {
                wait(std::min(emptiedWait - still, 0.05));
                continue;
            }
            // Told once: asked again, Meterly takes the file as it stands.
            readings_->heldSettings = false;
            throw ConfigError::fileEmptied(path());
        }
        if (halfWrittenLooking && !settled) {
            wait(std::min(settleTime - still, 0.02));
            continue;
        }
        if (parse) {
            readings_->heldSettings = snapshot.document.kind() == Document::Kind::object;
        }
        snapshot.image = std::move(image);
        return snapshot;
    }
}

ClaudeSettingsFile::Document ClaudeSettingsFile::read() const {
    return readSettled().document;
}

std::optional<std::string> ClaudeSettingsFile::existingBaseURL(const Document& document) const {
    const JSONValue* env = document.object().get(envKey);
    if (env == nullptr) {
        return std::nullopt;
    }
    const JSONObject* envObject = env->objectValue();
    if (envObject == nullptr) {
        throw ConfigError::envIsNotAnObject(path());
    }
    const JSONValue* baseURL = envObject->get(baseURLKey);
    if (baseURL == nullptr) {
        return std::nullopt;
    }
    const std::string* text = baseURL->stringValue();
    if (text == nullptr) {
        throw ConfigError::baseURLIsNotAString(path());
    }
    return *text;
}

std::optional<std::uint16_t> ClaudeSettingsFile::Inspection::loopbackPort() const {
    if (!existingBaseURL || !existingIsLoopback) {
        return std::nullopt;
    }
    return PortSelector::port(*existingBaseURL);
}

ClaudeSettingsFile::Inspection ClaudeSettingsFile::inspect() const {
    Document document = read();
    auto baseURL = existingBaseURL(document);
    const JSONValue* env = document.object().get(envKey);
    Inspection inspection;
    inspection.path = path();
    inspection.fileExists = document.existsOnDisk();
    inspection.isBlank = document.kind() == Document::Kind::blank;
    inspection.hasEnvBlock = env != nullptr;
    inspection.existingBaseURL = baseURL;
    inspection.existingIsLoopback = baseURL && isLoopbackURL(*baseURL);
    inspection.backupExists = fileops::exists(backupURL());
    inspection.backupPath = backupURL().string();
    inspection.hasAuthToken = env != nullptr && env->objectValue()->contains(authTokenKey);
    return inspection;
}

bool ClaudeSettingsFile::isLoopbackURL(std::string_view text) {
    auto components = URLComponents::parse(text);
    if (!components || !components->host) {
        return false;
    }
    std::string_view host = *components->host;
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) {
        host.remove_prefix(1);
    }
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) {
        host.remove_suffix(1);
    }
    const std::string name = core::ascii::lowercased(host);
    if (name == "localhost" || name == "::1") {
        return true;
    }
    auto pieces = split(name, '.');
    if (pieces.size() != 4) {
        return false;
    }
    std::vector<unsigned> octets;
    for (auto piece : pieces) {
        if (auto value = dottedPiece(piece)) {
            octets.push_back(*value);
        }
    }
    return octets.size() == 4 &&
           std::all_of(octets.begin(), octets.end(), [](unsigned v) { return v <= 255; }) &&
           octets[0] == 127;
}

// ---- Edits ------------------------------------------------------------------------------------

bool ClaudeSettingsFile::edit(const Decide& decide) const {
    bool landed = false;
    for (int attempt = 0; attempt < editAttempts; ++attempt) {
        if (attempt > 0) {
            // Another program is writing: give it a moment, a little longer each time.
            pacing_.pause(0.005 * attempt);
        }
        Snapshot snapshot = readSettled(true);
        std::optional<std::string> bytes = decide(snapshot, landed);
        if (!bytes) {
            return landed;
        }
        const std::optional<fileops::FileImage> before = std::move(snapshot.image);
        snapshot = {}; // what was read is not needed while the new file is written
        std::optional<fileops::FileIdentity> written;
        try {
            auto folder = url_.parent_path();
            if (!before && !folder.empty() && !fileops::exists(folder)) {
                std::error_code error;
                std::filesystem::create_directories(folder, error);
                if (error) {
                    throw std::system_error(error);
                }
            }
            written =
                fileops::replaceIfUnchanged(url_, *bytes, writeMode(), before ? &*before : nullptr,
                                            [this] { pacing_.pause(lateWriteGrace); });
        } catch (const std::system_error& error) {
            throw ConfigError::io(path(), writeFailure(error, writeFolder()));
        }
        if (!written) {
            continue; // replaced under us before the write: decide again on what is there now
        }
        landed = true;
        if (afterWrite_) {
            afterWrite_(url_);
        }
        if (fileops::holds(url_, {*written, *bytes})) {
            return true;
        }
        std::optional<fileops::FileImage> found;
        try {
            found = fileops::readImage(url_);
        } catch (const std::system_error&) {
            // Gone or unreadable this moment: another program has the file now. Taken as its
            // write, like a changed identity below; the next round reads it again (the rounds are
            // counted, and a file that stays unreadable fails there as an I/O error).
        }
        if (!found || found->identity != *written) {
            // Another program wrote after us. Its file stands; whether it kept this edit is
            // decided on its contents in the next round.
            continue;
        }
        if (found->bytes == *bytes) {
            return true;
        }
        // Still the file written, yet it does not read back as written: put back what was
        // there, as long as nobody else has written since.
        try {
            if (before) {
                fileops::replaceIfUnchanged(url_, before->bytes, writeMode(), &*found);
            } else {
                fileops::removeIfUnchanged(url_, *found);
            }
        } catch (const std::system_error&) {
            // The failed check is what the caller needs to hear about.
        }
        throw ConfigError::verificationFailed(path(), "file did not read back identically");
    }
    throw ConfigError::fileBusy(path());
}

std::string ClaudeSettingsFile::render(JSONObject root) const {
    std::string rendered = JSONWriter::string(JSONValue::object(std::move(root)));
    if (!core::utf8::isValid(rendered)) {
        throw ConfigError::io(path(), "could not encode settings as UTF-8");
    }
    return rendered;
}

std::filesystem::path ClaudeSettingsFile::writeFolder() const {
    try {
        return fileops::writeTarget(url_).parent_path();
    } catch (const std::system_error&) {
        return url_.parent_path();
    }
}

mode_t ClaudeSettingsFile::writeMode() const {
    return fileops::permissions(url_).value_or(newFileMode);
}

ClaudeSettingsFile::InstallResult ClaudeSettingsFile::install(const std::string& baseURL,
                                                              ConflictPolicy policy) const {
    InstallResult result;
    result.baseURL = baseURL;
    result.path = path();
    result.backupPath = backupURL().string();

    edit([&](Snapshot& snapshot, bool landedBefore) -> std::optional<std::string> {
        Document& document = snapshot.document;
        auto existing = existingBaseURL(document);
        if (existing && *existing == baseURL) {
            // Written by an earlier round and kept by whoever wrote after it: the result of
            // that round stands.
            if (!landedBefore) {
                result.change = InstallResult::Change::alreadyConfigured();
                result.backupCreated = false;
                result.replacedForeignValue.reset();
            }
            return std::nullopt;
        }
        if (existing) {
            const bool mayReplace =
                policy == ConflictPolicy::force ||
                (policy == ConflictPolicy::adoptLocal && isLoopbackURL(*existing));
            if (!mayReplace) {
                throw ConfigError::conflictingBaseURL(path(), *existing);
            }
        }

        const bool existed = document.existsOnDisk();
        JSONObject root = document.takeObject();
        JSONObject env;
        if (JSONValue* current = root.get(envKey)) {
            JSONObject* currentObject = current->objectValue();
            if (currentObject == nullptr) {
                throw ConfigError::envIsNotAnObject(path());
            }
            env = std::move(*currentObject);
        }
        env.set(std::string(baseURLKey), JSONValue::string(baseURL));
        root.set(std::string(envKey), JSONValue::object(std::move(env)));
        std::string rendered = render(std::move(root));

        result.backupCreated = updateBackup(snapshot, existing) || result.backupCreated;
        if (existing) {
            result.change = InstallResult::Change::replacedBaseURL(*existing);
            result.replacedForeignValue = existing;
        } else if (!existed) {
            result.change = InstallResult::Change::createdFile();
            result.replacedForeignValue.reset();
        } else {
            result.change = InstallResult::Change::addedBaseURL();
            result.replacedForeignValue.reset();
        }
        return rendered;
    });
    return result;
}

ClaudeSettingsFile::RemovalResult ClaudeSettingsFile::remove(bool keepBackup) const {
    RemovalResult result;
    result.path = path();
    // Read first, so that the backup's document is gone before the settings file is parsed.
    const BackupFacts backup = readBackupFacts();

    bool discard = false;
    edit([&](Snapshot& snapshot, bool landedBefore) -> std::optional<std::string> {
        Document& document = snapshot.document;
        auto current = existingBaseURL(document);
        if (landedBefore) {
            // An earlier round's write landed and another program wrote after it. Unless it
            // wrote back the proxy's base URL (it had read the file before that write), the
            // edit stands or was overtaken by that program's own choice.
            const bool putBack =
                result.change.kind == RemovalResult::Change::Kind::restoredPreviousBaseURL &&
                current == result.change.value;
            if (!current || !isLoopbackURL(*current) || putBack) {
                discard = true;
                return std::nullopt;
            }
        } else if (!document.existsOnDisk()) {
            result.change = RemovalResult::Change::fileAbsent();
            return std::nullopt;
        } else if (!current) {
            result.change = RemovalResult::Change::notConfigured();
            discard = true;
            return std::nullopt;
        } else if (!isLoopbackURL(*current)) {
            result.change = RemovalResult::Change::leftForeignValue(*current);
            return std::nullopt;
        }

        JSONObject root = document.takeObject();
        JSONObject env;
        if (JSONValue* value = root.get(envKey); value != nullptr && value->objectValue()) {
            env = std::move(*value->objectValue());
        }
        if (backup.baseURL && *backup.baseURL != *current) {
            env.set(std::string(baseURLKey), JSONValue::string(*backup.baseURL));
            result.change = RemovalResult::Change::restoredPreviousBaseURL(*backup.baseURL);
        } else {
            env.removeValue(baseURLKey);
            result.change = RemovalResult::Change::removedBaseURL();
        }
        if (!env.isEmpty() || backup.hasEnv) {
            root.set(std::string(envKey), JSONValue::object(std::move(env)));
        } else {
            root.removeValue(envKey);
        }
        discard = true;
        return render(std::move(root));
    });
    result.unreadableBackup = backup.unreadable;
    if (discard && !keepBackup && !backup.unreadable) {
        result.backupRemoved = discardBackup();
    }
    return result;
}

void ClaudeSettingsFile::restoreBackup(bool keepBackup) const {
    const auto backup = backupURL();
    if (!fileops::exists(backup)) {
        throw ConfigError::backupMissing(backup.string());
    }
    std::string bytes;
    try {
        bytes = fileops::readAll(backup);
    } catch (const std::system_error& error) {
        throw ConfigError::io(backup.string(), systemDescription(error));
    }
    // The bytes go back unchanged, over whatever the file holds now, even a file the edits would
    // refuse; but only over a file that was read, never over another program's newer write.
    bool restored = false;
    for (int attempt = 0; attempt < editAttempts && !restored; ++attempt) {
        Snapshot snapshot = readSettled(false);
        try {
            restored = fileops::replaceIfUnchanged(url_, bytes, writeMode(),
                                                   snapshot.image ? &*snapshot.image : nullptr,
                                                   [this] { pacing_.pause(lateWriteGrace); })
                           .has_value();
        } catch (const std::system_error& error) {
            throw ConfigError::io(path(), writeFailure(error, writeFolder()));
        }
    }
    if (!restored) {
        throw ConfigError::fileBusy(path());
    }
    if (!keepBackup) {
        discardBackup();
    }
}

// ---- Backup -----------------------------------------------------------------------------------

bool ClaudeSettingsFile::updateBackup(const Snapshot& snapshot,
                                      const std::optional<std::string>& existing) const {
    const auto backup = backupURL();
    if (!snapshot.image) {
        // No file before this edit: an older backup describes nothing that is there now.
        discardBackup();
        return false;
    }
    // A loopback base URL with a backup beside it is Meterly's own earlier edit: the backup from
    // before that edit still describes the file as it was before Meterly.
    if (existing && isLoopbackURL(*existing) && fileops::exists(backup)) {
        return false;
    }
    try {
        // The bytes that were read, not a link: a settings file that is a link to a file kept
        // elsewhere must not leave a backup that follows it and changes with it.
        fileops::replaceEntry(backup, snapshot.image->bytes, writeMode());
    } catch (const std::system_error& error) {
        throw ConfigError::io(backup.string(), writeFailure(error, backup.parent_path()));
    }
    return true;
}

bool ClaudeSettingsFile::discardBackup() const {
    const auto backup = backupURL();
    if (!fileops::exists(backup)) {
        return false;
    }
    if (::unlink(backup.c_str()) != 0) {
        const int error = errno;
        throw ConfigError::io(backup.string(), std::generic_category().message(error));
    }
    return true;
}

ClaudeSettingsFile::BackupFacts ClaudeSettingsFile::readBackupFacts() const {
    const auto backup = backupURL();
    BackupFacts facts;
    if (!fileops::exists(backup)) {
        return facts;
    }
    try {
        Document document = parseDocument(fileops::readAll(backup), backup);
        facts.hasEnv = document.object().contains(envKey);
        try {
            facts.baseURL = existingBaseURL(document);
        } catch (const ConfigError&) {
            facts.baseURL.reset();
        }
    } catch (const std::system_error& error) {
        facts.unreadable = backup.string() + ": " + systemDescription(error);
    } catch (const ConfigError& error) {
        facts.unreadable = error.what();
    }
    return facts;
}

} // namespace meterly::config
