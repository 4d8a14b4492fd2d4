#pragma once
// Readers for attribute values of skins and attribute lists. Lenient like the rest of the toolkit: what
// cannot be read counts as 0. Internal to the toolkit.

#include <duilib/ui_types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace DuiLib::detail {

// ASCII case-insensitive comparison.
bool IEquals(std::wstring_view a, std::wstring_view b);

// Leading blanks, an optional sign, decimal digits; 0 when there are no digits. Saturates at the int range.
int ParseInt(std::wstring_view text, std::size_t* consumed = nullptr);

// Positions, widths, heights, paddings and sizes from skins lie within +-kMaxExtent (the coordinate range
// of an X11 window), so that a width taken as right - left, a layout adding up its children or a size scaled
// for the screen cannot overflow.
inline constexpr int kMaxExtent = 32767;
// ParseInt clamped to +-kMaxExtent.
int ParseExtent(std::wstring_view text);
double ParseDouble(std::wstring_view text, std::size_t* consumed = nullptr);
// "true" is true; everything else is false.
bool ParseBool(std::wstring_view text);
// "l,t,r,b"; missing parts are 0; each part clamped as by ParseExtent.
RECT ParseRect(std::wstring_view text);
// "cx,cy"; a missing part is 0; each part clamped as by ParseExtent.
SIZE ParseSize(std::wstring_view text);
// "l,t,r,b" as fractions within 0..1 (what is not a number counts as 0).
TPercentInfo ParsePercent(std::wstring_view text);
// "#AARRGGBB", "#RRGGBB" (opaque) or "0xAARRGGBB"; nullopt when no hex digit follows the prefix.
std::optional<std::uint32_t> ParseColor(std::wstring_view text);
// ParseColor, 0 (transparent) when it cannot be read.
inline std::uint32_t ColorValue(std::wstring_view text) {
    return ParseColor(text).value_or(0);
}
// "hand", "arrow", ... -> IDC_ value; nullopt for an unknown name.
std::optional<int> ParseCursor(std::wstring_view text);
// Horizontal and vertical text alignment words ("left", "center", "right", "top", "vcenter", "bottom").
std::optional<unsigned> ParseAlign(std::wstring_view text);

// Walks name="value" pairs (single or double quotes, separated by blanks). false when the list is
// malformed; the pairs before the fault have been passed to `fn` by then.
bool ParseAttributeList(std::wstring_view list,
                        const std::function<void(std::wstring_view name, std::wstring_view value)>& fn);

}  // namespace DuiLib::detail
