/*
 * Joins an untrusted relative path onto a base directory only when the result stays at or below
 * that base. NormalizeRelative refuses control characters, absolute and drive-letter forms and any
 * ".." component, and rewrites both separators to '/'. StaysInsideBase then walks the cleaned path
 * against the real file system, expanding symbolic links, and JoinOnto builds the returned string.
 * Wide inputs are checked through their UTF-8 form but joined as wide text.
 */
#include "pulib/untrusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>
#include <vector>

#include "pulib/strings.h"

namespace PULIB {
namespace {

// Bound on symbolic links expanded in one walk, so a link cycle ends in refusal instead of
// looping.
constexpr int kMaxLinks = 40;

template <typename Char>
bool IsRefusedChar(Char c) {
    // Cast through the unsigned type first, so a negative char is read as its byte value 0x80–0xFF
    // and passes; NUL is refused as below 0x20.
    const auto v = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    if (v < 0x20 || v == 0x7F) {
        return true;
    }
    if constexpr (sizeof(Char) > 1) {
        // For wide text a lone surrogate or a value beyond U+10FFFF is refused as well.
        return (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF;
    }
    return false;
}

template <typename Char>
bool IsAsciiLetter(Char c) {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template <typename Str>
bool NormalizeRelative(const Str& relative, Str& out) {
    using Char = typename Str::value_type;
    if (relative.empty()) {
        return false;
    }
    for (Char c : relative) {
        if (IsRefusedChar(c)) {
            return false;
        }
    }
    if (relative[0] == Char('/') || relative[0] == Char('\\')) {
        return false;
    }
    // A drive prefix such as "C:" or "c:x" would make the path absolute or drive-relative on
    // Windows.
    if (relative.size() >= 2 && IsAsciiLetter(relative[0]) && relative[1] == Char(':')) {
        return false;
    }
    Str clean;
    Str component;
    auto flush = [&]() -> bool {
        // Empty parts (from "a//b") and "." are dropped; ".." anywhere refuses the whole path
        // rather than being resolved.
        if (component.empty() || component == Str(1, Char('.'))) {
            component.clear();
            return true;
        }
        if (component == Str(2, Char('.'))) {
            return false;
        }
        if (!clean.empty()) {
            clean.push_back(Char('/'));
        }
        clean += component;
        component.clear();
        return true;
    };
    for (Char c : relative) {
        if (c == Char('/') || c == Char('\\')) {
            if (!flush()) {
                return false;
            }
        } else {
            component.push_back(c);
        }
    }
    // Example: "a\./b//c" becomes "a/b/c"; "./" collapses to nothing and is refused like an empty
    // input.
    if (!flush() || clean.empty()) {
        return false;
    }
    out = std::move(clean);
    return true;
}

std::vector<std::string> SplitComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) {
                parts.push_back(std::move(part));
                part.clear();
            }
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

std::string JoinComponents(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& p : parts) {
        path += '/';
        path += p;
    }
    // {"a","b"} gives "/a/b"; no parts give the root "/".
    return path.empty() ? std::string("/") : path;
}

// Resolves clean_relative from the base the way the kernel would, reading links instead of following
// them, and reports whether the location reached is the base or lies below it. Parts that do not exist
// are resolved lexically, which is stricter than the kernel (it would fail there) and never looser.
bool StaysInsideBase(const std::string& base, const std::string& clean_relative) {
    std::error_code ec;
    const std::filesystem::path base_real = std::filesystem::weakly_canonical(base, ec);
    if (ec) {
        return false;
    }
    const std::vector<std::string> base_parts = SplitComponents(base_real.string());
    // The base itself counts as inside: equal component lists match.
    auto inside = [&](const std::vector<std::string>& parts) {
        return parts.size() >= base_parts.size() &&
               std::equal(base_parts.begin(), base_parts.end(), parts.begin());
    };

    std::vector<std::string> current = base_parts;
    std::deque<std::string> todo;
    for (auto& p : SplitComponents(clean_relative)) {
        todo.push_back(std::move(p));
    }
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // ".." above the root stays at the root, as the kernel does; ".." here can only come
            // from link targets, since the cleaned path has none.
            if (!current.empty()) {
                current.pop_back();
            }
            continue;
        }
        current.push_back(std::move(part));
        const std::string path = JoinComponents(current);
        struct stat st {};
        // lstat, not stat, so the link itself is seen and its target walked component by
        // component.
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                continue;  // not there yet: nothing to follow
            }
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            continue;
        }
        if (++links > kMaxLinks) {
            return false;
        }
        // st_size + 1 bytes (256 when st_size is 0); a readlink that fills the whole buffer may
        // have been cut short, so the buffer is doubled and the read retried.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = 0;
        while ((n = readlink(path.c_str(), target.data(), target.size())) >=
               static_cast<ssize_t>(target.size())) {
            target.resize(target.size() * 2);
        }
        // A failed read or an empty target refuses the path.
        if (n <= 0) {
            return false;
        }
        target.resize(static_cast<size_t>(n));
        // The link's own name is dropped so a relative target resolves from the link's directory;
        // an absolute one restarts at the root. Example: base /srv/d, x -> "../etc", relative
        // "x/y": current becomes [srv, d], then .., etc, y give /srv/etc/y, which is outside.
        current.pop_back();
        if (target[0] == '/') {
            current.clear();
        }
        auto target_parts = SplitComponents(target);
        todo.insert(todo.begin(), target_parts.begin(), target_parts.end());
    }
    return inside(current);
}

template <typename Str>
Str JoinOnto(const Str& base, const Str& clean) {
    using Char = typename Str::value_type;
    Str joined = base;
    // base must not be empty (callers check); a '/' is added only when base lacks one, so "/srv"
    // and "/srv/" both give "/srv/a".
    if (joined.back() != Char('/')) {
        joined.push_back(Char('/'));
    }
    return joined + clean;
}

}  // namespace

bool NormalizeUntrustedRelativePath(const std::string& relative, std::string& out) {
    return NormalizeRelative(relative, out);
}

bool NormalizeUntrustedRelativePath(const std::wstring& relative, std::wstring& out) {
    return NormalizeRelative(relative, out);
}

bool JoinUntrustedPath(const std::string& base, const std::string& relative, std::string& out) {
    std::string clean;
    // A NUL inside base would end it early once it reaches the lstat and readlink calls as a C
    // string.
    if (base.empty() || base.find('\0') != std::string::npos || !NormalizeRelative(relative, clean)) {
        return false;
    }
    if (!StaysInsideBase(base, clean)) {
        return false;
    }
    out = JoinOnto(base, clean);
    return true;
}

bool JoinUntrustedPath(const std::wstring& base, const std::wstring& relative, std::wstring& out) {
    std::wstring clean;
    if (base.empty() || base.find(L'\0') != std::wstring::npos || !NormalizeRelative(relative, clean)) {
        return false;
    }
    // The check runs on the UTF-8 form while the result keeps the caller's wide text.
    if (!StaysInsideBase(WideToUtf8(base), WideToUtf8(clean))) {
        return false;
    }
    out = JoinOnto(base, clean);
    return true;
}

bool JoinUntrustedPath(const std::wstring& base, const std::string& relative, std::wstring& out) {
    // Checked before the conversion, which would end the text at a NUL and let "a\0b" pass as "a".
    std::string clean;
    if (!NormalizeRelative(relative, clean)) {
        return false;
    }
    // The wide overload normalizes clean again, which leaves an already clean path unchanged.
    return JoinUntrustedPath(base, Utf8ToWide(clean), out);
}

}  // namespace PULIB
