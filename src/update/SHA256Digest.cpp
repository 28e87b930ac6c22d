/*
 * Computes the SHA-256 of a file's contents as lowercase hex through OpenSSL's EVP interface, and
 * normalises a digest text to that same form so the two compare directly. ofFile opens the path
 * and passes its descriptor to ofDescriptor. ofDescriptor rewinds before reading, so a descriptor
 * that was just written through is hashed from its start. Read failures throw std::system_error
 * with errno.
 */
#include "update/SHA256Digest.hpp"

#include "core/FileDescriptor.hpp"
#include "core/RetryOnInterrupt.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace meterly::update {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

std::string SHA256Digest::ofFile(const std::filesystem::path& file) {
    core::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail("cannot open " + file.string());
    }
    return ofDescriptor(fd.get());
}

std::string SHA256Digest::ofDescriptor(int fd) {
    // Rewinding to offset 0 makes the digest cover the whole file, whatever the descriptor's
    // position.
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        fail("cannot read the file");
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    std::vector<unsigned char> buffer(readSize);
    for (;;) {
        const ssize_t n =
            core::retryOnInterrupt([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (n < 0) {
            fail("cannot read the file");
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // For SHA-256, length comes back as 32, which gives 64 hex characters.
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so the byte 0x3a becomes "3a".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

std::string SHA256Digest::normalised(std::string_view text) {
    // Any text that is not exactly 64 characters long, the empty text included, yields empty,
    // which downloadNow refuses.
    if (text.size() != 64) {
        return {};
    }
    std::string lower;
    lower.reserve(64);
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            lower.push_back(c);
        } else if (c >= 'a' && c <= 'f') {
            lower.push_back(c);
        } else if (c >= 'A' && c <= 'F') {
            // Upper case is folded, so "AB…" and "ab…" both match ofDescriptor's lowercase output.
            lower.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            return {};
        }
    }
    return lower;
}

} // namespace meterly::update
