/*
 * Reads a property-list file of bounded size, in binary or XML form only. It keeps every top-level
 * string entry of its root dictionary in a map that string() looks up. A file that is empty, too
 * large, unparsable or not a dictionary at its root yields nothing.
 */
#include "config/InfoPlist.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <plist/plist.h>
#include <system_error>
#include <vector>

namespace meterly::config {

namespace {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

} // namespace

std::optional<InfoPlist> InfoPlist::read(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > maxSize) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked again on the bytes actually read, since the file can grow or shrink between the size
    // query and the read.
    if (bytes.empty() || bytes.size() > maxSize) {
        return std::nullopt;
    }
    // Only the two forms a bundle uses: libplist's catch-all reader falls back to the OpenStep
    // parser, which reads past a buffer that does not end in NUL.
    const auto length = static_cast<std::uint32_t>(bytes.size());
    plist_t raw = nullptr;
    if (plist_is_binary(bytes.data(), length) != 0) {
        plist_from_bin(bytes.data(), length, &raw);
    } else {
        plist_from_xml(bytes.data(), length, &raw);
    }
    // Owning the tree from here frees it on every return below; a failed parse leaves raw null,
    // which the next check turns into nothing.
    PlistPtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return std::nullopt;
    }
    InfoPlist result;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root.get(), &iterator);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(root.get(), iterator, &key, &item);
        if (key == nullptr) {
            break;
        }
        std::string name(key);
        // libplist hands back keys and string values as allocated copies, so each is copied into a
        // std::string and released with std::free; entries whose value is not a string are
        // skipped.
        std::free(key);
        if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(item, &value);
            if (value != nullptr) {
                result.strings_.emplace(std::move(name), value);
                std::free(value);
            }
        }
    }
    std::free(iterator);
    return result;
}

// Gives nothing both for a key that is absent and for one whose value was not a string, since only
// string entries were kept.
std::optional<std::string> InfoPlist::string(const std::string& key) const {
    auto it = strings_.find(key);
    if (it == strings_.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace meterly::config
