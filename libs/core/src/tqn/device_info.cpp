#include "tqn/device_info.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "sdkutil/sign_text.h"
#include "tqn/guid.h"

namespace tqn {
namespace {

std::mutex g_provider_mutex;
DeviceInfo::ScreenSizeProvider g_screen_provider;

bool DrmScreenSize(int& width, int& height) {
    return DeviceInfo::ScreenSizeFromDrm("/sys/class/drm", width, height);
}

std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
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
    std::swap(provider, g_screen_provider);
    return provider;
}

bool ScreenSizeFromDrm(const std::filesystem::path& drm_dir, int& width, int& height) {
    std::error_code ec;
    std::vector<std::filesystem::path> connectors;
    for (std::filesystem::directory_iterator it(drm_dir, ec), end; !ec && it != end; it.increment(ec))
        connectors.push_back(it->path());
    std::sort(connectors.begin(), connectors.end());
    for (const auto& connector : connectors) {
        if (PULIB::TrimCopy(FirstLine(connector / "status")) != "connected")
            continue;
        // The preferred mode comes first, as "1920x1080" (an interlaced mode ends in "i").
        int w = 0;
        int h = 0;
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
    if (!found || width < 0 || height < 0) {
        width = 0;
        height = 0;
    }
    return std::to_string(width) + "*" + std::to_string(height);
}

std::vector<NetAdapter> ListNetAdapters() {
    std::vector<NetAdapter> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        NetAdapter adapter;
        adapter.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
        adapter.address.assign(link->sll_addr, link->sll_addr + length);
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return adapters;
}

std::string MacAddressOf(const std::vector<NetAdapter>& adapters) {
    for (const NetAdapter& adapter : adapters) {
        if (adapter.loopback || adapter.address.size() != 6)
            continue;
        const auto& a = adapter.address;
        char text[18];
        std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4],
                      a[5]);
        return text;
    }
    return {};
}

std::string MacAddress() {
    return MacAddressOf(ListNetAdapters());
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
    if (!NewGuidText(guid))
        return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    target = md5_hex(guid + "-" + std::to_string(static_cast<long long>(ms)));
    return true;
}

}  // namespace tqn
