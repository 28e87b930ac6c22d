/*
 * Checks JSONParser::parse. It covers the exact message and byte offset of each rejection, the
 * kind and detail the parser gives faults that other readers tolerate, and the 1000-level depth
 * limit. It also covers what the grammar accepts, how strings decode, and that member order and
 * number text are kept. Several tests write the parsed value with JSONWriter::string and parse it
 * again, so parser, copy, equality and writer must agree.
 */
#include "config/JSONParser.hpp"

#include "config/JSONWriter.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>
#include <string>

namespace meterly::config {
namespace {

// For example, nested(2, "1") is "[[1]]".
std::string nested(int arrays, const std::string& inner) {
    return std::string(static_cast<std::size_t>(arrays), '[') + inner +
           std::string(static_cast<std::size_t>(arrays), ']');
}

TEST(JSONParserTest, RejectsWithTheMessageAndOffset) {
    struct Case {
        std::string text;
        std::string message;
        std::size_t offset;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"", "unexpected end of input", 0},
        {" \t\r\n", "unexpected end of input", 4},
        {bom, "unexpected end of input", 3},
        {bom + "{,}", "expected a quoted object key", 4},
        {"{} x", "unexpected trailing content after the top-level JSON value", 3},
        {"1 2", "unexpected trailing content after the top-level JSON value", 2},
        {"{\"a\":1,}", "expected a quoted object key", 7},
        {"{'a':1}", "expected a quoted object key", 1},
        {"{\"a\" 1}", "expected ':' after object key 'a'", 5},
        {"{\"a\":1,\"a\":1}", "duplicate object key 'a'", 10},
        {"{\"a\\u0062\":1,\"ab\":2}", "duplicate object key 'ab'", 17},
        {"{\"a\":1", "unterminated object", 6},
        {"{\"a\":1 ]", "expected ',' or '}' in object", 7},
        {"{\"a\":", "unexpected end of input", 5},
        {"{\"a\"", "expected ':' after object key 'a'", 4},
        {"{", "expected a quoted object key", 1},
        {"[1,]", "expected a JSON value", 3},
        {"[1", "unterminated array", 2},
        {"[1 }", "expected ',' or ']' in array", 3},
        {"[", "unexpected end of input", 1},
        {"\"abc", "unterminated string", 4},
        {"\"a\tb\"", "unescaped control character in string", 2},
        {"\"a\\", "unterminated escape sequence", 3},
        {"\"\\x\"", "unknown escape sequence", 3},
        {"\"\\u12\"", "truncated \\u escape", 3},
        {"\"\\u12g4\"", "non-hex digit in \\u escape", 5},
        {"\"\\uDC00\"", "lone low surrogate in \\u escape", 7},
        {"\"\\uD83D\"", "lone high surrogate in \\u escape", 7},
        {"\"\\uD83Dx\\uDE00\"", "lone high surrogate in \\u escape", 7},
        {"\"\\uD83D\\n\"", "lone high surrogate in \\u escape", 7},
        {"\"\\uD83D\\u0041\"", "invalid low surrogate in \\u escape", 13},
        {"\"\\uD83D\\u00\"", "truncated \\u escape", 9},
        {"nul", "expected literal 'null'", 0},
        {"[tru]", "expected literal 'true'", 1},
        {"fals", "expected literal 'false'", 0},
        {"NaN", "expected a JSON value", 0},
        {"// c\n{}", "expected a JSON value", 0},
        {"+1", "expected a JSON value", 0},
        {".5", "expected a JSON value", 0},
        {"-", "expected a JSON value", 1},
        {"-x", "expected a JSON value", 1},
        {"01", "number has a leading zero", 2},
        {"-012", "number has a leading zero", 4},
        {"5.", "expected digits after '.'", 2},
        {"5.e3", "expected digits after '.'", 2},
        {"1e", "expected digits in exponent", 2},
        {"1E+", "expected digits in exponent", 3},
        {"truex", "unexpected trailing content after the top-level JSON value", 4},
        // 1001 arrays around a number: the number is the value at depth 1001.
        {nested(1001, "1"), "JSON nested deeper than 1000 levels", 1001},
        // 1002 arrays: the innermost opening bracket is at depth 1001.
        {nested(1002, ""), "JSON nested deeper than 1000 levels", 1001},
        // Keys do not count as values; object members do.
        {std::string(1001, '[') + "{\"k\":1}", "JSON nested deeper than 1000 levels", 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The whole error, message and offset, must match.
        EXPECT_THROW_EQ(JSONParser::parse(c.text), JSONParseError(c.message, c.offset));
    }
}

// Only the duplicate-key and surrogate faults get their own kinds. The detail is the key, or the
// offending escape as written with its letter case. A truncated escape is plain syntax with an
// empty detail.
TEST(JSONParserTest, FaultsOtherReadersTakeSayWhatTheyAre) {
    struct Case {
        std::string text;
        JSONParseError::Kind kind;
        std::string detail;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", JSONParseError::Kind::duplicateKey, "a"},
        {R"({"k":"\ud83d"})", JSONParseError::Kind::loneSurrogate, R"(\ud83d)"},
        {R"({"k":"x\uDE00"})", JSONParseError::Kind::loneSurrogate, R"(\uDE00)"},
        {R"({"k":"\ud83d\u0041"})", JSONParseError::Kind::loneSurrogate, R"(\ud83d)"},
        {R"({"k":"\u12"})", JSONParseError::Kind::syntax, ""},
    };
    for (const auto& c : cases) {
        const auto error =
            meterly::testing::thrown<JSONParseError>([&] { JSONParser::parse(c.text); });
        ASSERT_TRUE(error) << "parsed: " << c.text;
        EXPECT_EQ(error->kind(), c.kind) << c.text;
        EXPECT_EQ(error->detail(), c.detail) << c.text;
    }
}

TEST(JSONParserTest, TheDeepestDocumentRoundTrips) {
    // The number at depth 1000: parsed, compared, copied, written and destroyed, each a level at
    // a time.
    const std::string deep = std::string(998, '[') + "{\"k\":[1]}" + std::string(998, ']');
    const JSONValue value = JSONParser::parse(deep);
    const JSONValue copy = value;
    EXPECT_EQ(copy, value);
    EXPECT_EQ(JSONParser::parse(JSONWriter::string(copy)), value);
}

TEST(JSONParserTest, DescriptionNamesTheByte) {
    // what() appends " (at byte N)" to the message.
    EXPECT_THROW_MSG(JSONParser::parse(""), JSONParseError, "unexpected end of input (at byte 0)");
}

TEST(JSONParserTest, AcceptsTheEdgesOfTheGrammar) {
    // The top-level value is depth 0. So nested(1000, "1") and nested(1001, "") both stay within
    // the limit of 1000, and the 1001-array case fails. The byte 0x7F may stand raw in a string;
    // only bytes below 0x20 need escaping.
    const std::string accepted[] = {
        "0",
        "-0",
        "0.5",
        "10",
        "-1.25e-7",
        "1E+05",
        "123456789012345678901234567890",
        "\"\"",
        "[]",
        "{}",
        " \r\n\t{ } ",
        nested(1000, "1"),
        nested(1001, ""),
        std::string(1000, '[') + "{}" + std::string(1000, ']'),
        "\xEF\xBB\xBF{\"a\":true}",
        "\"\x7F\"",
        "\"caf\xC3\xA9\"",
    };
    for (const auto& text : accepted) {
        EXPECT_NO_THROW(JSONParser::parse(text)) << text;
    }
}

TEST(JSONParserTest, DecodesStringsAndEscapes) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        // An ill-formed byte in the source becomes U+FFFD.
        {"\"a\xFF"
         "b\"",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) {
        auto value = JSONParser::parse(c.text);
        ASSERT_NE(value.stringValue(), nullptr) << c.text;
        EXPECT_EQ(*value.stringValue(), c.decoded) << c.text;
    }
}

TEST(JSONParserTest, KeepsMemberOrderAndNumberTexts) {
    // Number texts are kept verbatim, so 1.50, 1E+05, -0 and a 30-digit integer survive both parse
    // and write.
    auto value = JSONParser::parse(
        R"({"z":1.50,"a":[1E+05,-0],"m":{"big":123456789012345678901234567890,"e":1e3}})");
    ASSERT_NE(value.objectValue(), nullptr);
    const auto& root = *value.objectValue();
    EXPECT_EQ(root.keys(), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(*root.get("z")->numberText(), "1.50");
    EXPECT_EQ(*root.get("a")->arrayValue()->at(0).numberText(), "1E+05");
    EXPECT_EQ(*root.get("a")->arrayValue()->at(1).numberText(), "-0");
    // The writer indents by two spaces, puts ": " after keys and ends with a newline.
    EXPECT_EQ(JSONWriter::string(value), "{\n"
                                         "  \"z\": 1.50,\n"
                                         "  \"a\": [\n"
                                         "    1E+05,\n"
                                         "    -0\n"
                                         "  ],\n"
                                         "  \"m\": {\n"
                                         "    \"big\": 123456789012345678901234567890,\n"
                                         "    \"e\": 1e3\n"
                                         "  }\n"
                                         "}\n");
    // Equality compares number text and member order, so 1 differs from 1.0 and reordered objects
    // differ.
    EXPECT_NE(JSONParser::parse("1"), JSONParser::parse("1.0"));
    EXPECT_NE(JSONParser::parse(R"({"a":1,"b":2})"), JSONParser::parse(R"({"b":2,"a":1})"));
}

TEST(JSONParserTest, LargeObjectsFindEveryKeyAndKeepTheirOrder) {
    // Objects past a few members are searched through an index: keys are still found after
    // members are added and removed, duplicates are still refused, and the order is the file's.
    std::string text = "{";
    for (int i = 0; i < 1000; ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    auto value = JSONParser::parse(text + "}");
    JSONObject object = *value.objectValue();
    ASSERT_EQ(object.count(), 1000U);
    for (int i = 0; i < 1000; i += 7) {
        EXPECT_EQ(*object.get("k" + std::to_string(i))->numberText(), std::to_string(i));
    }
    for (int i = 0; i < 1000; i += 2) {
        // Removing the even keys leaves 500 members. Setting the absent k0 then appends it at the
        // end, which makes 501 with k0 last.
        object.removeValue("k" + std::to_string(i));
    }
    object.set("k0", JSONValue::null());
    EXPECT_EQ(object.count(), 501U);
    EXPECT_EQ(object.keys().front(), "k1");
    EXPECT_EQ(object.keys().back(), "k0");
    EXPECT_TRUE(object.contains("k999"));
    EXPECT_FALSE(object.contains("k998"));
    EXPECT_EQ(*object.get("k501")->numberText(), "501");
    JSONObject copy = object;
    // The copy is independent: setting k1 on it leaves the original's k1 at 1, though both keep
    // the same key order.
    copy.set("k1", JSONValue::boolean(true));
    EXPECT_EQ(*object.get("k1")->numberText(), "1");
    EXPECT_EQ(copy.keys(), object.keys());

    const auto duplicate =
        meterly::testing::thrown<JSONParseError>([&] { JSONParser::parse(text + ",\"k500\":1}"); });
    ASSERT_TRUE(duplicate) << "a duplicate key in a large object was taken";
    EXPECT_EQ(duplicate->message(), "duplicate object key 'k500'");
    // Brackets, commas and quotes inside strings do not confuse the parse of what follows.
    auto tricky = JSONParser::parse(R"([",]", "\"]", {"k,}": [1, "}"]}, [], {}])");
    EXPECT_EQ(tricky.arrayValue()->size(), 5U);
}

} // namespace
} // namespace meterly::config
