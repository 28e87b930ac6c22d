#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace meterly::update {

// What a killed install or download leaves behind: staging folders and partial files, known by
// their names. One still in use is held under an advisory lock (flock) by the process that
// works in it, which the kernel lets go when that process ends, however it ends.
class Leftovers {
public:
    Leftovers() = delete;

    // Marks the file or folder open in `fd` as in use for as long as it stays open; false when
    // another process holds it.
    static bool claim(int fd);

    // Removes every entry directly in `folder` whose name `matches` and that nobody holds; how
    // many it removed. Errors are passed over: what cannot be removed now is tried next time.
    static std::size_t remove(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view)>& matches);
};

} // namespace meterly::update
