/*
 * Turns one transcript line into a UsageEntry in stages. mayBeAssistantLine first rejects lines
 * that cannot hold the assistant type. Then simdjson's DOM parser builds a tree, and the decode
 * functions copy the listed keys into the Record, Message and Usage shapes. Last, decodeRecordLine
 * checks those shapes and picks the line. The string views in the shapes point into the parser's
 * tree, so they hold only until the next parse; the entry copies them into owned strings first.
 */
#include "history/TranscriptLineParser.hpp"

#include "core/AsciiText.hpp"
#include "core/UTF8.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <simdjson.h>

namespace meterly::history {

// parsePadded lets the parser read its line in place, which simdjson allows only when this many
// bytes past the end are readable; the assertion ties the promised padding to the library's need.
static_assert(TranscriptLineParser::kPadding >= simdjson::SIMDJSON_PADDING);

namespace {

namespace dom = simdjson::dom;

// A decoder that has parsed a line longer than this is replaced afterwards, so that one huge
// line does not keep many times its size allocated for the rest of the run.
constexpr std::size_t kRetainedCapacity = 256 << 10;

// The type filter and the prefilter both use this word; the prefilter relies on its length to look
// for a 't' eight bytes after an 'a'.
constexpr std::string_view kAssistant = "assistant";
// A message with this model is dropped even when it carries usage.
constexpr std::string_view kSynthetic = "<synthetic>";

// How a listed key holds its value: absent (missing or null), present, or of the wrong type.
enum class Outcome { absent, present, wrongType };

// Each read helper clears its field on null and leaves it unchanged on a wrong type, so a later
// null key for the same field undoes an earlier value.
Outcome readString(dom::element value, std::optional<std::string_view>& out) {
    if (value.is_null()) {
        out.reset();
        return Outcome::absent;
    }
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return Outcome::wrongType;
    }
    out = text;
    return Outcome::present;
}

Outcome readBool(dom::element value, std::optional<bool>& out) {
    if (value.is_null()) {
        out.reset();
        return Outcome::absent;
    }
    bool flag = false;
    if (value.get_bool().get(flag) != simdjson::SUCCESS) {
        return Outcome::wrongType;
    }
    out = flag;
    return Outcome::present;
}

// The object still points into the parser's tree; it is decoded only after the walk over its
// parent ends.
Outcome readObject(dom::element value, std::optional<dom::object>& out) {
    if (value.is_null()) {
        out.reset();
        return Outcome::absent;
    }
    dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return Outcome::wrongType;
    }
    out = object;
    return Outcome::present;
}

// A JSON integer within the signed 64-bit range; a fraction, an exponent or a larger number is
// the wrong type.
Outcome readCount(dom::element value, std::optional<std::int64_t>& out) {
    if (value.is_null()) {
        out.reset();
        return Outcome::absent;
    }
    // simdjson types an integer above the signed range as UINT64 and any number with a fraction or
    // exponent as DOUBLE, so 1e3 is wrongType although its value is whole.
    if (value.type() != dom::element_type::INT64) {
        return Outcome::wrongType;
    }
    // The type test above means get_int64 cannot fail here.
    out = value.get_int64().value_unsafe();
    return Outcome::present;
}

// A key matches a field when it equals the field name after the snake-case conversion. Keys
// without underscores, by far the most common, are compared as they stand.
class KeyMatcher {
public:
    // Only keys with an underscore pay for a conversion; "input_tokens" is stored in converted_ as
    // "inputTokens", and key_ views it.
    explicit KeyMatcher(std::string_view key) {
        if (key.find('_') == std::string_view::npos) {
            key_ = key;
        } else {
            converted_ = TranscriptLineParser::convertFromSnakeCase(key);
            key_ = converted_;
        }
    }
    std::string_view key() const { return key_; }

private:
    // key_ may view this string, so a matcher is used only where it was built, as a local in each
    // decode loop.
    std::string converted_;
    std::string_view key_;
};

// Counts stay optional so that a missing, null or negative count can become zero through
// positive() at the end.
struct Usage {
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<std::int64_t> cacheCreationInputTokens;
    std::optional<std::int64_t> cacheReadInputTokens;
};

struct Message {
    std::optional<std::string_view> id;
    std::optional<std::string_view> model;
    std::optional<dom::object> usage;
};

// Only the top-level fields the checks need; a key not listed here is ignored, whatever type it
// holds.
struct Record {
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> sessionId;
    std::optional<std::string_view> cwd;
    std::optional<bool> isSidechain;
    std::optional<std::string_view> requestId;
    std::optional<dom::object> message;
};

// Each decode function fills its shape from one object and returns false when a listed key holds
// a value of another type. When two keys name one field, the later one counts.
bool decodeUsage(dom::object object, Usage& out) {
    // An unlisted key leaves outcome absent, so its value can be of any type without rejecting the
    // object.
    for (const auto field : object) {
        const KeyMatcher name(field.key);
        const std::string_view key = name.key();
        Outcome outcome = Outcome::absent;
        if (key == "inputTokens") {
            outcome = readCount(field.value, out.inputTokens);
        } else if (key == "outputTokens") {
            outcome = readCount(field.value, out.outputTokens);
        } else if (key == "cacheCreationInputTokens") {
            outcome = readCount(field.value, out.cacheCreationInputTokens);
        } else if (key == "cacheReadInputTokens") {
            outcome = readCount(field.value, out.cacheReadInputTokens);
        }
        if (outcome == Outcome::wrongType) {
            return false;
        }
    }
    return true;
}

bool decodeMessage(dom::object object, Message& out) {
    for (const auto field : object) {
        const KeyMatcher name(field.key);
        const std::string_view key = name.key();
        Outcome outcome = Outcome::absent;
        if (key == "id") {
            outcome = readString(field.value, out.id);
        } else if (key == "model") {
            outcome = readString(field.value, out.model);
        } else if (key == "usage") {
            outcome = readObject(field.value, out.usage);
        }
        if (outcome == Outcome::wrongType) {
            return false;
        }
    }
    return true;
}

bool decodeRecord(dom::object object, Record& out) {
    for (const auto field : object) {
        const KeyMatcher name(field.key);
        const std::string_view key = name.key();
        Outcome outcome = Outcome::absent;
        // Keys are compared after conversion, so "session_id" and "sessionId" both fill sessionId.
        if (key == "type") {
            outcome = readString(field.value, out.type);
        } else if (key == "timestamp") {
            outcome = readString(field.value, out.timestamp);
        } else if (key == "sessionId") {
            outcome = readString(field.value, out.sessionId);
        } else if (key == "cwd") {
            outcome = readString(field.value, out.cwd);
        } else if (key == "isSidechain") {
            outcome = readBool(field.value, out.isSidechain);
        } else if (key == "requestId") {
            outcome = readString(field.value, out.requestId);
        } else if (key == "message") {
            outcome = readObject(field.value, out.message);
        }
        if (outcome == Outcome::wrongType) {
            return false;
        }
    }
    return true;
}

// Copies a view out of the parser's tree, which the next line's parse reuses.
std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    return std::string(*text);
}

// Missing and negative counts both become zero; -5 input tokens count as 0.
std::int64_t positive(std::optional<std::int64_t> count) {
    return count && *count > 0 ? *count : 0;
}

// The word itself, or a \u escape of one of its letters, starts at `pos`.
bool candidateSpellsAssistant(std::string_view line, std::size_t pos) {
    // compare clamps the length at the line's end, so a candidate near the end simply fails to
    // match.
    if (line.compare(pos, kAssistant.size(), kAssistant) == 0) {
        return true;
    }
    if (pos + 6 > line.size() || line[pos] != '\\' || line[pos + 1] != 'u') {
        return false;
    }
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        if (!core::ascii::isHexDigit(line[i])) {
            return false;
        }
    }
    using core::ascii::hexDigitValue;
    const int code = hexDigitValue(line[pos + 2]) << 12 | hexDigitValue(line[pos + 3]) << 8 |
                     hexDigitValue(line[pos + 4]) << 4 | hexDigitValue(line[pos + 5]);
    // A code of 0x80 or more cannot be a letter of the word; without this test 0x161 would cast to
    // 0x61 and match.
    return code < 0x80 && kAssistant.find(static_cast<char>(code)) != std::string_view::npos;
}

} // namespace

// Hides the simdjson parser from the header; the parser owns the tree that every decoded view
// points into.
struct TranscriptLineParser::Decoder {
    dom::parser parser;
};

TranscriptLineParser::TranscriptLineParser() : decoder_(std::make_unique<Decoder>()) {}
TranscriptLineParser::~TranscriptLineParser() = default;
// A copy builds its own parser instead of sharing a tree, so the copy can run on another thread.
TranscriptLineParser::TranscriptLineParser(const TranscriptLineParser&)
    : decoder_(std::make_unique<Decoder>()) {}
// Assignment likewise gives the target a fresh parser; the date parsers keep their fixed settings
// from the member initializers.
TranscriptLineParser& TranscriptLineParser::operator=(const TranscriptLineParser& other) {
    if (this != &other) {
        decoder_ = std::make_unique<Decoder>();
    }
    return *this;
}
// A moved-from parser holds no decoder and must not parse until something is assigned to it.
TranscriptLineParser::TranscriptLineParser(TranscriptLineParser&&) noexcept = default;
TranscriptLineParser& TranscriptLineParser::operator=(TranscriptLineParser&&) noexcept = default;

std::string TranscriptLineParser::convertFromSnakeCase(std::string_view key) {
    // An empty key, or one made only of underscores, comes back unchanged.
    const std::size_t first = key.find_first_not_of('_');
    if (first == std::string_view::npos) {
        return std::string(key);
    }
    const std::size_t last = key.find_last_not_of('_');
    const std::string_view core = key.substr(first, last - first + 1);
    // A single word between the edge underscores needs no change, so "_ID_" keeps its case.
    if (core.find('_') == std::string_view::npos) {
        return std::string(key);
    }
    std::string result(key.substr(0, first));
    using core::ascii::lowered;
    using core::ascii::uppered;
    // For "__Cache__read_" the core "Cache__read" splits into "Cache", "" and "read", which gives
    // "__cacheRead_".
    bool firstWord = true;
    std::size_t pos = 0;
    while (pos < core.size()) {
        std::size_t end = core.find('_', pos);
        if (end == std::string_view::npos) {
            end = core.size();
        }
        // Runs of underscores make empty words, which vanish.
        for (std::size_t i = pos; i < end; ++i) {
            // Every other letter is lowered, so "INPUT_TOKENS" also becomes "inputTokens".
            const bool upper = !firstWord && i == pos;
            result += upper ? uppered(core[i]) : lowered(core[i]);
        }
        if (end > pos) {
            firstWord = false;
        }
        // After the last word pos passes core.size(), which ends the loop.
        pos = end + 1;
    }
    result += key.substr(last + 1);
    return result;
}

bool TranscriptLineParser::mayBeAssistantLine(std::string_view line) {
    // One pass looks for both the word and for \u escapes (the word may be written with escapes
    // such as \u0061; only \u escapes can stand for a letter). Candidates are positions with an
    // "a" and a "t" eight bytes later, or with a backslash and a "u" right after it.
    const char* const bytes = line.data();
    const std::size_t size = line.size();
    std::size_t pos = 0;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8('a');
    const __m128i t = _mm_set1_epi8('t');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i u = _mm_set1_epi8('u');
    // Each step tests 16 start positions and reads up to pos+23, so the loop runs only while all
    // of those bytes lie in the line; a 30-byte line gets one step for starts 0 to 15, and the
    // scalar loop takes the rest.
    for (; pos + 16 + kAssistant.size() - 1 <= size; pos += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos + 1));
        const __m128i last =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos + kAssistant.size() - 1));
        // Bit i is set when byte pos+i is 'a' and byte pos+i+8 is 't', the two ends of the word.
        const __m128i word = _mm_and_si128(_mm_cmpeq_epi8(first, a), _mm_cmpeq_epi8(last, t));
        const __m128i escape =
            _mm_and_si128(_mm_cmpeq_epi8(first, backslash), _mm_cmpeq_epi8(second, u));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(word, escape)));
        while (mask != 0) {
            if (candidateSpellsAssistant(line,
                                         pos + static_cast<std::size_t>(__builtin_ctz(mask)))) {
                return true;
            }
            // Clears the lowest set bit, so each candidate is checked once, in rising position.
            mask &= mask - 1;
        }
    }
#endif
    // Covers the tail, or the whole line without SSE2, with the same candidate test.
    for (; pos < size; ++pos) {
        if ((bytes[pos] == 'a' || bytes[pos] == '\\') && candidateSpellsAssistant(line, pos)) {
            return true;
        }
    }
    return false;
}

std::optional<UsageEntry> TranscriptLineParser::parse(std::string_view line,
                                                      std::string_view projectID) {
    return decode(line, projectID, false);
}

std::optional<UsageEntry> TranscriptLineParser::parsePadded(std::string_view line,
                                                            std::string_view projectID) {
    return decode(line, projectID, true);
}

std::optional<UsageEntry> TranscriptLineParser::decode(std::string_view line,
                                                       std::string_view projectID, bool padded) {
    // Empty lines and lines the prefilter rejects never reach the JSON parser.
    if (line.empty() || !mayBeAssistantLine(line)) {
        return std::nullopt;
    }
    auto entry = decodeRecordLine(line, projectID, padded);
    // The decoder is replaced only after its result is taken; the entry holds owned strings, so
    // the old tree can go.
    if (line.size() > kRetainedCapacity) {
        decoder_ = std::make_unique<Decoder>();
    }
    return entry;
}

std::string TranscriptLineParser::withReplacementCharacters(std::string_view line) {
    // Escapes are read pairwise, so that an escaped backslash is never taken for the start of
    // another escape; a lone surrogate escape keeps its length as \uFFFD.
    auto unit = [line](std::size_t at) -> std::optional<unsigned> {
        // An escape is read only when all six of its bytes lie inside the line.
        if (at + 6 > line.size() || line[at] != '\\' || line[at + 1] != 'u') {
            return std::nullopt;
        }
        unsigned value = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const char c = line[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value;
    };
    auto isHigh = [](unsigned u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto isLow = [](unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::string out;
    out.reserve(line.size() + 16);
    for (std::size_t at = 0; at < line.size();) {
        const char c = line[at];
        if (c == '\\') {
            const auto first = unit(at);
            if (first && isHigh(*first)) {
                const auto second = unit(at + 6);
                if (second && isLow(*second)) {
                    out.append(line.substr(at, 12));
                    at += 12;
                } else {
                    out.append("\\uFFFD");
                    at += 6;
                }
            } else if (first && isLow(*first)) {
                out.append("\\uFFFD");
                at += 6;
            } else {
                // min keeps a backslash at the very end from reaching past the line.
                out.append(line.substr(at, std::min<std::size_t>(2, line.size() - at)));
                at += 2;
            }
            continue;
        }
        out.push_back(c);
        ++at;
    }
    // The text, its escapes now fixed, goes through core::utf8::decodeLossy for its raw bytes.
    return core::utf8::decodeLossy(out);
}

std::optional<UsageEntry> TranscriptLineParser::decodeRecordLine(std::string_view line,
                                                                 std::string_view projectID,
                                                                 bool padded) {
    dom::element root;
    std::string repaired;
    // With padded false the third argument lets simdjson copy the line into its own padded buffer;
    // with padded true the line is read where it lies.
    if (decoder_->parser.parse(line.data(), line.size(), !padded).get(root) != simdjson::SUCCESS) {
        // Claude Code reads a lone surrogate escape or a byte that is no UTF-8 as U+FFFD (older
        // transcripts hold lone surrogates wherever a cut split an emoji): a line is not lost
        // for text like that, in whatever field.
        repaired = withReplacementCharacters(line);
        // If repair changed nothing, a second parse would fail the same way, so the line is
        // dropped at once.
        if (repaired == line ||
            decoder_->parser.parse(repaired.data(), repaired.size(), true).get(root) !=
                simdjson::SUCCESS) {
            return std::nullopt;
        }
    }
    dom::object object;
    Record record;
    // The root must be an object, and every listed key at each level must be well typed, or the
    // line gives nothing.
    if (root.get_object().get(object) != simdjson::SUCCESS || !decodeRecord(object, record)) {
        return std::nullopt;
    }
    Message message;
    Usage usage;
    if (record.message && !decodeMessage(*record.message, message)) {
        return std::nullopt;
    }
    if (message.usage && !decodeUsage(*message.usage, usage)) {
        return std::nullopt;
    }
    // A missing type compares unequal to the word, so it drops the line too.
    if (record.type != kAssistant) {
        return std::nullopt;
    }
    // An empty id or session id counts as missing, and a message without a usage object is
    // dropped.
    if (!record.message || !message.usage || !message.id || message.id->empty() ||
        !record.sessionId || record.sessionId->empty()) {
        return std::nullopt;
    }
    const auto timestamp = date(record.timestamp);
    if (!timestamp) {
        return std::nullopt;
    }
    // A missing model passes; only this exact model string is filtered.
    if (message.model == kSynthetic) {
        return std::nullopt;
    }
    // isSidechain is false when missing or null, and each count goes through positive.
    return UsageEntry{*timestamp,
                      std::string(*record.sessionId),
                      std::string(projectID),
                      owned(record.cwd),
                      std::string(*message.id),
                      owned(record.requestId),
                      owned(message.model),
                      record.isSidechain.value_or(false),
                      TokenUsage{positive(usage.inputTokens), positive(usage.outputTokens),
                                 positive(usage.cacheCreationInputTokens),
                                 positive(usage.cacheReadInputTokens)}};
}

// Tries a timestamp with fractional seconds first, then one without; text neither parser accepts
// drops the line.
std::optional<core::Date> TranscriptLineParser::date(std::optional<std::string_view> text) const {
    if (!text) {
        return std::nullopt;
    }
    if (const auto date = fractional_.date(*text)) {
        return date;
    }
    return plain_.date(*text);
}

} // namespace meterly::history
