#pragma once
// Input for a window, as window messages. The SDL event translation calls these for real input, and
// headless tests call them to inject input, so both take one path: the window's HandleMessage sees the
// raw message first, then its paint manager turns it into control events (hover, hot and pushed states,
// capture, click, focus, keys, text).
//
// Points are client coordinates of the window. A disabled window (the owner of a modal window) takes no
// input: the calls return false and nothing is delivered.
//
// Threads: the window's thread (the messages are sent inline).

#include <duilib/window_messages.h>

#include <string_view>

namespace DuiLib {

enum class MouseButton { Left, Right };

bool InjectMouseMove(HWND wnd, POINT pt);
// A press, a release, or (double_click) the second press of a double click.
bool InjectMouseButton(HWND wnd, POINT pt, MouseButton button, bool down, bool double_click = false);
// Presses and releases the left button at the point.
bool InjectClick(HWND wnd, POINT pt);
// delta in WHEEL_DELTA units per notch; positive: away from the user.
bool InjectMouseWheel(HWND wnd, POINT pt, int delta);
// The pointer left the window.
bool InjectMouseLeave(HWND wnd);
// A key (VK_ code) going down or up.
bool InjectKey(HWND wnd, WPARAM vk, bool down);
// Typed text: one WM_CHAR per character.
bool InjectText(HWND wnd, std::wstring_view text);
// The input method's text being composed (shown in place until typed text commits it); empty: none.
// cursor: the position inside the text.
bool InjectComposition(HWND wnd, std::wstring_view text, int cursor);
// Whether the key (VK_SHIFT, VK_CONTROL) is held, as the window's thread last heard (GetKeyState).
bool IsKeyDown(WPARAM vk);
// The window lost the keyboard focus (on screen: another window was activated); a pressed control is
// released without a click.
bool InjectFocusLost(HWND wnd);

}  // namespace DuiLib
