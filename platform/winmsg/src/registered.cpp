/*
 * Gives each name a stable id in the registered range, ignoring ASCII letter case. A new name
 * starts at its hashed slot and probes forward to the first free id, and a known name gets its
 * stored id back. Empty names and a full range give 0.
 */
#include "winmsg/registered.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace winmsg {

namespace {

constexpr std::uint32_t kRange = kRegisteredLast - kRegisteredFirst + 1;

struct Names {
    std::mutex mu;
    std::unordered_map<std::string, MsgId> ids;
    std::unordered_map<MsgId, std::string> names;
};

Names& GetNames() {
    static Names* names = new Names;
    return *names;
}

std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// FNV-1a: the same name gives the same id in every process and every build.
std::uint32_t Hash(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

}  // namespace

MsgId RegisterMessage(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    std::string key = Fold(name);
    Names& names = GetNames();
    std::lock_guard lock(names.mu);
    if (auto it = names.ids.find(key); it != names.ids.end()) {
        return it->second;
    }
    // Every id in the range is taken, so the probe below would never end.
    if (names.ids.size() >= kRange) {
        return 0;
    }
    std::uint32_t slot = Hash(key) % kRange;
    // Linear probing wraps around: if the last slot is taken, the search moves on to slot 0.
    while (names.names.count(kRegisteredFirst + slot) != 0) {
        slot = (slot + 1) % kRange;
    }
    const MsgId id = kRegisteredFirst + slot;
    names.names.emplace(id, key);
    names.ids.emplace(std::move(key), id);
    return id;
}

}  // namespace winmsg
