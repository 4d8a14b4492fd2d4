#pragma once
// The JSON form of a hive, and of a key saved with Store::SaveKey.
//
//   {"format": 1, "root": NODE}
//   NODE  = {"name": "<name as created>", "keys": {"<folded name>": NODE, ...},
//            "values": {"<folded name>": VALUE, ...}, "volatile": "<boot id>" (volatile keys only)}
//   VALUE = {"name": "<name as created>", "type": <number>, "data": DATA}
//   DATA  = a text for REG_SZ and REG_EXPAND_SZ, an array of texts for REG_MULTI_SZ, a number for a
//           four-byte REG_DWORD, lower-case hexadecimal bytes for everything else.
// The root node of a hive has no name.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "registry/value.h"

namespace registry::detail {

using Json = nlohmann::json;

inline constexpr int kFormat = 1;

Json NewDocument();
Json NewNode(std::string_view name);

// Checks the shape of a whole document; false with the reason when it is not one of ours.
bool CheckDocument(const Json& doc, std::string& why);

// Drops volatile keys that carry another boot id than the current one; true when any was dropped.
bool PruneVolatile(Json& node, const std::string& boot_id);

// The node at names below root, or null.
Json* FindNode(Json& root, const std::vector<std::string>& names);
const Json* FindNode(const Json& root, const std::vector<std::string>& names);

Json ValueToJson(std::string_view name, const Value& value);
// For a value that CheckDocument accepted.
Value ValueFromJson(const Json& value);
// Whether the value's data has a form its type may take.
bool FitsType(const Value& value);

// Serialised form written to disk (invalid UTF-8 in texts is replaced, never thrown on).
std::string Serialise(const Json& doc);

}  // namespace registry::detail
