#pragma once
// Key path parsing and name folding of the store.

#include <string>
#include <string_view>
#include <vector>

#include "registry/store.h"

namespace registry::detail {

// Registry keys nest at most this deep.
inline constexpr size_t kMaxKeyDepth = 512;

// ASCII letters to lower case; every other byte unchanged.
std::string Fold(std::string_view name);

// kErrorInvalidParameter when a key or value name is not valid UTF-8 (the hive files hold JSON texts,
// which could only keep such a name altered). what says which kind of name it is.
Status CheckName(std::string_view name, const char* what);

// Splits a key path into its names (see store.h for the rules), dropping the WOW6432Node level below
// SOFTWARE so that both registry views name one key.
Status SplitKeyPath(std::string_view path, std::vector<std::string>& names);

}  // namespace registry::detail
