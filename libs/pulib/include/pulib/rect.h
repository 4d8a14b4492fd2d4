#pragma once
// Rectangles, points and sizes with the layout of the Windows RECT, POINT and SIZE: 32-bit signed
// members in the same order.

#include <cstdint>

namespace PULIB {

struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool operator==(const RECT&) const = default;
};

struct POINT {
    int32_t x = 0;
    int32_t y = 0;

    bool operator==(const POINT&) const = default;
};

struct SIZE {
    int32_t cx = 0;
    int32_t cy = 0;

    bool operator==(const SIZE&) const = default;
};

}  // namespace PULIB
