#pragma once
// The member reader of the stores' nlohmann conversions.

#include <nlohmann/json.hpp>

namespace store_detail {

// Replaces field with the member key when value is an object that has it and it is not null; a value that
// is not an object has no members. A member of the wrong type throws the JSON library's type error.
template <typename T>
void ReadMember(const nlohmann::json& value, const char* key, T& field) {
    const auto it = value.find(key);
    if (it != value.end() && !it->is_null())
        it->get_to(field);
}

}  // namespace store_detail
