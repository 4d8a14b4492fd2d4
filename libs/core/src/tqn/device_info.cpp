/*
 * Gathers device facts for configuration: CPU architecture from compile-time macros, OS and MAC
 * text from the platform layer, and screen size from a replaceable provider or from DRM connector
 * files. The provider is a global that is swapped and copied under a mutex, so ScreenSize calls it
 * without holding the lock. NewLogSessionId hashes a fresh GUID joined with the current Unix time
 * in milliseconds.
 */
#include "tqn/device_info.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "pulib/files.h"
#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "sdkutil/sign_text.h"
#include "tqn/clock.h"
#include "tqn/guid.h"

namespace tqn {
namespace {

// Guards only g_screen_provider; an empty provider means the DRM fallback is used.
std::mutex g_provider_mutex;
DeviceInfo::ScreenSizeProvider g_screen_provider;

bool DrmScreenSize(int& width, int& height) {
    return DeviceInfo::ScreenSizeFromDrm("/sys/class/drm", width, height);
}

// Kernel attribute files are short; the bounded reader also keeps a FIFO or device at a given root from
// hanging the probe.
std::string FirstLine(const std::filesystem::path& file) {
    std::string text;
    // Reads at most 64 KiB; any failure gives an empty string, which callers treat as not
    // connected or as having no mode.
    if (PULIB::ReadSystemFile(PULIB::Utf8ToWide(file.string()), std::size_t{64} << 10, text) !=
        PULIB::ReadFileResult::kOk)
        return {};
    // Keeps the text before the first newline, or all of it when there is no newline.
    return text.substr(0, text.find('\n'));
}

}  // namespace

const char* CpuArchName() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "x86";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

namespace DeviceInfo {

ScreenSizeProvider SetScreenSizeProvider(ScreenSizeProvider provider) {
    std::lock_guard lock(g_provider_mutex);
    // Returns the previous provider so the caller can restore it.
    std::swap(provider, g_screen_provider);
    return provider;
}

bool ScreenSizeFromDrm(const std::filesystem::path& drm_dir, int& width, int& height) {
    std::error_code ec;
    std::vector<std::filesystem::path> connectors;
    // A directory error stops the scan; whatever was collected so far is still examined.
    for (std::filesystem::directory_iterator it(drm_dir, ec), end; !ec && it != end; it.increment(ec))
        connectors.push_back(it->path());
    // Sorted so the first connected connector by path wins, whatever order the directory lists
    // them in.
    std::sort(connectors.begin(), connectors.end());
    for (const auto& connector : connectors) {
        if (PULIB::TrimCopy(FirstLine(connector / "status")) != "connected")
            continue;
        // The preferred mode comes first, as "1920x1080" (an interlaced mode ends in "i").
        int w = 0;
        int h = 0;
        // A mode such as "1920x1080i" still parses as 1920 by 1080; non-positive sizes move on to
        // the next connector.
        if (std::sscanf(FirstLine(connector / "modes").c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            width = w;
            height = h;
            return true;
        }
    }
    return false;
}

std::string ScreenSize() {
    ScreenSizeProvider provider;
    {
        std::lock_guard lock(g_provider_mutex);
        provider = g_screen_provider;
    }
    int width = 0;
    int height = 0;
    const bool found = provider ? provider(width, height) : DrmScreenSize(width, height);
    // Failure or a negative size reports "0*0"; otherwise, e.g., 1920 and 1080 give "1920*1080".
    if (!found || width < 0 || height < 0) {
        width = 0;
        height = 0;
    }
    return std::to_string(width) + "*" + std::to_string(height);
}

std::string MacAddress() {
    return PULIB::GetMacAddressText();
}

std::string OsName() {
    return PULIB::GetOsDisplayName();
}

std::string OsVersion() {
    return PULIB::GetOsVersionText();
}

}  // namespace DeviceInfo

bool NewLogSessionId(std::string& target) {
    std::string guid;
    // On GUID failure the target is left unchanged and false is returned.
    if (!NewGuidText(guid))
        return false;
    const std::int64_t ms = tqn::Clock::System().UnixMs();
    target = md5_hex(guid + "-" + std::to_string(static_cast<long long>(ms)));
    return true;
}

}  // namespace tqn
