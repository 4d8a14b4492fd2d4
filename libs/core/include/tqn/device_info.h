#pragma once
// The device description: texts that tell the telemetry service which machine a record comes from.
//
// Every probe runs on the calling thread, keeps no state, never logs and never fails visibly: it gives
// its fallback text instead. Any thread may call them.
//
// Linux sources:
// - screen size: the provider installed with SetScreenSizeProvider (the window layer knows the primary
//   display); without one, the preferred mode of the first connected display connector that the kernel's
//   display drivers list under /sys/class/drm; without that, "0*0".
// - MAC address: the first network interface, in the kernel's interface order, that is not a loopback
//   interface and whose hardware address is 6 bytes long.
// - operating system: PRETTY_NAME and VERSION_ID of /etc/os-release (PULIB system information).
// - platform: kPlatformName ("linux") and the processor architecture the program was built for, where
//   the Windows design reported "win" and "x86".

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pulib/machine_id.h"

namespace tqn {

inline constexpr char kPlatformName[] = "linux";

// "x86_64", "x86", "arm64", "arm" or "unknown": the architecture of this build.
const char* CpuArchName();

namespace DeviceInfo {

// The primary screen's width and height in pixels as "width*height" ("1920*1080"); 0 for what cannot be
// found.
std::string ScreenSize();
// "%02X-%02X-%02X-%02X-%02X-%02X" of the first qualifying interface (see above); empty when none.
std::string MacAddress();
// The operating system's name, "Debian GNU/Linux 12 (bookworm)"; "unknown OperatingSystem." when unknown.
std::string OsName();
// The operating system's version, "12"; "-1" when unknown.
std::string OsVersion();

// Answers the primary display's size; false when there is no display. Must be callable from any thread.
using ScreenSizeProvider = std::function<bool(int& width, int& height)>;
// Installs a provider for the whole process and returns the one in force before; an empty function
// restores the default (the display connectors). Guarded; the provider is called without a lock held.
ScreenSizeProvider SetScreenSizeProvider(ScreenSizeProvider provider);

// The preferred mode ("WxH" first line of "modes") of the first connector, in name order, of a
// /sys/class/drm-like folder whose "status" is "connected". False when there is none.
bool ScreenSizeFromDrm(const std::filesystem::path& drm_dir, int& width, int& height);

// The network adapters as PULIB lists them (pulib/machine_id.h), named as the device description knows
// them.
using NetAdapter = PULIB::NetAdapter;
// The interfaces with a hardware address, in the kernel's order.
inline std::vector<NetAdapter> ListNetAdapters() {
    return PULIB::ListNetAdapters();
}
// The MAC address text of the first adapter that is not a loopback and has a 6-byte address; empty
// when none qualifies.
inline std::string MacAddressOf(const std::vector<NetAdapter>& adapters) {
    return PULIB::MacAddressTextOf(adapters);
}

}  // namespace DeviceInfo

// A new log session identifier: md5_hex of a fresh plain GUID text, "-" and the current time in
// milliseconds since 1970-01-01 UTC: 32 lower-case hexadecimal characters. False, with target unchanged,
// when no GUID can be made.
bool NewLogSessionId(std::string& target);

}  // namespace tqn
