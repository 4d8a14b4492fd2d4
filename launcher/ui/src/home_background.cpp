// The main window's home background: the root control shows either one static image or the frames of an
// animation, played by timer 5, as the cached record of the current language (CSettingMgr's
// bg_img_lang_map_) describes them. Frame files are "launcher_bg_frame<N>.png", N from 1 to the frame count,
// all in the folder of the record's path.
//
// The window keeps no frame image itself: each frame names the one before it as "oldImage", so the
// toolkit's image cache drops it when the new one is loaded and an endless animation holds one frame.
#include <winmsg/timer.h>

#include <chrono>
#include <cmath>
#include <string>

#include "app/launcher_option.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"
#include "ui/launcher_wnd.h"

namespace GAMELAUNCHER {
namespace {

constexpr const wchar_t* kFramePrefix = L"launcher_bg_frame";

CachedResInfo CurrentBgImgInfo(const std::shared_ptr<tagLauncherOption>& options) {
    return options ? CSettingMgr::GetInstance().GetBgImgInfo(options->GetLanguage()) : CachedResInfo{};
}

}  // namespace

void CLauncherWnd::UpdateWindowHomeBackground() {
    auto options = GetOptions();
    if (!options) {
        return;
    }
    const CachedResInfo info = CurrentBgImgInfo(options);
    const std::wstring path = PULIB::Utf8ToWide(info.path_);
    // A missing image keeps the background shown now.
    if (path.empty() || !PULIB::IsFileExist(path)) {
        return;
    }
    SetFrameTimer(false);
    frame_index_ = 0;
    DuiLib::CControlUI* root = m_pm.FindControl(L"root");
    if (info.display_mode_ == 0) {
        if (root) {
            root->SetBkImage(path);
        }
        return;
    }
    if (info.display_mode_ != 1) {
        return;
    }
    if (info.frames_ > 0) {
        frame_period_ms_ = static_cast<int>(std::floor(1000.0 / info.frames_));
    }
    frame_folder_ = PULIB::GetParentDir(path);
    frame_count_ = PULIB::CountFiles(frame_folder_, std::wstring(kFramePrefix) + L"*");
    if (frame_count_ > 0 && frame_count_ == info.frames_count_) {
        // The first frame comes with the first tick; the previous background stays until then.
        if (!frame_timer_running_ && frame_period_ms_ >= 1) {
            SetFrameTimer(true);
        }
        return;
    }
    TLOGI("update home background with dynamic mode fail,bg_img frames :%d", frame_count_);
}

void CLauncherWnd::StepBackgroundFrame() {
    prev_frame_index_ = frame_index_;
    if (frame_count_ > 0) {
        frame_index_ = (frame_index_ + 1) % frame_count_;
        if (frame_index_ == 0) {
            frame_index_ = frame_count_;
        }
    }
    const std::wstring next = frame_folder_ + kFramePrefix + std::to_wstring(frame_index_) + L".png";
    const std::wstring old = frame_folder_ + kFramePrefix + std::to_wstring(prev_frame_index_) + L".png";
    if (DuiLib::CControlUI* root = m_pm.FindControl(L"root")) {
        root->SetBkImage(L"file='" + next + L"' oldImage='" + old + L"'");
    }
}

bool CLauncherWnd::IsFrameAnimationReady() {
    const CachedResInfo info = CurrentBgImgInfo(GetOptions());
    return info.display_mode_ == 1 && frame_count_ > 0 && frame_count_ == info.frames_count_;
}

void CLauncherWnd::SetFrameTimer(bool run) {
    if (run) {
        if (!frame_timer_running_ && frame_period_ms_ > 0 && wnd_ != winmsg::kNullHandle) {
            winmsg::SetTimer(wnd_, kTimerFrame, std::chrono::milliseconds(frame_period_ms_));
            frame_timer_running_ = true;
        }
        return;
    }
    if (frame_timer_running_) {
        winmsg::KillTimer(wnd_, kTimerFrame);
        frame_timer_running_ = false;
    }
}

}  // namespace GAMELAUNCHER
