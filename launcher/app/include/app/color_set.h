#pragma once
// GAMELAUNCHER::tagColorSet: the launcher's colour set (theme, normal text, disabled text, hot text), each
// "#AARRGGBB" as init.dat's "colors" give it. The application object answers it
// (LauncherApp::GetColorInfo) and installs itself as the source the boxes and dialogs ask
// (GetAppColorSet); without an installed source, init.dat's colours are the answer.
//
// Threads: any thread; a source is installed and removed on the start-up thread.

#include <functional>
#include <string>

namespace GAMELAUNCHER {

struct tagColorSet {
    std::wstring theme_color;
    std::wstring text_color_normal;
    std::wstring text_color_disable;
    std::wstring text_color_hot;

    bool operator==(const tagColorSet&) const = default;
};

// init.dat's colours as a colour set.
tagColorSet ColorSetFromInitData();

// Installs the source (empty: init.dat's colours again).
void SetColorSetSource(std::function<tagColorSet()> source);
tagColorSet GetAppColorSet();

}  // namespace GAMELAUNCHER
