#pragma once
// One typed registry value as the store keeps it.
//
// Texts are UTF-8 and may hold NUL characters. A value whose data does not have the form its type
// names (a REG_DWORD of other than four bytes, for instance) keeps its raw bytes under that type.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "registry/codes.h"

namespace registry {

struct Value {
    using Bytes = std::vector<uint8_t>;
    using Strings = std::vector<std::string>;

    uint32_t type = kRegNone;
    // std::string for REG_SZ and REG_EXPAND_SZ, Strings for REG_MULTI_SZ, uint32_t for a four-byte
    // REG_DWORD, Bytes for everything else.
    std::variant<Bytes, std::string, Strings, uint32_t> data;

    static Value Text(std::string text, uint32_t type = kRegSz) { return {type, std::move(text)}; }
    static Value MultiText(Strings texts) { return {kRegMultiSz, std::move(texts)}; }
    static Value Dword(uint32_t number) { return {kRegDword, number}; }
    static Value Raw(uint32_t type, Bytes bytes) { return {type, std::move(bytes)}; }

    const std::string* text() const { return std::get_if<std::string>(&data); }
    const Strings* texts() const { return std::get_if<Strings>(&data); }
    const uint32_t* dword() const { return std::get_if<uint32_t>(&data); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&data); }

    bool operator==(const Value&) const = default;
};

}  // namespace registry
