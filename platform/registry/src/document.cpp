/*
 * Builds, checks and converts the JSON document that holds one hive. CheckDocument walks the whole
 * tree and requires that every key and value be filed under the Fold of its own name and that each
 * value's data fit its type. The other functions assume a document that passed it: FindNode
 * follows folded names, ValueFromJson reads members without checking them, and PruneVolatile reads
 * each "volatile" as a string. Bytes are kept as lower-case hex text, so a value converts to JSON
 * and back unchanged.
 */
#include "document.h"

#include <algorithm>
#include <initializer_list>

#include "key_path.h"

namespace registry::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Each byte becomes two digits, high half first: byte 0x3A gives "3a", and no bytes give "".
std::string ToHex(const Value::Bytes& bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        hex.push_back(kHexDigits[b >> 4]);
        hex.push_back(kHexDigits[b & 0xF]);
    }
    return hex;
}

// Only lower-case digits count, as ToHex writes them, so data such as "3A" fails CheckValue.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsHex(const std::string& text) {
    // Each byte needs two digits. The empty text passes and stands for zero bytes.
    if (text.size() % 2 != 0)
        return false;
    for (char c : text) {
        if (HexValue(c) < 0)
            return false;
    }
    return true;
}

// Assumes IsHex held: "3a00" gives {0x3A, 0x00}.
Value::Bytes FromHex(const std::string& hex) {
    Value::Bytes bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
    }
    return bytes;
}

bool IsUint32(const Json& j) {
    // Negative and fractional numbers fail, as does 4294967296.
    return j.is_number_unsigned() && j.get<uint64_t>() <= 0xFFFFFFFFu;
}

bool IsStringType(uint32_t type) {
    return type == kRegSz || type == kRegExpandSz;
}

// Only the members of the format are accepted, so every level of a document is checked and its depth
// stays bounded.
bool HasOnlyMembers(const Json& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& [member, unused] : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), member) == allowed.end())
            return false;
    }
    return true;
}

// folded is the member name under "values"; the stored "name" must fold to it.
bool CheckValue(const std::string& folded, const Json& value, std::string& why) {
    if (!value.is_object() || !value.contains("name") || !value["name"].is_string() ||
        !value.contains("type") || !IsUint32(value["type"]) || !value.contains("data") ||
        !HasOnlyMembers(value, {"name", "type", "data"})) {
        why = "value \"" + folded + "\" lacks its name, type or data, or has other members";
        return false;
    }
    if (Fold(value["name"].get<std::string>()) != folded) {
        why = "value \"" + folded + "\" is filed under another name";
        return false;
    }
    const uint32_t type = value["type"].get<uint32_t>();
    const Json& data = value["data"];
    bool fits = false;
    if (IsStringType(type)) {
        fits = data.is_string();
    } else if (type == kRegMultiSz && data.is_array()) {
        fits = true;
        // An empty array fits and gives an empty list.
        for (const Json& item : data)
            fits = fits && item.is_string();
    } else if (type == kRegDword && data.is_number()) {
        fits = IsUint32(data);
    } else {
        // A REG_DWORD whose data is not a number lands here as a hex string; that is how one of
        // other than four bytes keeps its raw bytes.
        fits = data.is_string() && IsHex(data.get<std::string>());
    }
    if (!fits)
        why = "value \"" + folded + "\" has data that does not fit its type";
    return fits;
}

bool CheckNode(const Json& node, bool is_root, size_t depth, std::string& why) {
    // The root is depth 0 and each level below adds one.
    if (depth > kMaxKeyDepth) {
        why = "keys nest deeper than 512";
        return false;
    }
    // Only the root may lack "name"; "volatile", when present, must be a boot id string.
    if (!node.is_object() || !node.contains("keys") || !node["keys"].is_object() ||
        !node.contains("values") || !node["values"].is_object() ||
        (!is_root && (!node.contains("name") || !node["name"].is_string())) ||
        (node.contains("volatile") && !node["volatile"].is_string()) ||
        !HasOnlyMembers(node, {"name", "keys", "values", "volatile"})) {
        why = "a key lacks its name, keys or values, or has other members";
        return false;
    }
    for (const auto& [folded, child] : node["keys"].items()) {
        if (!CheckNode(child, false, depth + 1, why))
            return false;
        // CheckNode of the child ran first, so its "name" is known to be a string before Fold
        // reads it.
        if (Fold(child["name"].get<std::string>()) != folded) {
            why = "key \"" + folded + "\" is filed under another name";
            return false;
        }
    }
    for (const auto& [folded, value] : node["values"].items()) {
        if (!CheckValue(folded, value, why))
            return false;
    }
    return true;
}

}  // namespace

Json NewDocument() {
    // The root node has no "name" member: it is the key of the empty path.
    return Json{{"format", kFormat}, {"root", Json{{"keys", Json::object()}, {"values", Json::object()}}}};
}

Json NewNode(std::string_view name) {
    return Json{{"name", std::string(name)}, {"keys", Json::object()}, {"values", Json::object()}};
}

bool CheckDocument(const Json& doc, std::string& why) {
    if (!doc.is_object() || !doc.contains("format") || !doc["format"].is_number_integer()) {
        why = "it has no format number";
        return false;
    }
    if (doc["format"].get<int64_t>() != kFormat) {
        why = "its format " + std::to_string(doc["format"].get<int64_t>()) + " is not the supported format 1";
        return false;
    }
    if (!doc.contains("root") || !HasOnlyMembers(doc, {"format", "root"})) {
        why = "it has no root key";
        return false;
    }
    return CheckNode(doc["root"], true, 0, why);
}

// A key created under another boot id is erased with everything below it, and its children are not
// visited. The result tells whether anything was removed.
bool PruneVolatile(Json& node, const std::string& boot_id) {
    bool pruned = false;
    Json& keys = node["keys"];
    for (auto it = keys.begin(); it != keys.end();) {
        if (it->contains("volatile") && (*it)["volatile"].get<std::string>() != boot_id) {
            it = keys.erase(it);
            pruned = true;
        } else {
            // The recursion comes before "||" so that it runs even once pruned is already true.
            pruned = PruneVolatile(*it, boot_id) || pruned;
            ++it;
        }
    }
    return pruned;
}

// An empty name list gives the root itself; the walk stops with null at the first name missing
// from "keys".
Json* FindNode(Json& root, const std::vector<std::string>& names) {
    Json* node = &root;
    for (const std::string& name : names) {
        Json& keys = (*node)["keys"];
        auto it = keys.find(Fold(name));
        if (it == keys.end())
            return nullptr;
        node = &*it;
    }
    return node;
}

const Json* FindNode(const Json& root, const std::vector<std::string>& names) {
    return FindNode(const_cast<Json&>(root), names);
}

// Dword(5) becomes {"name": name, "type": 4, "data": 5}; Raw bytes become a hex string.
Json ValueToJson(std::string_view name, const Value& value) {
    Json data;
    if (const std::string* text = value.text()) {
        data = *text;
    } else if (const Value::Strings* texts = value.texts()) {
        data = *texts;
    } else if (const uint32_t* number = value.dword()) {
        data = *number;
    } else {
        data = ToHex(*value.bytes());
    }
    return Json{{"name", std::string(name)}, {"type", value.type}, {"data", std::move(data)}};
}

// A REG_DWORD stored as a hex string comes back as Raw bytes, not as a number.
Value ValueFromJson(const Json& value) {
    const uint32_t type = value["type"].get<uint32_t>();
    const Json& data = value["data"];
    if (IsStringType(type))
        return Value::Text(data.get<std::string>(), type);
    if (type == kRegMultiSz)
        return Value::MultiText(data.get<Value::Strings>());
    if (type == kRegDword && data.is_number())
        return Value::Dword(data.get<uint32_t>());
    return Value::Raw(type, FromHex(data.get<std::string>()));
}

// Raw bytes fit any type. Text fits only REG_SZ and REG_EXPAND_SZ, a list only REG_MULTI_SZ, and a
// number only REG_DWORD.
bool FitsType(const Value& value) {
    if (value.bytes())
        return true;
    if (value.text())
        return IsStringType(value.type);
    if (value.texts())
        return value.type == kRegMultiSz;
    return value.type == kRegDword;
}

std::string Serialise(const Json& doc) {
    // One tab per level, non-ASCII left as UTF-8, and invalid UTF-8 replaced instead of throwing.
    // A line end closes the text.
    return doc.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace registry::detail
