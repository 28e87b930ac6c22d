#pragma once

#include "config/JSONValue.hpp"

#include <string>

namespace meterly::config {

// Renders a value in one fixed layout: two spaces of indentation per level, one member or
// element per line, ": " after keys, "[]" and "{}" for empty containers, and a final line feed.
struct JSONWriter {
    static std::string string(const JSONValue& value);

private:
    // `Out` is the growing string, or a counter that measures it first, so that the text of a
    // large document is made in one allocation of the right size.
    template <class Out>
    static void write(const JSONValue& value, int indent, Out& out);
    template <class Out>
    static void writeString(const std::string& text, Out& out);
};

} // namespace meterly::config
