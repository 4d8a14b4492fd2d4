// The launcher update offer (message 1127): the kept CUpdateMsgBox and its answer, which hands the user
// over to the other platform or starts the updater, and ends the launcher only after one of them started.
#include <memory>
#include <utility>

#include "app/track_launcher_transfer_result.h"
#include "app/track_launcher_transfer_start.h"
#include "app/track_mgr_v2.h"
#include "pulib/strings.h"
#include "timber/timber.h"
#include "ui/launcher_wnd.h"
#include "ui/msg_box_requests.h"
#include "upgrade/upgrade_pack.h"

namespace GAMELAUNCHER {
namespace {

using namespace DuiLib;

constexpr LPARAM kUpdateCloseAtOnce = 2;
constexpr std::int32_t kTransferFromOffer = 2;

}  // namespace

WindowImplBase* CLauncherWnd::LauncherUpdateBox() const {
    return msg_boxes_ ? msg_boxes_->UpdateBox() : nullptr;
}

void CLauncherWnd::ShowLauncherUpdateBox(WPARAM wparam) {
    if (wparam == 0) {
        return;
    }
    // The copy is ours from here: freed whatever becomes of the offer.
    auto entry = std::shared_ptr<const UpgradePackInfo>(reinterpret_cast<UpgradePackInfo*>(wparam));
    if (!msg_boxes_ || !GetOptions() || !IsIdle() || msg_boxes_->HasUpdateBox()) {
        TLOGW("launcher update offer %s dropped: not idle or a box is open.", entry->version.c_str());
        return;
    }
    // The box's answer runs at most once, and not at all after the window has gone.
    std::weak_ptr<CLauncherWnd> weak = weak_from_this();
    auto answered = std::make_shared<bool>(false);
    BoxAnswer answer = [weak, entry, answered](bool update) {
        if (std::exchange(*answered, true)) {
            return;
        }
        if (auto self = weak.lock(); self && self->alive_) {
            self->OnLauncherUpdateAnswer(update, *entry);
        }
    };
    const std::string channel = host_.channel_name ? host_.channel_name() : std::string();
    // The version comes from the server's manifest: it is only ever text in the box, never a format.
    if (!msg_boxes_->CreateUpdateBox(PULIB::Utf8ToWide(entry->version), PULIB::Utf8ToWide(channel),
                                     std::move(answer), [this] { Post(kMsgShowUpdateBox); })) {
        TLOGE("the launcher update box cannot be created.");
        return;
    }
    TLOGI("launcher update offer %s (%d).", entry->version.c_str(), entry->version_code);
    RunLauncherUpdateBox();
}

void CLauncherWnd::ShowKeptUpdateBoxLater() {
    // Every show counts, the first one after the window's making included, which no ShowChildWindows
    // makes: an offer that came while the window was still hidden would otherwise keep its box hidden for
    // good and turn every later offer away. Posted, so that no modal loop starts inside whoever shows the
    // window.
    if (msg_boxes_ && msg_boxes_->HasUpdateBox() && !msg_boxes_->IsUpdateBoxRunning()) {
        Post(kMsgShowUpdateBox);
    }
}

void CLauncherWnd::RunLauncherUpdateBox() {
    // Hidden or minimised, the box waits for the window's next show (ShowKeptUpdateBoxLater) or
    // ShowChildWindows.
    if (!msg_boxes_ || !IsWindow(wnd_) || !IsWindowVisible(wnd_) || IsIconic(wnd_)) {
        return;
    }
    msg_boxes_->RunUpdateBox();
}

void CLauncherWnd::OnLauncherUpdateAnswer(bool update, const UpgradePackInfo& entry) {
    msg_boxes_->HideUpdateBox();
    if (!update) {
        TLOGI("launcher update declined; the launcher ends.");
        msg_boxes_->ForgetUpdateBox();
        Post(WM_CLOSE, 0, kUpdateCloseAtOnce);
        return;
    }
    const std::string channel = host_.channel_name ? host_.channel_name() : std::string();
    const std::int64_t code = entry.version_code;
    if (!channel.empty()) {
        CTrackMgrV2::GetInstance().PostEvent(
            std::make_unique<CTrackLauncherTransferStart>(channel, entry.version, code));
    }
    if (host_.run_zqv_process && host_.run_zqv_process(channel)) {
        CTrackMgrV2::GetInstance().PostEvent(
            std::make_unique<CTrackLauncherTransferResult>(kTransferFromOffer, channel, entry.version, code));
        msg_boxes_->ForgetUpdateBox();
        Post(WM_CLOSE, 0, kUpdateCloseAtOnce);
        return;
    }
    const bool started = host_.run_update_process && host_.run_update_process();
    msg_boxes_->ForgetUpdateBox();
    if (started) {
        Post(WM_CLOSE, 0, kUpdateCloseAtOnce);
    } else {
        // The start reported its own failure; the next check offers the update again.
        TLOGW("the updater did not start; the launcher stays open.");
    }
}

}  // namespace GAMELAUNCHER
