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
//   EscapeForLog(text)     the text as one log line can hold it: a CR or LF in it would start a line that
//                          looks like the program's own, other controls move the cursor of a terminal
//                          that shows the log. "\" becomes "\\"; CR, LF and TAB "\r", "\n", "\t"; every
//                          other C0 control and DEL "\xHH"; a byte that is no part of well-formed UTF-8
//                          "\xHH"; the C1 controls (U+0080 to U+009F), the line and paragraph
//                          separators (U+2028, U+2029) and the bidirectional embeddings, overrides and
//                          isolates (U+202A to U+202E, U+2066 to U+2069), which turn or move the rest of
//                          the line in a viewer, "\uHHHH". Everything else stays as it is.

#include <cstdint>
#include <string>
#include <string_view>

namespace PULIB {

// 16 TiB.
inline constexpr std::int64_t kMaxUntrustedSize = std::int64_t{1} << 44;

bool HasNul(std::string_view text);
bool IsMd5Hex(std::string_view text);
bool IsPlainVersion(std::string_view text);
bool IsPlainName(std::string_view text);
bool IsSaneSize(std::int64_t size);
std::string EscapeForLog(std::string_view text);

}  // namespace PULIB
