/*
 * Every id, style and flag here is an inline constexpr value, so it can serve as a switch label
 * and costs nothing at run time. The packing helpers are the one piece of logic: MAKELPARAM keeps
 * the low 16 bits of each argument, and GET_X_LPARAM, GET_Y_LPARAM and GET_WHEEL_DELTA_WPARAM
 * sign-extend those 16 bits back, so any coordinate from -32768 to 32767 survives the round trip.
 */
#pragma once
// Window message ids, window styles and the other numbers windows trade, with their Windows values, so
// the programs' message tables read as they always did. Messages travel through platform/winmsg.
//
// Mouse messages carry client coordinates packed as in Windows (MAKELPARAM(x, y), signed 16-bit each);
// WM_MOUSEWHEEL carries screen coordinates and the wheel delta in the high word of wParam.

#include <duilib/ui_types.h>

#include <cstdint>

namespace DuiLib {

using UINT = std::uint32_t;
using LRESULT = winmsg::LResult;
using HWND = winmsg::Handle;

// --- messages ---------------------------------------------------------------------------------------
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
// The input method's composition (lParam: const std::wstring*, valid during the send; wParam: cursor).
inline constexpr UINT WM_IME_COMPOSITION = 0x010F;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
// Ids from WM_USER up are free for a window's own messages, and ids from WM_APP up are free for
// the application's, as in Windows; none of the messages listed above falls in either range.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// --- WM_SIZE wParam -----------------------------------------------------------------------------------
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// --- WM_SYSCOMMAND wParam -----------------------------------------------------------------------------
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// --- WM_NCHITTEST results -----------------------------------------------------------------------------
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
// The eight edge and corner codes run without a gap from HTLEFT (10) to HTBOTTOMRIGHT (17). A
// hit-test result in that range is a resize code, and HTCAPTION (2) is the drag code.
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;

// --- WM_SETICON wParam --------------------------------------------------------------------------------
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// --- mouse key state (wParam of mouse messages) --------------------------------------------------------
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;

// --- virtual keys --------------------------------------------------------------------------------------
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_SHIFT = 0x10;
inline constexpr WPARAM VK_CONTROL = 0x11;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_END = 0x23;
inline constexpr WPARAM VK_HOME = 0x24;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_DELETE = 0x2E;
inline constexpr WPARAM VK_F4 = 0x73;

// --- window styles ------------------------------------------------------------------------------------
inline constexpr UINT WS_OVERLAPPED = 0x00000000;
inline constexpr UINT WS_POPUP = 0x80000000;
inline constexpr UINT WS_MINIMIZE = 0x20000000;
inline constexpr UINT WS_VISIBLE = 0x10000000;
inline constexpr UINT WS_DISABLED = 0x08000000;
inline constexpr UINT WS_CLIPSIBLINGS = 0x04000000;
inline constexpr UINT WS_CLIPCHILDREN = 0x02000000;
inline constexpr UINT WS_MAXIMIZE = 0x01000000;
// WS_CAPTION is two bits, WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000). Testing for a caption
// therefore needs (style & WS_CAPTION) == WS_CAPTION; a nonzero AND shows only that one of the two
// is set.
inline constexpr UINT WS_CAPTION = 0x00C00000;
inline constexpr UINT WS_BORDER = 0x00800000;
inline constexpr UINT WS_DLGFRAME = 0x00400000;
inline constexpr UINT WS_SYSMENU = 0x00080000;
inline constexpr UINT WS_THICKFRAME = 0x00040000;
inline constexpr UINT WS_MINIMIZEBOX = 0x00020000;
inline constexpr UINT WS_MAXIMIZEBOX = 0x00010000;
// WS_OVERLAPPED is 0 and adds nothing, so this is 0x00C00000 | 0x00080000 | 0x00040000 |
// 0x00020000 | 0x00010000 = 0x00CF0000.
inline constexpr UINT WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// This comes to 0x80000000 | 0x00800000 | 0x00080000 = 0x80880000. It sets WS_BORDER but not
// WS_DLGFRAME, so it carries only half of WS_CAPTION.
inline constexpr UINT WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;
inline constexpr UINT WS_EX_TOPMOST = 0x00000008;
inline constexpr UINT WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr UINT WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr UINT WS_EX_STATICEDGE = 0x00020000;
inline constexpr UINT WS_EX_APPWINDOW = 0x00040000;
inline constexpr UINT CS_DBLCLKS = 0x0008;
// The conversion from 0x80000000 yields INT_MIN on two's-complement targets. No real position or
// size reaches that value, so Create can tell "use the default" apart from any coordinate.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// --- SetWindowPos flags -------------------------------------------------------------------------------
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// --- modal results --------------------------------------------------------------------------------------
inline constexpr UINT IDOK = 1;
inline constexpr UINT IDCANCEL = 2;

// --- packing helpers ------------------------------------------------------------------------------------
inline constexpr LPARAM MAKELPARAM(int lo, int hi) {
    // Each argument is masked to 16 bits before it is shifted. For example, MAKELPARAM(-1, 5)
    // gives 0xFFFF | 0x50000 = 0x0005FFFF. The result goes through uint32 first, so any higher
    // bits of the LPARAM are zero, and inputs outside the 16-bit range lose their upper bits.
    return static_cast<LPARAM>(static_cast<std::uint32_t>(
        (static_cast<std::uint32_t>(lo) & 0xFFFFu) | ((static_cast<std::uint32_t>(hi) & 0xFFFFu) << 16)));
}
inline constexpr int GET_X_LPARAM(LPARAM l) {
    // The cast to int16_t restores the sign. A low word of 0xFFFF reads back as -1, not 65535,
    // which matters for a pointer left or above the client area during capture.
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(l) & 0xFFFFu);
}
inline constexpr int GET_Y_LPARAM(LPARAM l) {
    // Only bits 16 to 31 are read; anything above bit 31 of the LPARAM is ignored.
    return static_cast<std::int16_t>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFFu);
}
inline constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w) {
    // The delta is the signed high word of wParam; the low word holds the MK_ key flags. For
    // example, wParam 0xFF880000 yields 0xFF88, which is -120, one notch in the negative
    // direction.
    return static_cast<std::int16_t>((w >> 16) & 0xFFFFu);
}
// Dividing a delta by this value gives whole notches. The integer division drops a partial notch,
// so a delta of 60 counts as 0.
inline constexpr int WHEEL_DELTA = 120;

}  // namespace DuiLib
