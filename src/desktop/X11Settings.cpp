/*
 * Parses the XSETTINGS property format by hand to find one integer setting, and reads GTK's window
 * scale through it. Reader walks a byte span with a cursor, reads numbers in the list's byte
 * order, and refuses any read that would run past the end. integer() steps over each setting's
 * header, name and value in turn. windowScalingFactor() fetches the property from the window that
 * owns the settings selection and hands its bytes to integer().
 */
#include "desktop/X11Settings.hpp"

#include "desktop/X11Properties.hpp"

#include <string>

namespace meterly::ui {
namespace {

// Reads the list's numbers in the byte order its first byte names, never past its end.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, bool bigEndian)
        : bytes_(bytes), bigEndian_(bigEndian) {}

    bool skip(std::size_t count) {
        // at_ never passes the size, so the subtraction cannot wrap, and a tail that is too short
        // fails the read instead.
        if (bytes_.size() - at_ < count) {
            return false;
        }
        at_ += count;
        return true;
    }
    std::optional<std::uint32_t> number(std::size_t size) {
        if (bytes_.size() - at_ < size) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // Little-endian bytes 02 00 00 00 read with size 4 take index 3 first and end as 2.
            const std::uint32_t byte = bytes_[at_ + (bigEndian_ ? i : size - 1 - i)];
            value = (value << 8) | byte;
        }
        at_ += size;
        return value;
    }
    std::optional<std::string_view> text(std::size_t size) {
        if (bytes_.size() - at_ < size) {
            return std::nullopt;
        }
        const std::string_view value(reinterpret_cast<const char*>(bytes_.data() + at_), size);
        at_ += size;
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool bigEndian_;
    std::size_t at_ = 0;
};

constexpr std::size_t padded(std::size_t size) {
    // Fields are padded to four bytes: a 23-byte name such as Gdk/WindowScalingFactor takes 24.
    return (size + 3) / 4 * 4;
}

} // namespace

std::optional<std::int32_t> X11Settings::integer(std::span<const std::uint8_t> settings,
                                                 std::string_view name) {
    if (settings.empty()) {
        return std::nullopt;
    }
    // A first byte of 1 means the most significant byte comes first, as XSETTINGS defines it.
    Reader reader(settings, settings[0] == 1);
    // Byte order and padding, then the serial.
    if (!reader.skip(8)) {
        return std::nullopt;
    }
    const auto count = reader.number(4);
    if (!count) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = reader.number(1);
        const auto nameLength = reader.skip(1) ? reader.number(2) : std::nullopt;
        if (!type || !nameLength) {
            return std::nullopt;
        }
        const auto settingName = reader.text(*nameLength);
        // After the name and its padding comes the setting's last-change serial, which is skipped.
        if (!settingName || !reader.skip(padded(*nameLength) - *nameLength) || !reader.skip(4)) {
            return std::nullopt;
        }
        // Types 0, 1 and 2 are integer, string and colour. A string's bytes are padded too, and a
        // colour is four 16-bit values. An unknown type ends the parse, because its length cannot
        // be known.
        switch (*type) {
        case 0: {
            const auto value = reader.number(4);
            if (!value) {
                return std::nullopt;
            }
            // The first integer with that name wins; a string or colour with that name is stepped
            // over.
            if (*settingName == name) {
                return static_cast<std::int32_t>(*value);
            }
            break;
        }
        case 1: {
            const auto length = reader.number(4);
            if (!length || !reader.skip(padded(*length))) {
                return std::nullopt;
            }
            break;
        }
        case 2:
            if (!reader.skip(8)) {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

int X11Settings::windowScalingFactor() {
    xcb_connection_t* connection = X11Properties::connection();
    if (connection == nullptr) {
        return 1;
    }
    const xcb_window_t owner =
        X11Properties::selectionOwner(connection, X11Properties::atom(connection, "_XSETTINGS_S0"));
    if (owner == XCB_WINDOW_NONE) {
        return 1;
    }
    // Reads at most 64 KiB of the property.
    const auto settings = X11Properties::bytes(
        connection, owner, X11Properties::atom(connection, "_XSETTINGS_SETTINGS"), 1 << 16);
    const auto scale = integer(settings, "Gdk/WindowScalingFactor");
    // A scale outside 1 to 8, or a missing one, is taken as 1.
    return scale && *scale >= 1 && *scale <= 8 ? static_cast<int>(*scale) : 1;
}

} // namespace meterly::ui
