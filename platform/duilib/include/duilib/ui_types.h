#pragma once
// Plain value types shared by the whole toolkit: geometry, texts, message parameters, text-format flags.
// Everything here is a value type without thread affinity.

#include <cstdint>
#include <string>
#include <string_view>

#include <winmsg/message.h>

namespace DuiLib {

// Wide texts are UTF-32 std::wstring on this platform.
using CDuiString = std::wstring;

// Message parameters as the message layer carries them.
using WPARAM = winmsg::WParam;
using LPARAM = winmsg::LParam;

struct POINT {
    int x = 0;
    int y = 0;
    friend bool operator==(const POINT&, const POINT&) = default;
};

struct SIZE {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const SIZE&, const SIZE&) = default;
};

// Half-open rectangle: left and top inside, right and bottom outside.
struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const RECT&, const RECT&) = default;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(POINT pt) const { return pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom; }
};

// Intersection of two rectangles; empty (all zero) when they do not overlap.
RECT IntersectRect(const RECT& a, const RECT& b);
// Smallest rectangle holding both; an empty operand is ignored.
RECT UnionRect(const RECT& a, const RECT& b);
// rc less the given widths on each side (a padding or an inset).
RECT DeflateRect(const RECT& rc, const RECT& by);

// Fractions of the parent's size that place a float control (0.0 = left/top edge, 1.0 = right/bottom edge).
struct TPercentInfo {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    friend bool operator==(const TPercentInfo&, const TPercentInfo&) = default;
};

// a * b / c rounded half away from zero, computed in 64 bits; c == 0 gives -1 (as the Win32 routine).
int MulDiv(int a, int b, int c);

// Text-format flags of labels, buttons and text measuring (Win32 DrawText values).
inline constexpr unsigned DT_LEFT = 0x0000;
inline constexpr unsigned DT_TOP = 0x0000;
inline constexpr unsigned DT_CENTER = 0x0001;
inline constexpr unsigned DT_RIGHT = 0x0002;
inline constexpr unsigned DT_VCENTER = 0x0004;
inline constexpr unsigned DT_BOTTOM = 0x0008;
inline constexpr unsigned DT_WORDBREAK = 0x0010;
inline constexpr unsigned DT_SINGLELINE = 0x0020;
inline constexpr unsigned DT_CALCRECT = 0x0400;
inline constexpr unsigned DT_NOPREFIX = 0x0800;
// A path too long for its box loses its beginning, so that its end (the folder or file name) stays.
inline constexpr unsigned DT_PATH_ELLIPSIS = 0x4000;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;

// Cursor ids of the "cursor" attribute (Win32 system cursor values).
inline constexpr int IDC_ARROW = 32512;
inline constexpr int IDC_IBEAM = 32513;
inline constexpr int IDC_WAIT = 32514;
inline constexpr int IDC_CROSS = 32515;
inline constexpr int IDC_UPARROW = 32516;
inline constexpr int IDC_SIZENWSE = 32642;
inline constexpr int IDC_SIZENESW = 32643;
inline constexpr int IDC_SIZEWE = 32644;
inline constexpr int IDC_SIZENS = 32645;
inline constexpr int IDC_SIZEALL = 32646;
inline constexpr int IDC_NO = 32648;
inline constexpr int IDC_HAND = 32649;

// A resource named by text (a file path relative to the skin folder, a skin-file id or XML text) or by a
// number. Numbered resources do not exist on this platform: they name nothing. Holds a pointer only: the
// text must outlive the object.
class STRINGorID {
public:
    STRINGorID(const wchar_t* name) : name_(name) {}
    STRINGorID(const std::wstring& name) : name_(name.c_str()) {}
    STRINGorID(std::nullptr_t) {}
    explicit STRINGorID(unsigned id) : id_(id) {}

    // The text, or null for a numbered (or null) resource.
    const wchar_t* name() const { return name_; }
    unsigned id() const { return id_; }
    bool IsString() const { return name_ != nullptr; }

private:
    const wchar_t* name_ = nullptr;
    unsigned id_ = 0;
};

}  // namespace DuiLib
