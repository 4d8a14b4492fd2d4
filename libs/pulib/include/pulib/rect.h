#pragma once
// A rectangle with the layout of the Windows RECT: left, top, right, bottom, 32-bit signed each.

#include <cstdint>

namespace PULIB {

struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool operator==(const RECT&) const = default;
};

}  // namespace PULIB
