/*
 * Supplies the launcher's color set. It comes from a replaceable source function or, when none is
 * set, from the init data's colors converted to wide strings. The source is guarded by a mutex and
 * copied out before it is called.
 */
#include "app/color_set.h"

#include <mutex>
#include <utility>

#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"

namespace GAMELAUNCHER {
namespace {

std::mutex g_mutex;
std::function<tagColorSet()> g_source;

}  // namespace

tagColorSet ColorSetFromInitData() {
    const ColorInfo colors = CLauncherInitMgr::GetInstance().GetColorInfo();
    return {PULIB::Utf8ToWide(colors.theme_color), PULIB::Utf8ToWide(colors.text_color_normal),
            PULIB::Utf8ToWide(colors.text_color_disable), PULIB::Utf8ToWide(colors.text_color_hot)};
}

// Passing an empty function restores the fallback to the init data.
void SetColorSetSource(std::function<tagColorSet()> source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

tagColorSet GetAppColorSet() {
    std::function<tagColorSet()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_source;
    }
    // Called with no lock held: the source may take locks of its own.
    return source ? source() : ColorSetFromInitData();
}

}  // namespace GAMELAUNCHER
