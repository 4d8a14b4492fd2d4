/*
 * Turns the launcher's numeric option state into the look of the play button and its side option
 * button. A raw state from 0 to 20 is first mapped through kStateMap to a PlayButtonState. That
 * value then indexes kLooks for a text key, an image and color style, and an option button kind.
 * ApplyPlayButtonState writes the resulting DuiLib attributes onto controls found by name, toggles
 * the progress labels, and widens the play layout when the option button is shown. Values outside
 * either table fall back to look 6, a disabled START_DOWNLOAD.
 */
#include "ui/play_button_state.h"

#include <duilib/control.h>
#include <duilib/paint_manager.h>

#include <array>

#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"

namespace GAMELAUNCHER {
namespace {

// Look picks the image set, text color and cursor; Option picks which side button, if any,
// appears.
enum class Look { Normal, NormalHotText, Hot, Disabled };
enum class Option { None, CompaUpdate, Shutdown };

struct StateLook {
    const wchar_t* text_key;
    Look look;
    Option option;
};

// Indexed directly by PlayButtonState 0-15, so the order of entries must match the state numbers;
// entry 6 also serves as the fallback.
constexpr std::array<StateLook, 16> kLooks{{
    {L"CHECK_VERSION", Look::Disabled, Option::None},
    {L"PAUSE_DOWNLOAD", Look::Hot, Option::None},
    {L"CONTINUE_DOWNLOADING", Look::Normal, Option::None},
    {L"INSTALLATION", Look::Disabled, Option::None},
    {L"PREPARING", Look::Disabled, Option::None},
    {L"CHECKING", Look::Disabled, Option::None},
    {L"START_DOWNLOAD", Look::Disabled, Option::None},
    {L"START_DOWNLOAD", Look::Normal, Option::None},
    {L"CONTINUE_DOWNLOADING", Look::Normal, Option::None},
    {L"CONTINUE_DOWNLOADING", Look::Normal, Option::None},
    {L"UPDATE_LAUNCHER", Look::NormalHotText, Option::None},
    {L"PLAY_NOW", Look::Normal, Option::CompaUpdate},
    {L"UPDATE_GAME", Look::NormalHotText, Option::None},
    {L"PLAY_NOW", Look::Normal, Option::None},
    {L"GAME_STARTING", Look::Disabled, Option::None},
    {L"GAME_RUNNING", Look::Disabled, Option::Shutdown},
}};

// Play-button state of each option state 0-20.
constexpr std::array<PlayButtonState, 21> kStateMap{6, 0, 6,  10, 0,  7,  7,  12, 11, 1, 2,
                                                    6, 3, 13, 7,  14, 15, 13, 9,  4,  5};

const StateLook& LookOf(PlayButtonState state) {
    // Example: state 16 or -1 both read entry 6, so an unknown state shows a disabled button
    // instead of reading outside the array.
    return kLooks[state >= 0 && state < 16 ? static_cast<std::size_t>(state) : 6u];
}

std::wstring Widen(const std::string& text) {
    return PULIB::Utf8ToWide(text);
}

}  // namespace

PlayButtonState MapLauncherStateToPlayButton(std::uint16_t status) {
    // Example: raw status 9 maps to 1, which kLooks shows as the hot PAUSE_DOWNLOAD button; status
    // 21 or more maps to 6.
    return status < kStateMap.size() ? kStateMap[status] : 6;
}

PlayButtonColors ReadPlayButtonColors() {
    const ColorInfo colors = CLauncherInitMgr::GetInstance().GetColorInfo();
    PlayButtonColors out;
    // Only configured, non-empty colors replace a field; otherwise the field keeps the value
    // PlayButtonColors starts with.
    if (!colors.text_color_normal.empty()) {
        out.normal = Widen(colors.text_color_normal);
    }
    if (!colors.text_color_disable.empty()) {
        out.disable = Widen(colors.text_color_disable);
    }
    if (!colors.text_color_hot.empty()) {
        out.hot = Widen(colors.text_color_hot);
    }
    return out;
}

// Starts from the normal images and hand cursor. NormalHotText changes only the text color, Hot
// changes only the images, and Disabled uses one image for all three states with the arrow cursor
// and disable color. Text and tooltip both get the raw text key, not a looked-up string.
AttributeList PlayButtonAttributes(PlayButtonState state, const PlayButtonColors& colors) {
    const StateLook& look = LookOf(state);
    std::wstring color = colors.normal;
    std::wstring normal = L"file='img/btn_playnow.png'";
    std::wstring hot = L"file='img/btn_playnow_hover.png'";
    std::wstring pushed = L"file='img/btn_playnow_pressed.png'";
    std::wstring cursor = L"hand";
    switch (look.look) {
        case Look::Normal:
            break;
        case Look::NormalHotText:
            color = colors.hot;
            break;
        case Look::Hot:
            normal = L"file='img/btn_playnow_hot.png'";
            hot = L"file='img/btn_playnow_hot_hover.png'";
            pushed = L"file='img/btn_playnow_hot_pressed.png'";
            break;
        case Look::Disabled:
            color = colors.disable;
            normal = hot = pushed = L"file='img/btn_playnow_disabled.png'";
            cursor = L"arrow";
            break;
    }
    return {{L"textcolor", color},    {L"normalimage", normal}, {L"hotimage", hot},
            {L"pushedimage", pushed}, {L"text", look.text_key}, {L"tooltip", look.text_key},
            {L"cursor", cursor}};
}

AttributeList OptionButtonAttributes(PlayButtonState state) {
    switch (LookOf(state).option) {
        case Option::CompaUpdate:
            return {{L"normalimage", L"file='img/btn_option_update.png'"},
                    {L"hotimage", L"file='img/btn_option_update_hover.png'"},
                    {L"pushedimage", L"file='img/btn_option_update_pressed.png'"},
                    {L"tooltip", L"GAME_CHECK_COMPA_UPDATE"}};
        case Option::Shutdown:
            return {{L"normalimage", L"file='img/btn_option_close.png'"},
                    {L"hotimage", L"file='img/btn_option_close_hover.png'"},
                    {L"pushedimage", L"file='img/btn_option_close_pressed.png'"},
                    {L"tooltip", L"SHUTDOWN_GAME"}};
        case Option::None:
            break;
    }
    // Without an option button, the images and tooltip are set to empty rather than left alone, so
    // a previous state's option look does not remain.
    return {{L"normalimage", L""}, {L"hotimage", L""}, {L"pushedimage", L""}, {L"tooltip", L""}};
}

bool HasOptionButton(PlayButtonState state) {
    return LookOf(state).option != Option::None;
}

bool ShowsProgress(PlayButtonState state) {
    // States 0 through 6, from CHECK_VERSION to the disabled START_DOWNLOAD, keep the download
    // progress labels visible.
    return state <= 6;
}

void ApplyPlayButtonState(DuiLib::CPaintManagerUI& pm, PlayButtonState state,
                          const PlayButtonColors& colors) {
    for (const wchar_t* name : {L"lab_step", L"lab_desc", L"lab_speed", L"lab_bg", L"lab_fg"}) {
        if (DuiLib::CControlUI* label = pm.FindControl(name)) {
            label->SetVisible(ShowsProgress(state));
        }
    }
    if (DuiLib::CControlUI* play = pm.FindControl(L"btn_play")) {
        for (const auto& [name, value] : PlayButtonAttributes(state, colors)) {
            play->SetAttribute(name, value);
        }
    }
    DuiLib::CControlUI* options = pm.FindControl(L"options");
    // Without an options container, the option button and layout width are left untouched, while
    // the play button has already been updated.
    if (!options) {
        return;
    }
    if (DuiLib::CControlUI* option = pm.FindControl(L"btn_option")) {
        for (const auto& [name, value] : OptionButtonAttributes(state)) {
            option->SetAttribute(name, value);
        }
    }
    if (DuiLib::CControlUI* layout = pm.FindControl(L"h_layout_play")) {
        // The layout widens when the option button is shown, so both buttons fit beside each
        // other.
        layout->SetAttribute(L"width", HasOptionButton(state) ? L"361" : L"281");
    }
    options->SetVisible(HasOptionButton(state));
}

}  // namespace GAMELAUNCHER
