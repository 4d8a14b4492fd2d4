#pragma once
// The message-box request path: a GAMELAUNCHER::tagMsgBoxInfo sent from any thread reaches the main
// window's thread and is shown there as a modal box; its answer goes to the request's callback.
//
//   any thread    PostMsgBoxRequest(main window, request): type 0 posts 1285, type 1 posts 1299, each with
//                 a heap copy of the request as wParam (lParam 0). The main window binds its options hook
//                 on_msg_box to this (CUpgradeCtrl::NotifyMsgBox reaches it).
//   window thread CMsgBoxPresenter::HandleMessage(msg, wParam): the main window calls it from its message
//                 handling for 1285 and 1299 (it answers false for other messages and takes nothing). It
//                 takes the copy over, shows MsgBox (1285) or CVerMsgBox (1299) modally over the owner
//                 and answers.
//
// Answers: 1 (kMsgBoxAnswerOk) when the confirming button closed the box, 2 (kMsgBoxAnswerCancel) when
// the other one did. A request that gets no box gets 2 at once, so that a sender waiting for its answer
// (an upgrader's two-way question) never stalls: one of an unknown type, one for a main window that is
// gone (also when the window dies with the post queued), one that arrives while a box of its kind is
// open, one whose box cannot be created, and one whose box is closed another way than by its buttons.
// The copy is freed on every path. The callback runs on the window thread, except for a request that
// cannot be posted, whose callback runs on the sender's thread (or, when the window dies with the post
// queued, on the thread that drops the queue).
//
// The presenter also runs the close choice (MsgCheckBox), the update offer (CUpdateMsgBox) and the main
// window's own warnings (ShowMessageBox, sharing the one MsgBox with the requests), one of each at a
// time. Given the main window's child registry, it registers each box there while the box runs, so the
// box hides and shows with the main window.
//
// Threads: PostMsgBoxRequest any thread; the presenter on the owner's thread.

#include <duilib/window_impl_base.h>

#include <functional>
#include <memory>
#include <string>

#include "app/msg_box_info.h"
#include "ui/child_windows.h"
#include "ui/msg_boxes.h"

namespace GAMELAUNCHER {

inline constexpr DuiLib::UINT kMsgBoxRequestMsg = 1285;     // a MsgBox request, wParam tagMsgBoxInfo*
inline constexpr DuiLib::UINT kVerMsgBoxRequestMsg = 1299;  // a CVerMsgBox request, wParam tagMsgBoxInfo*

// Posts a heap copy of info to main_window; false when it was not posted (answered 2 at once).
bool PostMsgBoxRequest(DuiLib::HWND main_window, const tagMsgBoxInfo& info);

class CMsgBoxPresenter {
public:
    explicit CMsgBoxPresenter(DuiLib::HWND owner, ChildWindows* children = nullptr)
        : owner_(owner), children_(children) {}
    CMsgBoxPresenter(const CMsgBoxPresenter&) = delete;
    CMsgBoxPresenter& operator=(const CMsgBoxPresenter&) = delete;

    // 1285 and 1299: takes the copy in wparam, shows its box modally and answers; true. Any other
    // message: false, nothing taken.
    bool HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam);

    // A MsgBox over the owner with the text keys of its buttons: 0 without showing anything when a MsgBox
    // is open already (or cannot be created), else the modal result (1 when OK closed it).
    int ShowMessageBox(const std::wstring& title, const std::wstring& text, int style,
                       std::function<void(bool)> answer, const std::wstring& ok_key,
                       const std::wstring& cancel_key);

    // The close choice: 1 minimise to the tray, 2 quit (stored in the settings), 0 when the box was
    // closed another way, could not be created or is open already.
    int ShowCloseChoice();
    // The launcher-update offer, shown now: the answer (true: update) goes to answer, and only when
    // btnUpdate or btnCancel (or Escape) closed the box. An offer arriving while an update box is kept
    // is dropped, and a box closed another way answers nothing: a false answer ends the launcher. The
    // modal result (1 update, 0 otherwise).
    DuiLib::UINT ShowUpdateOffer(const std::wstring& version, const std::wstring& channel_name,
                                 const std::function<void(bool)>& answer);

    // The kept launcher-update box (the main window's message 1127). CreateUpdateBox makes it hidden and
    // keeps it, registered as the update box child: hidden with the owner, and when the owner comes back
    // and the box is not running, show_later is called (the main window posts itself a message whose
    // handler calls RunUpdateBox, so that no modal loop starts inside whoever shows the children). False,
    // with nothing kept, when a box is kept already or the window cannot be created.
    bool CreateUpdateBox(const std::wstring& version, const std::wstring& channel_name, BoxAnswer answer,
                         std::function<void()> show_later);
    // Runs the kept box modally unless it runs already: its modal result, 0 without a run. A box whose
    // window went without being forgotten (closed another way) is dropped when the run ends.
    DuiLib::UINT RunUpdateBox();
    void HideUpdateBox();
    // Drops the kept box: at once, or when its modal run ends when it runs now (the answer callback runs
    // inside the run).
    void ForgetUpdateBox();
    // Whether a box is kept; a kept box whose window went while it did not run is dropped first.
    bool HasUpdateBox();
    DuiLib::WindowImplBase* UpdateBox() const { return update_box_.get(); }
    bool IsUpdateBoxRunning() const { return update_box_running_; }

    // The box running modally now (the innermost one), or null.
    DuiLib::WindowImplBase* OpenBox() const { return open_box_; }

private:
    // Runs box modally (null: nothing) as the open box of its kind; the modal result, 0 without a box.
    DuiLib::UINT RunModal(DuiLib::WindowImplBase* box, ChildWindowKind kind);

    DuiLib::HWND owner_;
    ChildWindows* children_;
    DuiLib::WindowImplBase* open_box_ = nullptr;
    bool msg_box_open_ = false;
    bool ver_box_open_ = false;
    bool check_box_open_ = false;
    // The kept launcher-update box and its child registration.
    std::unique_ptr<DuiLib::WindowImplBase> update_box_;
    ChildWindows::Registration update_box_registration_;
    bool update_box_running_ = false;
    bool forget_update_box_ = false;
};

}  // namespace GAMELAUNCHER
