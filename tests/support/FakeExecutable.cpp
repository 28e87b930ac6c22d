/*
 * Writes a shell script under a given name, together with a state folder named after it plus
 * ".state". Everything the script answers comes from files in that folder, read anew on each run.
 * So answer(), answerWhileMissing() and watch() take effect from the next run without rewriting
 * the script. Each run appends one line to the calls file, which calls() and allCalls() read back
 * and clearCalls() empties.
 */
#include "support/FakeExecutable.hpp"

#include <fstream>
#include <stdexcept>

namespace meterly::testing {

namespace {

// Throws when the stream has failed after the write, so a missing folder or a full disk does not
// go unnoticed.
void writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Single-quoted for the shell.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace

FakeExecutable::FakeExecutable(const std::filesystem::path& folder, std::string_view name)
    : path_(folder / name), state_(folder / (std::string(name) + ".state")) {
    std::filesystem::create_directories(state_);
    // "$*" joins the arguments with blanks. The verb is the first argument not starting with "-":
    // for "--user stop x.service" it is "stop", so stop.status and stop.output apply. The first
    // line of the status file is used and then removed while more than one line remains, so the
    // last status repeats. A .missing file whose path does not exist overrides both the status and
    // the output.
    std::string script =
        "#!/bin/sh\n"
        "state=" +
        shellQuoted(state_.string()) +
        "\n"
        "line=\"$*\"\n"
        "if [ -f \"$state/watch\" ]; then\n"
        "  if [ -e \"$(cat \"$state/watch\")\" ]; then line=\"$line [present]\";\n"
        "  else line=\"$line [absent]\"; fi\n"
        "fi\n"
        "printf '%s\\n' \"$line\" >> \"$state/calls\"\n"
        "verb=\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in -*) ;; *) verb=$a; break ;; esac\n"
        "done\n"
        "status=0\n"
        "queue=\"$state/$verb.status\"\n"
        "if [ -n \"$verb\" ] && [ -f \"$queue\" ]; then\n"
        "  status=$(head -n 1 \"$queue\")\n"
        "  if [ \"$(wc -l < \"$queue\")\" -gt 1 ]; then\n"
        "    tail -n +2 \"$queue\" > \"$queue.next\" && mv \"$queue.next\" \"$queue\"\n"
        "  fi\n"
        "fi\n"
        "output=\"$state/$verb.output\"\n"
        "if [ -n \"$verb\" ] && [ -f \"$state/$verb.missing\" ] &&\n"
        "   [ ! -e \"$(cat \"$state/$verb.missing\")\" ]; then\n"
        "  status=$(cat \"$state/$verb.missing.status\")\n"
        "  output=\"$state/$verb.missing.output\"\n"
        "fi\n"
        "if [ -n \"$verb\" ] && [ -f \"$output\" ]; then\n"
        "  cat \"$output\"\n"
        "fi\n"
        "exit \"$status\"\n";
    writeFile(path_, script);
    // This replaces all permission bits with read, write and execute for the owner, which is
    // enough for the script to run.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    // The log starts empty, so calls() sees only runs made after construction.
    writeFile(state_ / "calls", "");
}

void FakeExecutable::answer(std::string_view verb, std::vector<int> statuses,
                            std::string_view output) {
    std::string queue;
    for (int status : statuses) {
        // For example, {1, 0} is written as "1\n0\n": the first run of the verb exits 1 and every
        // later run exits 0.
        queue += std::to_string(status) + "\n";
    }
    // Each call replaces both the queue and the output, discarding what was scripted before.
    writeFile(state_ / (std::string(verb) + ".status"), queue);
    writeFile(state_ / (std::string(verb) + ".output"), output);
}

void FakeExecutable::answerWhileMissing(const std::filesystem::path& path, std::string_view verb,
                                        int status, std::string_view output) {
    const std::string base = std::string(verb) + ".missing";
    // The script compares against this path on every run, so the override ends once something
    // appears there.
    writeFile(state_ / base, path.string());
    writeFile(state_ / (base + ".status"), std::to_string(status) + "\n");
    writeFile(state_ / (base + ".output"), output);
}

void FakeExecutable::watch(const std::filesystem::path& path) const {
    writeFile(state_ / "watch", path.string());
}

std::vector<std::string> FakeExecutable::calls() const {
    std::vector<std::string> lines;
    for (auto& line : allCalls()) {
        // This drops every logged line that begins with that query, whatever follows it.
        if (!line.starts_with("--user show --property=UnitPath --value")) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::vector<std::string> FakeExecutable::allCalls() const {
    std::ifstream in(state_ / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void FakeExecutable::clearCalls() const {
    // Truncating the shared log also affects allCalls().
    writeFile(state_ / "calls", "");
}

} // namespace meterly::testing
