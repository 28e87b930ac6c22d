/*
 * Renders a JSONValue tree as indented text in two passes over the same templates. The first pass
 * writes into a Measure that only totals sizes; the second writes into a string reserved to that
 * total plus the final line feed. write() recurses once per container level, padding each line by
 * two spaces per level. It hands keys and string values to writeString, which escapes quotes,
 * backslashes and bytes below 0x20.
 */
#include "config/JSONWriter.hpp"

#include <cstdint>

namespace meterly::config {

namespace {

// Counts what a string would receive.
struct Measure {
    // Offers just the string members that write and writeString call, so the templates compile
    // with either output.
    std::size_t size = 0;
    void append(std::string_view text) { size += text.size(); }
    void append(std::size_t count, char) { size += count; }
    void push_back(char) { ++size; }
};

} // namespace

// For example, an object whose key a holds [1] becomes five lines: "{", then two spaces and "a":
// [, then four spaces and 1, then two spaces and ], then "}", followed by a line feed.
std::string JSONWriter::string(const JSONValue& value) {
    Measure measure;
    write(value, 0, measure);
    std::string out;
    out.reserve(measure.size + 1);
    write(value, 0, out);
    out.push_back('\n');
    return out;
}

template <class Out>
void JSONWriter::write(const JSONValue& value, int indent, Out& out) {
    // Writes 2 × level spaces, where level is the nesting depth of the item on that line.
    const auto pad = [&out](int level) { out.append(static_cast<std::size_t>(2 * level), ' '); };
    switch (value.kind()) {
    case JSONValue::Kind::null:
        out.append("null");
        return;
    case JSONValue::Kind::boolean:
        out.append(*value.boolValue() ? "true" : "false");
        return;
    case JSONValue::Kind::number:
        // Numbers are written from their kept text, so each number keeps the form it was read in.
        out.append(*value.numberText());
        return;
    case JSONValue::Kind::string:
        writeString(*value.stringValue(), out);
        return;
    case JSONValue::Kind::array: {
        const auto& elements = *value.arrayValue();
        if (elements.empty()) {
            out.append("[]");
            return;
        }
        out.append("[\n");
        for (std::size_t i = 0; i < elements.size(); ++i) {
            pad(indent + 1);
            write(elements[i], indent + 1, out);
            // Every element but the last is followed by a comma.
            out.append(i + 1 < elements.size() ? ",\n" : "\n");
        }
        pad(indent);
        out.push_back(']');
        return;
    }
    case JSONValue::Kind::object: {
        const auto& members = value.objectValue()->pairs();
        if (members.empty()) {
            out.append("{}");
            return;
        }
        out.append("{\n");
        for (std::size_t i = 0; i < members.size(); ++i) {
            pad(indent + 1);
            writeString(members[i].first, out);
            out.append(": ");
            write(members[i].second, indent + 1, out);
            out.append(i + 1 < members.size() ? ",\n" : "\n");
        }
        pad(indent);
        out.push_back('}');
        return;
    }
    }
}

template <class Out>
void JSONWriter::writeString(const std::string& text, Out& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0x0F]);
            } else {
                // Bytes of characters outside ASCII pass unchanged, as does the slash.
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

} // namespace meterly::config
