/*
 * Carries message box requests to the main window and shows them there modally, and keeps the
 * launcher update box between its showings. PostMsgBoxRequest posts a heap copy of the request,
 * and HandleMessage takes that copy back when the message arrives. RunModal runs each box to its
 * end and tracks the innermost open box in open_box_. Each kind of box has its own open flag, so a
 * second box of a kind that is already open gets 0 or a cancel answer. The update box lives in
 * update_box_ across hides and shows, and forgetting it while RunUpdateBox is running is put off
 * until the run ends.
 */
#include "ui/msg_box_requests.h"

#include <duilib/window.h>

#include <memory>
#include <utility>

#include "store/setting_mgr.h"
#include "timber/timber.h"
#include "ui/msg_boxes.h"
#include "winmsg/target.h"

namespace GAMELAUNCHER {
namespace {

using namespace DuiLib;

// A request without a callback gets no answer at all.
void AnswerCancel(const tagMsgBoxInfo& info) {
    if (info.callback)
        info.callback(kMsgBoxAnswerCancel);
}

// Sets flag for the life of the scope.
class OpenFlag {
public:
    explicit OpenFlag(bool& flag) : flag_(flag) { flag_ = true; }
    // Clears the flag on every way out of the scope, early returns included, so that kind of box
    // can open again.
    ~OpenFlag() { flag_ = false; }
    OpenFlag(const OpenFlag&) = delete;
    OpenFlag& operator=(const OpenFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

bool PostMsgBoxRequest(HWND main_window, const tagMsgBoxInfo& info) {
    // Type 0 maps to the plain box message and type 1 to the version box message; any other type
    // gives 0 and is dropped below.
    const UINT msg = info.type == 0 ? kMsgBoxRequestMsg : info.type == 1 ? kVerMsgBoxRequestMsg : 0;
    if (msg == 0) {
        TLOGW("message box request of type %d dropped.", info.type);
        AnswerCancel(info);
        return false;
    }
    // A post that never reaches the window answers with cancel and frees the copy; the window frees it
    // after its answer.
    auto* copy = new tagMsgBoxInfo(info);
    const bool posted = winmsg::PostMessage(main_window, msg, reinterpret_cast<WPARAM>(copy), 0, [copy] {
        AnswerCancel(*copy);
        delete copy;
    });
    if (!posted) {
        TLOGW("message box request dropped: no main window.");
        delete copy;
        AnswerCancel(info);
        return false;
    }
    return true;
}

bool CMsgBoxPresenter::HandleMessage(UINT msg, WPARAM wparam) {
    if (msg != kMsgBoxRequestMsg && msg != kVerMsgBoxRequestMsg)
        return false;
    // Takes ownership of the copy that PostMsgBoxRequest posted, so it is freed on every return
    // from here.
    std::unique_ptr<tagMsgBoxInfo> info(reinterpret_cast<tagMsgBoxInfo*>(wparam));
    if (!info)
        return true;
    const bool ver = msg == kVerMsgBoxRequestMsg;
    // A plain box and a version box can be open at once, but a second request of the kind already
    // open is turned away.
    bool& open = ver ? ver_box_open_ : msg_box_open_;
    if (open) {
        TLOGW("a message box of this kind is open; the request is answered with cancel.");
        AnswerCancel(*info);
        return true;
    }
    OpenFlag flag(open);
    bool answered = false;
    // Captures by reference, so the answer is only valid until HandleMessage returns.
    BoxAnswer answer = [&info, &answered](bool ok) {
        answered = true;
        if (info->callback)
            info->callback(ok ? kMsgBoxAnswerOk : kMsgBoxAnswerCancel);
    };
    RunModal(
        ver ? static_cast<DuiLib::WindowImplBase*>(CVerMsgBox::Create(
                  owner_, info->title, info->text, info->style, answer, info->ok_text, info->cancel_text))
            : ShowMsgBox(owner_, info->title, info->text, info->style, answer, info->ok_text,
                         info->cancel_text),
        ver ? ChildWindowKind::kVerBox : ChildWindowKind::kMsgBox);
    // Makes sure every request gets exactly one answer, also when the box closes without answering
    // or could not be created (RunModal then returns 0).
    if (!answered)
        AnswerCancel(*info);
    return true;
}

UINT CMsgBoxPresenter::RunModal(DuiLib::WindowImplBase* box, ChildWindowKind kind) {
    if (!box)
        return 0;
    // The box is deleted when RunModal returns, after ShowModal has ended.
    std::unique_ptr<DuiLib::WindowImplBase> owned(box);
    ChildWindows::Registration registration;
    if (children_)
        registration = children_->Register(kind, box->GetHWND());
    // Nested boxes stack: when an inner box ends, open_box_ goes back to the outer one.
    DuiLib::WindowImplBase* outer = std::exchange(open_box_, box);
    const UINT result = box->ShowModal();
    open_box_ = outer;
    return result;
}

int CMsgBoxPresenter::ShowMessageBox(const std::wstring& title, const std::wstring& text, int style,
                                     std::function<void(bool)> answer, const std::wstring& ok_key,
                                     const std::wstring& cancel_key) {
    if (msg_box_open_)
        return 0;
    OpenFlag flag(msg_box_open_);
    return static_cast<int>(
        RunModal(ShowMsgBox(owner_, title, text, style, std::move(answer), ok_key, cancel_key),
                 ChildWindowKind::kMsgBox));
}

int CMsgBoxPresenter::ShowCloseChoice() {
    if (check_box_open_)
        return 0;
    OpenFlag flag(check_box_open_);
    // Only a result of 1 reads the stored close setting; any other result, or a box that is
    // already open, gives 0.
    return RunModal(MsgCheckBox::Create(owner_), ChildWindowKind::kCloseChoice) == 1
               ? CSettingMgr::GetInstance().GetSettingClose()
               : 0;
}

UINT CMsgBoxPresenter::ShowUpdateOffer(const std::wstring& version, const std::wstring& channel_name,
                                       const std::function<void(bool)>& answer) {
    if (!CreateUpdateBox(version, channel_name, answer, {})) {
        TLOGW("a launcher update box is open; the offer is dropped.");
        return 0;
    }
    const UINT result = RunUpdateBox();
    ForgetUpdateBox();
    return result;
}

bool CMsgBoxPresenter::HasUpdateBox() {
    // Drops a kept box whose window has gone, but never while its run is in progress.
    if (update_box_ && !update_box_running_ && !IsWindow(update_box_->GetHWND()))
        ForgetUpdateBox();
    return update_box_ != nullptr;
}

bool CMsgBoxPresenter::CreateUpdateBox(const std::wstring& version, const std::wstring& channel_name,
                                       BoxAnswer answer, std::function<void()> show_later) {
    if (HasUpdateBox())
        return false;
    std::unique_ptr<CUpdateMsgBox> box(
        CUpdateMsgBox::Create(owner_, version, std::move(answer), channel_name));
    if (!box)
        return false;
    CUpdateMsgBox* raw = box.get();
    update_box_ = std::move(box);
    forget_update_box_ = false;
    if (children_) {
        ChildWindowHooks hooks;
        // Hiding is done at once. Showing brings the box to the front only while it runs;
        // otherwise it goes to show_later, which may be empty, as in ShowUpdateOffer.
        hooks.show = [this, raw, show_later = std::move(show_later)](bool show) {
            if (!show) {
                raw->Show(false);
            } else if (update_box_running_) {
                ShowWindow(raw->GetHWND(), true, true);
            } else if (show_later) {
                show_later();
            }
        };
        update_box_registration_ = children_->Register(ChildWindowKind::kUpdateBox, raw->GetHWND(), hooks);
    }
    return true;
}

UINT CMsgBoxPresenter::RunUpdateBox() {
    if (!update_box_ || update_box_running_)
        return 0;
    auto* box = static_cast<CUpdateMsgBox*>(update_box_.get());
    update_box_running_ = true;
    DuiLib::WindowImplBase* outer = std::exchange(open_box_, box);
    const UINT result = box->Show(true);
    open_box_ = outer;
    update_box_running_ = false;
    // A forget requested during the run, or a box whose window was destroyed, is carried out here.
    if (forget_update_box_ || !IsWindow(box->GetHWND())) {
        forget_update_box_ = false;
        update_box_registration_.Reset();
        update_box_.reset();
    }
    return result;
}

void CMsgBoxPresenter::HideUpdateBox() {
    if (update_box_)
        static_cast<CUpdateMsgBox*>(update_box_.get())->Show(false);
}

void CMsgBoxPresenter::ForgetUpdateBox() {
    // The box is still inside its own Show, so it cannot be freed now; RunUpdateBox frees it after
    // the run.
    if (update_box_running_) {
        forget_update_box_ = true;
        return;
    }
    update_box_registration_.Reset();
    update_box_.reset();
}

}  // namespace GAMELAUNCHER
