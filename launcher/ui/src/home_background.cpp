// The main window's home background: the root control shows either one static image or the frames of an
// animation, played by timer 5, as the cached record of the current language (CSettingMgr's
// bg_img_lang_map_) describes them. Frame files are "launcher_bg_frame<N>.png", N from 1 to the frame count,
// all in the folder of the record's path.
//
// The window keeps no frame image itself: each frame names the one before it as "oldImage", so the
// toolkit's image cache drops it when the new one is loaded and an endless animation holds one frame. The
// frame after the one shown is prefetched: the toolkit decodes it on its own thread, into the surface of a
// frame already dropped, so a tick only composes and presents.
#include <winmsg/timer.h>

#include <chrono>
#include <cmath>
#include <cstdint>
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

// The part of the control `pos` that shows `changed` (pixels of an image of `size` stretched over it), with
// a margin for the filter of a scaled image. Never empty: the frame must still be painted to be loaded (and
// the frame before it freed) even when nothing differs.
DuiLib::RECT ChangedPart(const DuiLib::RECT& pos, const DuiLib::RECT& changed, const DuiLib::SIZE& size) {
    if (size.cx <= 0 || size.cy <= 0 || changed.IsEmpty()) {
        return DuiLib::RECT{pos.left, pos.top, pos.left + 1, pos.top + 1};
    }
    const std::int64_t w = pos.Width();
    const std::int64_t h = pos.Height();
    DuiLib::RECT part{pos.left + static_cast<int>(changed.left * w / size.cx),
                      pos.top + static_cast<int>(changed.top * h / size.cy),
                      pos.left + static_cast<int>((changed.right * w + size.cx - 1) / size.cx),
                      pos.top + static_cast<int>((changed.bottom * h + size.cy - 1) / size.cy)};
    if (w != size.cx || h != size.cy) {
        part = DuiLib::RECT{part.left - 2, part.top - 2, part.right + 2, part.bottom + 2};
    }
    return part;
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
            m_pm.PrefetchImage(FramePath(1));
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
    const std::wstring next = FramePath(frame_index_);
    const std::wstring old = FramePath(prev_frame_index_);
    if (DuiLib::CControlUI* root = m_pm.FindControl(L"root")) {
        const std::wstring description = L"file='" + next + L"' oldImage='" + old + L"'";
        // The decoding thread found where this frame differs from the one before it: while that one is
        // the root's background, only that part is painted again.
        DuiLib::RECT changed;
        DuiLib::SIZE size;
        const std::wstring shown = L"file='" + old + L"'";
        if (prev_frame_index_ > 0 && root->GetBkImage().starts_with(shown) &&
            m_pm.GetPrefetchedChange(next, changed, size)) {
            root->SetBkImage(description, ChangedPart(root->GetPos(), changed, size));
        } else {
            root->SetBkImage(description);
        }
    }
    // The frame after this one is decoded off this thread while this one shows.
    if (frame_count_ > 0) {
        m_pm.PrefetchImage(FramePath(frame_index_ % frame_count_ + 1));
    }
}

std::wstring CLauncherWnd::FramePath(int index) const {
    return frame_folder_ + kFramePrefix + std::to_wstring(index) + L".png";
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
