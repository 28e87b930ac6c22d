/*
 * Builds the user-facing sentence for each kind of settings-file or installer error and keeps it
 * together with the facts it came from. Each named factory fills only the fields its kind needs
 * and leaves the others empty or zero. It hands them to the private constructor, which composes
 * the sentence once through sentence(). what() and userMessage() then return that stored text, and
 * equality compares the facts rather than the text.
 */
#include "config/ConfigError.hpp"

#include <utility>

namespace meterly::config {

namespace {

std::string sentence(ConfigError::Kind kind, const std::string& path, const std::string& reason,
                     const std::string& existing, std::uint16_t port, int seconds) {
    using Kind = ConfigError::Kind;
    switch (kind) {
    case Kind::malformedJSON:
        return path + " is not valid JSON (" + reason +
               "). Refusing to touch it \u2014 fix or move the file, then re-run.";
    case Kind::rootIsNotAnObject:
        return path + " does not contain a JSON object at its root. Refusing to touch it.";
    case Kind::envIsNotAnObject:
        return path + " has an 'env' key that is not a JSON object. Refusing to touch it.";
    case Kind::baseURLIsNotAString:
        return path +
               " has an 'env.ANTHROPIC_BASE_URL' that is not a string. Refusing to touch it.";
    case Kind::conflictingBaseURL:
        return path + " already sets ANTHROPIC_BASE_URL to " + existing +
               ". Re-run with --force to replace it (the current value is kept in the backup).";
    case Kind::verificationFailed:
        return "Post-write verification of " + path + " failed (" + reason +
               "). The original file was restored.";
    case Kind::backupMissing:
        return "No backup found at " + path + ".";
    case Kind::proxyUnreachable:
        return "The Meterly proxy did not answer on 127.0.0.1:" + std::to_string(port) +
               " within " + std::to_string(seconds) +
               "s. The background agent has been removed and your ~/.claude/settings.json was "
               "NOT modified, so Claude Code is unaffected.";
    case Kind::io:
        return "I/O error on " + path + ": " + reason;
    case Kind::fileBusy:
        return "Another program kept changing " + path +
               " while Meterly was editing it, so Meterly left the file as that program wrote "
               "it. Try again in a moment.";
    case Kind::fileEmptied:
        return path +
               " held settings a moment ago and is empty now: another program is writing it, so "
               "Meterly left it alone. Try again once that program is done; if the file is meant "
               "to be empty, try again now.";
    // For cannotKeep the reason field holds what cannot be kept and existing holds the fix, so the
    // sentence reads "<path> holds <what>, which Meterly cannot keep … — <fix>, then try again."
    case Kind::cannotKeep:
        return path + " holds " + reason +
               ", which Meterly cannot keep when it rewrites the file, so it leaves the file "
               "alone \u2014 " +
               existing + ", then try again.";
    }
    // Reached only for a Kind value outside the listed enumerators; the description is then empty.
    return {};
}

} // namespace

// description_ is declared last, so it is initialised after every other member; sentence() must
// read the members, because the parameters have already been moved from by then.
ConfigError::ConfigError(Kind kind, std::string path, std::string reason, std::string existing,
                         std::uint16_t port, int seconds)
    : kind_(kind), path_(std::move(path)), reason_(std::move(reason)),
      existing_(std::move(existing)), port_(port), seconds_(seconds),
      description_(sentence(kind_, path_, reason_, existing_, port_, seconds_)) {}

ConfigError ConfigError::malformedJSON(std::string path, std::string reason) {
    return {Kind::malformedJSON, std::move(path), std::move(reason), {}, 0, 0};
}

ConfigError ConfigError::rootIsNotAnObject(std::string path) {
    return {Kind::rootIsNotAnObject, std::move(path), {}, {}, 0, 0};
}

ConfigError ConfigError::envIsNotAnObject(std::string path) {
    return {Kind::envIsNotAnObject, std::move(path), {}, {}, 0, 0};
}

ConfigError ConfigError::baseURLIsNotAString(std::string path) {
    return {Kind::baseURLIsNotAString, std::move(path), {}, {}, 0, 0};
}

ConfigError ConfigError::conflictingBaseURL(std::string path, std::string existing) {
    return {Kind::conflictingBaseURL, std::move(path), {}, std::move(existing), 0, 0};
}

ConfigError ConfigError::verificationFailed(std::string path, std::string reason) {
    return {Kind::verificationFailed, std::move(path), std::move(reason), {}, 0, 0};
}

ConfigError ConfigError::backupMissing(std::string path) {
    return {Kind::backupMissing, std::move(path), {}, {}, 0, 0};
}

// The one kind with no file: path stays empty, and the port and seconds are its only facts.
ConfigError ConfigError::proxyUnreachable(std::uint16_t port, int seconds) {
    return {Kind::proxyUnreachable, {}, {}, {}, port, seconds};
}

ConfigError ConfigError::io(std::string path, std::string reason) {
    return {Kind::io, std::move(path), std::move(reason), {}, 0, 0};
}

ConfigError ConfigError::fileBusy(std::string path) {
    return {Kind::fileBusy, std::move(path), {}, {}, 0, 0};
}

ConfigError ConfigError::fileEmptied(std::string path) {
    return {Kind::fileEmptied, std::move(path), {}, {}, 0, 0};
}

// what is stored in the reason slot and fix in the existing slot; sentence() and the
// reason()/existing() accessors read them back from there.
ConfigError ConfigError::cannotKeep(std::string path, std::string what, std::string fix) {
    return {Kind::cannotKeep, std::move(path), std::move(what), std::move(fix), 0, 0};
}

// description_ is left out because it follows entirely from the compared fields.
bool ConfigError::operator==(const ConfigError& other) const {
    return kind_ == other.kind_ && path_ == other.path_ && reason_ == other.reason_ &&
           existing_ == other.existing_ && port_ == other.port_ && seconds_ == other.seconds_;
}

} // namespace meterly::config
