/*
 * Runs a thread that keeps rewriting one settings file the way an uncoordinated program would, so
 * a test can check whether something else racing on the same file drops its keys. The constructor
 * starts the thread at once. Each pass reads the file, adds the next numbered key and writes the
 * whole text back, then sleeps a few milliseconds. stop() must come before written() and
 * lostKeys() give final numbers, and the destructor calls it as well. If a read ever finds
 * something other than a JSON object, the loop ends with broken_ set.
 */
#include "support/ConcurrentWriter.hpp"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <unistd.h>

namespace meterly::testing {

namespace {

// A missing file gives an empty string. That fails to parse, so run() treats it as a broken file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

bool writeAll(int fd, const char* data, std::size_t size) {
    // A short write counts as failure. Callers ignore the result, because a dropped write only
    // means a key that was never counted as written is lost.
    return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

} // namespace

ConcurrentWriter::ConcurrentWriter(std::filesystem::path path, Mode mode)
    : path_(std::move(path)), mode_(mode) {
    // thread_ is the last field declared, so path_ and mode_ are already set when run() starts
    // reading them.
    thread_ = std::thread([this] { run(); });
}

ConcurrentWriter::~ConcurrentWriter() {
    stop();
}

void ConcurrentWriter::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

int ConcurrentWriter::lostKeys() const {
    // With allow_exceptions false, text that does not parse gives a discarded value rather than
    // throwing. In that case every key written counts as lost.
    auto root = nlohmann::ordered_json::parse(readFile(path_), nullptr, false);
    int lost = 0;
    for (int key = 0; key < written_; ++key) {
        lost += root.is_object() && root.contains("w" + std::to_string(key)) ? 0 : 1;
    }
    return lost;
}

void ConcurrentWriter::run() {
    // The fixed seed gives the same sleep pattern on every run of the test.
    std::minstd_rand random(7);
    while (!stopping_) {
        auto root = nlohmann::ordered_json::parse(readFile(path_), nullptr, false);
        if (!root.is_object()) {
            broken_ = true;
            return;
        }
        // Keys are numbered by written_, so they run w0, w1, ... without gaps. written_ goes up
        // only after the write, so lostKeys() checks only keys that were actually sent.
        const int key = written_;
        root["w" + std::to_string(key)] = key;
        write(root.dump(2) + "\n");
        ++written_;
        // Each pause lasts between 2000 and 4999 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 3000));
    }
}

void ConcurrentWriter::write(const std::string& text) const {
    if (mode_ == Mode::inPlace) {
        // There is no O_CREAT, so when the file is briefly missing this pass writes nothing.
        int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // In two steps, as a writer of a large file does.
        const std::size_t half = text.size() / 2;
        writeAll(fd, text.data(), half);
        std::this_thread::yield();
        writeAll(fd, text.data() + half, text.size() - half);
        ::close(fd);
    } else {
        // The new text goes to a file beside the target and is renamed over it. Rename errors are
        // ignored, so that pass is simply lost.
        const auto temporary = std::filesystem::path(path_.string() + ".writer");
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
        std::error_code ignored;
        std::filesystem::rename(temporary, path_, ignored);
    }
}

} // namespace meterly::testing
