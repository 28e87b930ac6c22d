/*
 * Stores a JSON object as an ordered vector of key/value pairs. Once it holds more than 16
 * members, it also keeps an open-addressing hash table of positions into that vector. Every lookup
 * goes through find(), which scans in order when there is no table and probes the table when there
 * is; get, set, contains and removeValue all rest on it. Adding a member either fills one slot or,
 * when a table is first needed or would pass half full, rebuilds it. Removal rebuilds any table,
 * since later positions shift. The JSONValue factories each start from the default null and
 * replace the variant, whose alternatives are in the same order as Kind, so kind() can cast the
 * variant's index.
 */
#include "config/JSONValue.hpp"

#include <cstdint>
#include <functional>

namespace meterly::config {

namespace {

// Up to this many members an object is searched in order; beyond it, through its index.
constexpr std::size_t indexFrom = 16;

// Used both when inserting and when probing, so both always reach the same first slot for a key.
std::size_t hashOf(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

} // namespace

// Open addressing over the members' positions: a slot holds position + 1, or 0 when empty. At
// most half the slots are taken.
struct JSONObject::Index {
    std::vector<std::uint32_t> slots;

    // The slot count is a power of two, so masking the hash with size − 1 always gives a slot in
    // range.
    std::size_t mask() const { return slots.size() - 1; }

    // Linear probing that wraps at the table's end. The loop ends because the table is kept at
    // most half full. Keys are not compared here, so callers insert only keys not yet present.
    void insert(std::string_view key, std::size_t position) {
        std::size_t at = hashOf(key) & mask();
        while (slots[at] != 0) {
            at = (at + 1) & mask();
        }
        slots[at] = static_cast<std::uint32_t>(position + 1);
    }
};

JSONObject::JSONObject() = default;
JSONObject::~JSONObject() = default;

JSONObject::JSONObject(std::vector<Member> members) {
    for (auto& member : members) {
        set(std::move(member.first), std::move(member.second));
    }
}

JSONObject::JSONObject(std::initializer_list<Member> members) {
    for (const auto& member : members) {
        set(member.first, member.second);
    }
}

// The table is copied slot for slot; its positions stay valid because members_ is copied in the
// same order.
JSONObject::JSONObject(const JSONObject& other)
    : members_(other.members_),
      index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

JSONObject::JSONObject(JSONObject&& other) noexcept = default;

// Copies into a temporary first, so a copy that throws leaves *this unchanged; the noexcept move
// then takes over the copy.
JSONObject& JSONObject::operator=(const JSONObject& other) {
    if (this != &other) {
        JSONObject copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JSONObject& JSONObject::operator=(JSONObject&& other) noexcept = default;

// Both paths return members_.size() on a miss, which callers test for. With a table, probing stops
// at the first empty slot.
std::size_t JSONObject::find(std::string_view key) const {
    if (!index_) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].first == key) {
                return i;
            }
        }
        return members_.size();
    }
    std::size_t at = hashOf(key) & index_->mask();
    while (const std::uint32_t slot = index_->slots[at]) {
        if (members_[slot - 1].first == key) {
            return slot - 1;
        }
        at = (at + 1) & index_->mask();
    }
    return members_.size();
}

// Sizes the table to at least 64 slots, doubling until twice the member count fits: 17 members get
// 64 slots, 40 get 128. At 16 members or fewer the table is dropped and find() goes back to
// scanning.
void JSONObject::rebuildIndex() {
    if (members_.size() <= indexFrom) {
        index_.reset();
        return;
    }
    std::size_t size = 64;
    while (size < 2 * members_.size()) {
        size *= 2;
    }
    if (!index_) {
        index_ = std::make_unique<Index>();
    }
    index_->slots.assign(size, 0);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        index_->insert(members_[i].first, i);
    }
}

const JSONValue* JSONObject::get(std::string_view key) const {
    const std::size_t at = find(key);
    return at == members_.size() ? nullptr : &members_[at].second;
}

JSONValue* JSONObject::get(std::string_view key) {
    const std::size_t at = find(key);
    return at == members_.size() ? nullptr : &members_[at].second;
}

// An existing key keeps its place. A new key takes one slot while the table stays at most half
// full; at 33 members, 66 > 64, so the table is rebuilt at 128 slots. The 17th member finds no
// table and builds one.
void JSONObject::set(std::string key, JSONValue value) {
    const std::size_t at = find(key);
    if (at != members_.size()) {
        members_[at].second = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
    if (index_ && 2 * members_.size() <= index_->slots.size()) {
        index_->insert(members_.back().first, members_.size() - 1);
    } else if (members_.size() > indexFrom) {
        rebuildIndex();
    }
}

std::optional<JSONValue> JSONObject::removeValue(std::string_view key) {
    const std::size_t position = find(key);
    if (position == members_.size()) {
        return std::nullopt;
    }
    // The value is moved out before erase, because erase destroys the pair.
    JSONValue old = std::move(members_[position].second);
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(position));
    if (index_) {
        rebuildIndex(); // the positions after it moved
    }
    return old;
}

bool JSONObject::contains(std::string_view key) const {
    return find(key) != members_.size();
}

std::vector<std::string> JSONObject::keys() const {
    std::vector<std::string> result;
    result.reserve(members_.size());
    for (const auto& member : members_) {
        result.push_back(member.first);
    }
    return result;
}

void JSONObject::reserve(std::size_t members) {
    members_.reserve(members);
}

// Compares members in order only; the table is derived from them and is ignored.
bool JSONObject::operator==(const JSONObject& other) const {
    return members_ == other.members_;
}

JSONValue JSONValue::boolean(bool value) {
    JSONValue result;
    result.storage_ = value;
    return result;
}

JSONValue JSONValue::number(std::string text) {
    JSONValue result;
    result.storage_ = Number{std::move(text)};
    return result;
}

JSONValue JSONValue::string(std::string text) {
    JSONValue result;
    result.storage_ = std::move(text);
    return result;
}

JSONValue JSONValue::array(Array elements) {
    JSONValue result;
    result.storage_ = std::move(elements);
    return result;
}

JSONValue JSONValue::object(JSONObject members) {
    JSONValue result;
    result.storage_ = std::move(members);
    return result;
}

const std::string* JSONValue::stringValue() const {
    return std::get_if<std::string>(&storage_);
}

const JSONObject* JSONValue::objectValue() const {
    return std::get_if<JSONObject>(&storage_);
}

JSONObject* JSONValue::objectValue() {
    return std::get_if<JSONObject>(&storage_);
}

const JSONValue::Array* JSONValue::arrayValue() const {
    return std::get_if<Array>(&storage_);
}

// Numbers sit in their own Number wrapper, so number text is never returned by stringValue, nor a
// string by numberText.
const std::string* JSONValue::numberText() const {
    auto number = std::get_if<Number>(&storage_);
    return number == nullptr ? nullptr : &number->text;
}

std::optional<bool> JSONValue::boolValue() const {
    auto value = std::get_if<bool>(&storage_);
    return value == nullptr ? std::nullopt : std::optional<bool>(*value);
}

} // namespace meterly::config
