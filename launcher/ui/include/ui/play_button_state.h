#pragma once
// The play button of the main window: the launcher's option state (emLauncherState, 21 values) reduced to
// one of 16 play-button states, and what each state shows.
//
//   state  text key (text and tooltip)   look                      option button
//   0      "CHECK_VERSION"               disabled                  -
//   1      "PAUSE_DOWNLOAD"              hot                       -
//   2      "CONTINUE_DOWNLOADING"        normal                    -
//   3      "INSTALLATION"                disabled                  -
//   4      "PREPARING"                   disabled                  -
//   5      "CHECKING"                    disabled                  -
//   6      "START_DOWNLOAD"              disabled                  -
//   7      "START_DOWNLOAD"              normal                    -
//   8, 9   "CONTINUE_DOWNLOADING"        normal                    -
//   10     "UPDATE_LAUNCHER"             normal, hot text colour   -
//   11     "PLAY_NOW"                    normal                    compatible update
//   12     "UPDATE_GAME"                 normal, hot text colour   -
//   13     "PLAY_NOW"                    normal                    -
//   14     "GAME_STARTING"               disabled                  -
//   15     "GAME_RUNNING"                disabled                  shut down
// A state outside 0-15 is shown as 6. The progress labels are shown in states 0-6 only; the option
// container only in 11 and 15, with the play layout 361 wide (else 281).
//
// ApplyPlayButtonState sets the attributes on the controls of a window's skin ("btn_play", "lab_step",
// "lab_desc", "lab_speed", "lab_bg", "lab_fg", "h_layout_play", "options", "btn_option"); a control the
// skin lacks is skipped. The disabled look changes only images, colour and cursor: the button stays
// enabled. UI thread of the window; the other functions are pure and run anywhere.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DuiLib {
class CPaintManagerUI;
}

namespace GAMELAUNCHER {

using PlayButtonState = int;
// The play state of a window that has shown no state yet; no option state maps to it.
inline constexpr PlayButtonState kNoPlayButtonState = -1;

// The play-button state of an option state (any 16-bit value; above 20: 6).
PlayButtonState MapLauncherStateToPlayButton(std::uint16_t status);

// The three text colours of the product configuration ("#AARRGGBB" texts).
struct PlayButtonColors {
    std::wstring normal = L"#FFFFFFFF";
    std::wstring disable = L"#FFFFFFFF";
    std::wstring hot = L"#FFFFFFFF";
};
// The colours of init.dat ("text_color_normal", "text_color_disable", "text_color_hot"); "#FFFFFFFF" for
// one the file does not give.
PlayButtonColors ReadPlayButtonColors();

using AttributeList = std::vector<std::pair<std::wstring, std::wstring>>;

// "btn_play" attributes in the order they are set: textcolor, normalimage, hotimage, pushedimage, text,
// tooltip, cursor.
AttributeList PlayButtonAttributes(PlayButtonState state, const PlayButtonColors& colors);
// "btn_option" attributes: normalimage, hotimage, pushedimage, tooltip (empty values without a button).
AttributeList OptionButtonAttributes(PlayButtonState state);
bool HasOptionButton(PlayButtonState state);  // 11 and 15
bool ShowsProgress(PlayButtonState state);    // 0-6 (below 0 too)

void ApplyPlayButtonState(DuiLib::CPaintManagerUI& pm, PlayButtonState state, const PlayButtonColors& colors);

}  // namespace GAMELAUNCHER
