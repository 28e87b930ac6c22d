#pragma once

#include "history/TranscriptLineParser.hpp"
#include "history/UsageEntry.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace meterly::history {

// What one read of a transcript file found.
struct FileReadResult {
    // Entries of this read, in line order.
    std::vector<UsageEntry> entries;
    // Non-empty lines that gave no entry.
    std::int64_t skippedLines = 0;
    // Lines dropped for being longer than the cursor keeps in memory, each counted once.
    std::int64_t oversizedLines = 0;
    // Bytes consumed by this read (after a reset, counted from 0).
    std::int64_t bytesRead = 0;
    // The file was started again from its first byte.
    bool didReset = false;
    // The file is gone (or is no longer a regular file); nothing was read.
    bool vanished = false;

    friend bool operator==(const FileReadResult&, const FileReadResult&) = default;
};

// Which file a path named when it was last read: a file deleted and created anew under the same
// name is a different file even when it gets the same inode number on another device.
struct FileIdentifier {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileIdentifier&, const FileIdentifier&) = default;
};

// Memory for the bytes of reads: the unfinished line at the front, room for the next chunk
// behind it, and always the decoder's padding past that, so that complete lines are decoded
// where they lie. It is mapped memory of its own: growing it for a long line moves pages
// instead of copying bytes, and release() gives all of it back to the system instead of
// leaving it in the allocator's pools. One buffer may serve many reads, one at a time.
class ReadBuffer {
public:
    ReadBuffer() = default;
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    char* data() { return bytes_; }
    std::size_t capacity() const { return capacity_; }

    // Makes room for `length` more bytes (and the padding) behind the first `used` ones,
    // keeping those. It grows in large steps, but past `most` bytes only as far as needed.
    // False when memory is short.
    bool reserve(std::size_t used, std::size_t length, std::size_t most);

    void release();

private:
    char* bytes_ = nullptr;
    std::size_t capacity_ = 0;
};

// Reads one transcript file incrementally: every read takes only the complete lines appended
// since the last one, and starts the file again when it shrank, was replaced, or was rewritten
// in place (a few bytes at its start and just before the cursor, kept from the last read, no
// longer match). The bytes of an
// unfinished last line are left for the next read. A line longer than `maxLineBytes` is dropped
// as it streams past instead of filling memory.
//
// A cursor is used by one thread at a time.
class TranscriptFileCursor {
public:
    static constexpr std::size_t kChunkSize = 262'144;
    static constexpr std::size_t kMaxLineBytes = 8'388'608;

    TranscriptFileCursor(std::filesystem::path url, std::string projectID,
                         std::size_t chunkSize = kChunkSize,
                         std::size_t maxLineBytes = kMaxLineBytes);

    // Reads what is new. Never throws: failures are folded into the result. A file that no
    // longer exists, or is no longer a regular file, is reported as vanished; any other failure
    // to open or inspect it reads nothing and leaves the cursor as it was.
    FileReadResult read(TranscriptLineParser& parser);

    // The same, with memory that outlives the read, so that many reads in a row reuse it.
    FileReadResult read(TranscriptLineParser& parser, ReadBuffer& buffer);

    const std::filesystem::path& url() const { return url_; }
    const std::string& projectID() const { return projectID_; }
    std::uint64_t offset() const { return offset_; }
    const std::optional<FileIdentifier>& fileIdentifier() const { return fileIdentifier_; }

private:
    // Bytes kept from the file as it was read, to tell a file that grew from one rewritten.
    static constexpr std::size_t kFingerprintBytes = 64;
    struct Fingerprint {
        std::string head; // the first bytes of the file
        std::string tail; // the bytes just before the cursor
        std::int64_t modifiedSeconds = 0;
        long modifiedNanoseconds = 0;
    };

    // The steps of a read: whether the file is as the last read left it; starting again from
    // the first byte when it is another file, shorter, or rewritten in place (true then); the
    // complete lines from the cursor on (returns the position up to which all was dealt with);
    // and what the next read compares against.
    bool unchangedSinceLastRead(const struct stat& status) const;
    bool startAgainIfReplaced(int fd, const struct stat& status);
    std::uint64_t readCompleteLines(int fd, TranscriptLineParser& parser, ReadBuffer& buffer,
                                    FileReadResult& result) const;
    void rememberPlace(int fd, const struct stat& status);
    void ingest(const char* line, std::size_t length, TranscriptLineParser& parser,
                FileReadResult& result) const;
    // The fingerprint of the first `offset` bytes of the open file; none when it cannot be read.
    static std::optional<Fingerprint> fingerprint(int fd, std::uint64_t offset);

    std::filesystem::path url_;
    std::string projectID_;
    std::uint64_t offset_ = 0;
    std::optional<FileIdentifier> fileIdentifier_;
    std::optional<Fingerprint> fingerprint_;
    std::size_t chunkSize_;
    std::size_t maxLineBytes_;
};

} // namespace meterly::history
