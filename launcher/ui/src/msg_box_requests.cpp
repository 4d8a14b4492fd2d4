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

void AnswerCancel(const tagMsgBoxInfo& info) {
    if (info.callback)
        info.callback(kMsgBoxAnswerCancel);
}

// Sets flag for the life of the scope.
class OpenFlag {
public:
    explicit OpenFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~OpenFlag() { flag_ = false; }
    OpenFlag(const OpenFlag&) = delete;
    OpenFlag& operator=(const OpenFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

bool PostMsgBoxRequest(HWND main_window, const tagMsgBoxInfo& info) {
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
    std::unique_ptr<tagMsgBoxInfo> info(reinterpret_cast<tagMsgBoxInfo*>(wparam));
    if (!info)
        return true;
    const bool ver = msg == kVerMsgBoxRequestMsg;
    bool& open = ver ? ver_box_open_ : msg_box_open_;
    if (open) {
        TLOGW("a message box of this kind is open; the request is answered with cancel.");
        AnswerCancel(*info);
        return true;
    }
    OpenFlag flag(open);
    bool answered = false;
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
    if (!answered)
        AnswerCancel(*info);
    return true;
}

UINT CMsgBoxPresenter::RunModal(DuiLib::WindowImplBase* box, ChildWindowKind kind) {
    if (!box)
        return 0;
    std::unique_ptr<DuiLib::WindowImplBase> owned(box);
    ChildWindows::Registration registration;
    if (children_)
        registration = children_->Register(kind, box->GetHWND());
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
    return RunModal(MsgCheckBox::Create(owner_), ChildWindowKind::kCloseChoice) == 1
               ? CSettingMgr::GetInstance().GetSettingClose()
               : 0;
}

UINT CMsgBoxPresenter::ShowUpdateOffer(const std::wstring& version, const std::wstring& channel_name,
                                       const std::function<void(bool)>& answer) {
    bool answered = false;
    auto once = [&](bool ok) {
        answered = true;
        if (answer)
            answer(ok);
    };
    UINT result = 0;
    if (!update_box_open_) {
        OpenFlag flag(update_box_open_);
        std::unique_ptr<CUpdateMsgBox> box(CUpdateMsgBox::Create(owner_, version, once, channel_name));
        if (box) {
            ChildWindows::Registration registration;
            if (children_)
                registration = children_->Register(ChildWindowKind::kUpdateBox, box->GetHWND());
            DuiLib::WindowImplBase* outer = std::exchange(open_box_, box.get());
            result = box->Show(true);
            open_box_ = outer;
        }
    }
    if (!answered && answer)
        answer(false);
    return result;
}

}  // namespace GAMELAUNCHER
