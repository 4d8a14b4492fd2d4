#pragma once
// Checks of texts and numbers that come from outside (manifests, file lists, configuration answers) before
// the system keeps or acts on them. Stateless; any thread.
//
//   HasNul(text)           the text holds a NUL: the wide conversions and every C interface stop there, so
//                          the text would be checked as one thing and used as another
//   IsMd5Hex(text)         exactly 32 hexadecimal digits (either case)
//   IsPlainVersion(text)   1 to 64 characters of [0-9A-Za-z], '.', '_', '-' and '+': shown, logged, stored
//                          and compared as it stands
//   IsPlainName(text)      1 to 64 characters of [0-9A-Za-z], '.', '_' and '-', not "." or "..": a name that
//                          may become one path component
//   IsSaneSize(size)       0 <= size <= kMaxUntrustedSize; a size beyond it describes no real download or
//                          file and would overflow the arithmetic of the progress reports

#include <cstdint>
#include <string_view>

namespace PULIB {

// 16 TiB.
inline constexpr std::int64_t kMaxUntrustedSize = std::int64_t{1} << 44;

bool HasNul(std::string_view text);
bool IsMd5Hex(std::string_view text);
bool IsPlainVersion(std::string_view text);
bool IsPlainName(std::string_view text);
bool IsSaneSize(std::int64_t size);

}  // namespace PULIB
