#pragma once
// Basic types of the message layer: target handles, message ids and the message record.
// Message ids keep the values the system's windows used, so code ported from window procedures reads the
// same.

#include <cstdint>
#include <functional>

namespace winmsg {

// Address of a message target. Handles are never reused; Handle{} is never a target.
enum class Handle : std::uint64_t {};
inline constexpr Handle kNullHandle{};

using MsgId = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Message {
    Handle target{};
    MsgId id = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};

// Answers the messages of one target; always runs on the target's owning thread. Must not throw.
using TargetProc = std::function<LResult(Handle, MsgId, WParam, LParam)>;

inline constexpr MsgId kNull = 0x0000;
inline constexpr MsgId kDestroy = 0x0002;
inline constexpr MsgId kClose = 0x0010;
inline constexpr MsgId kQuit = 0x0012;
inline constexpr MsgId kNcDestroy = 0x0082;
inline constexpr MsgId kTimer = 0x0113;
inline constexpr MsgId kUser = 0x0400;
inline constexpr MsgId kApp = 0x8000;
inline constexpr MsgId kRegisteredFirst = 0xC000;
inline constexpr MsgId kRegisteredLast = 0xFFFF;

}  // namespace winmsg
