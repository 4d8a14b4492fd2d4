/*
 * Rectangle and integer helpers: intersection and union treat empty rectangles as nothing and give
 * RECT{} for an empty result, and MulDiv scales through 64 bits with rounding.
 */
#include <duilib/ui_types.h>

#include <algorithm>

namespace DuiLib {

RECT IntersectRect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return r.IsEmpty() ? RECT{} : r;
}

RECT UnionRect(const RECT& a, const RECT& b) {
    if (a.IsEmpty()) {
        return b.IsEmpty() ? RECT{} : b;
    }
    if (b.IsEmpty()) {
        return a;
    }
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    const long long num = static_cast<long long>(a) * b;
    const long long half = (c > 0 ? c : -c) / 2;
    const bool negative = (num < 0) != (c < 0);
    // Half the divisor is added to the magnitude, rounding half away from zero: MulDiv(5, 3, 2) =
    // (15 + 1) / 2 = 8 and MulDiv(-5, 3, 2) = -8; a zero divisor gives -1.
    const long long mag = ((num < 0 ? -num : num) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -mag : mag);
}

RECT DeflateRect(const RECT& rc, const RECT& by) {
    return RECT{rc.left + by.left, rc.top + by.top, rc.right - by.right, rc.bottom - by.bottom};
}

}  // namespace DuiLib
