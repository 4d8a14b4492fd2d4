#pragma once
// The reading and writing rules shared by the JSON forms of the core library's records.
//
// Reading a member: when the object has the key and its value is not null, the value replaces the
// member; otherwise the member keeps what it held. Texts take only JSON strings, integers only JSON
// numbers that fit the member's type, nested records only JSON objects (read from a default record,
// then replacing the member as a whole). Any other value raises the JSON library's type_error (or
// out_of_range for a number that does not fit), which ends the reading at that member; the JSON model
// helpers catch and log it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace tqn::detail {

using Json = nlohmann::json;

inline void RequireObject(const Json& j) {
    if (!j.is_object())
        throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
}

inline const Json* Member(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return nullptr;
    return &*it;
}

inline void ReadText(const Json& j, const char* key, std::string& out) {
    if (const Json* value = Member(j, key))
        out = value->get<std::string>();
}

template <typename Int>
void ReadInt(const Json& j, const char* key, Int& out) {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    const Json* value = Member(j, key);
    if (value == nullptr)
        return;
    if (!value->is_number()) {
        throw Json::type_error::create(302, std::string("type must be number, but is ") + value->type_name(),
                                       value);
    }
    constexpr auto kMin = std::numeric_limits<Int>::min();
    constexpr auto kMax = std::numeric_limits<Int>::max();
    bool fits = false;
    if (value->is_number_unsigned()) {
        fits = value->get<uint64_t>() <= static_cast<uint64_t>(kMax);
    } else if (value->is_number_integer()) {
        const int64_t n = value->get<int64_t>();
        fits = std::is_signed_v<Int> ? (n >= static_cast<int64_t>(kMin) && n <= static_cast<int64_t>(kMax))
                                     : (n >= 0 && static_cast<uint64_t>(n) <= static_cast<uint64_t>(kMax));
    } else {
        // A fraction is cut towards zero, as the library does; a value beyond the type is refused rather
        // than converted, which would be undefined.
        const double d = value->get<double>();
        fits = d > static_cast<double>(kMin) - 1.0 && d < static_cast<double>(kMax) + 1.0;
    }
    if (!fits) {
        throw Json::out_of_range::create(406, std::string("number out of range for member ") + key, value);
    }
    if (value->is_number_float())
        out = static_cast<Int>(value->get<double>());
    else
        out = value->get<Int>();
}

template <typename Record>
void ReadNested(const Json& j, const char* key, Record& out) {
    const Json* value = Member(j, key);
    if (value == nullptr)
        return;
    RequireObject(*value);
    Record fresh{};
    from_json(*value, fresh);
    out = std::move(fresh);
}

}  // namespace tqn::detail
