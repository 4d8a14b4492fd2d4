/*
 * Turns a drawing description, plus an optional modifier string, into the fields of tagTDrawInfo,
 * and releases the cairo surface an image info holds. Parse resets every field, keeps both raw
 * strings, then reads the description and then the modifier, so a key in the modifier overrides
 * the same key in the description. A part without '=' is taken whole as the image name; any other
 * part is split into name=value pairs, each applied by key. The keys hsl, rotate, size, align and
 * padding are stored but also listed in unsupported.
 */
#include <duilib/image.h>
#include <duilib/paint_manager.h>

#include <cairo.h>

#include <algorithm>

#include "attr_parse.h"

namespace DuiLib {

// The info holds a reference to its cairo surface and drops it here; a null surface is skipped.
tagTImageInfo::~tagTImageInfo() {
    if (surface) {
        cairo_surface_destroy(surface);
    }
}

namespace {

// A part with no '=' anywhere is a bare image name, e.g. "btn.png"; "file='btn.png'
// dest='0,0,10,10'" is an attribute list.
bool IsPlainName(std::wstring_view text) {
    return text.find(L'=') == std::wstring_view::npos;
}

std::wstring_view Trim(std::wstring_view text) {
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::iswspace(static_cast<wint_t>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// Resets every field to its default, the unsupported list and both stored strings included, so a
// second Parse starts from nothing.
void tagTDrawInfo::Clear() {
    *this = tagTDrawInfo{};
}

void tagTDrawInfo::Parse(std::wstring_view description, std::wstring_view modify,
                         const CPaintManagerUI* manager) {
    Clear();
    sDrawString = CDuiString(description);
    sDrawModify = CDuiString(modify);
    // Records each unsupported key only once, even when it appears in both the description and the
    // modifier.
    const auto note_unsupported = [this](std::wstring_view name) {
        if (std::find(unsupported.begin(), unsupported.end(), name) == unsupported.end()) {
            unsupported.emplace_back(name);
        }
    };
    const auto apply = [&](std::wstring_view name, std::wstring_view value) {
        if (name == L"file" || name == L"res") {
            sImageName = CDuiString(value);
        } else if (name == L"restype") {
            sResType = CDuiString(value);
        } else if (name == L"dest") {
            // Only dest is scaled by the manager's DPI; without a manager it stays as written, and
            // source and corner are never scaled.
            rcDest = detail::ParseRect(value);
            if (manager) {
                rcDest = manager->GetDPIObj()->Scale(rcDest);
            }
        } else if (name == L"source") {
            rcSource = detail::ParseRect(value);
        } else if (name == L"corner") {
            rcCorner = detail::ParseRect(value);
        } else if (name == L"fade") {
            // Clamped to a byte: 300 becomes 255 and -5 becomes 0.
            uFade = static_cast<unsigned char>(std::clamp(detail::ParseInt(value), 0, 255));
        } else if (name == L"hole") {
            bHole = detail::ParseBool(value);
        } else if (name == L"xtiled") {
            bTiledX = detail::ParseBool(value);
        } else if (name == L"ytiled") {
            bTiledY = detail::ParseBool(value);
        } else if (name == L"oldImage") {
            // An empty oldImage leaves the earlier value in place instead of clearing it.
            if (!value.empty()) {
                sOldImage = CDuiString(value);
            }
        } else if (name == L"mask") {
            dwMask = detail::ColorValue(value);
        } else if (name == L"gdiplus") {
            bGdiplus = detail::ParseBool(value);
        } else if (name == L"hsl") {
            bHSL = detail::ParseBool(value);
            note_unsupported(name);
        } else if (name == L"rotate") {
            nRotate = detail::ParseInt(value);
            note_unsupported(name);
        } else if (name == L"size") {
            szImage = detail::ParseSize(value);
            note_unsupported(name);
        } else if (name == L"align") {
            sAlign = CDuiString(value);
            note_unsupported(name);
        } else if (name == L"padding") {
            rcPadding = detail::ParseRect(value);
            note_unsupported(name);
        }
    };
    // The description is applied first and the modifier second, so "dest" in both ends with the
    // modifier's rectangle.
    for (std::wstring_view part : {description, modify}) {
        part = Trim(part);
        if (part.empty()) {
            continue;
        }
        if (IsPlainName(part)) {
            sImageName = CDuiString(part);
        } else {
            detail::ParseAttributeList(part, apply);
        }
    }
}

}  // namespace DuiLib
