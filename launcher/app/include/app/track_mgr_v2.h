#pragma once
// CTrackMgrV2: the telemetry hub. Every component hands its usage events (objects derived from INAction)
// to it; on its own message-window thread it adds the common fields (CGeneralContent), turns the event
// into compact JSON and gives the event name and the text to its sink: the telemetry reporter's
// ReportEvent in the programs, a recording sink in tests. Senders never wait for the network.
//
//   auto& hub = CTrackMgrV2::GetInstance();
//   hub.Init(reporter, vorn_env_id, app_version, app_version_code, launcher_version, gid,
//            game_version, game_version_code, test_flag);                 // once, at start-up
//   hub.PostEvent(std::make_unique<SomeAction>(...));                     // any thread, returns at once
//   hub.SendEvent(std::make_unique<LauncherExitAction>());                // waits until it was handed over
//   hub.Stop();                                                           // at exit, after the exit event
//
// Messages of the hub's window (GetWindow()); the sender allocates the payload on the heap, and a non-zero
// wParam hands its ownership to the hub, which deletes it once handled:
//   4025 report an event       lParam INAction*; null is ignored. wParam 0: the sender keeps the event
//                              and must neither change nor free it until the hub has handled it; it may
//                              post the same event again later.
//   4026 game version          lParam TrackGameVersion*; sets game_version and game_version_code
//   4027 application versions  lParam TrackAppVersion*; sets app_version, app_version_code and
//                              launcher_version, and in tqn::Conf app_version and user_agent
//                              ("launcher/v" + app_version)
//   4028 gid                   lParam std::string*; sets gid, here and in tqn::Conf
//   4029 launch phase          wParam non-zero "2", zero "1"; lParam unused
// The helpers below post or send these with ownership handed over and free the payload themselves when
// it does not get through: when the post or send fails (the hub has not started, or has stopped), and,
// through the message layer's drop callback, when the hub stops after a post but before handling it.
// Whoever posts 4025 to 4028 with wParam 1 by hand takes on that duty.
//
// Reporting one event: the event's string values (nested ones too) and its name have line feeds and
// tabs replaced by blanks, so a break never reaches the log as a JSON escape while a backslash in a value
// (a path) stays as it is; then the eight common keys are written over the event's own; the text is the
// JSON with keys in ascending byte order, no spaces, non-ASCII as UTF-8 and bytes that are not valid
// UTF-8 replaced by U+FFFD. An exception while building or reporting one event is logged and the hub goes
// on with the next.
//
// Init: the reporter is held only weakly (an event reported after the reporter is gone is dropped). Each
// text is copied only when non-empty, each code only when above 0; launch_phase is "2" when vorn_env_id
// does not contain "prod" or test_flag is set, else "1". Then the window thread starts (Init waits up to
// 3 s for it). Init works once: a second call, or a call after Stop, changes nothing and returns false.
//
// Threads: Init and Stop run on the owner's thread (start-up and exit), never on the hub's thread. The
// post and send helpers and GetWindow may be called from any thread. The common fields are written by Init
// before the thread starts and afterwards only on the hub's thread; the sink runs only there.
//
// Lifetime: before Init and after Stop there is no window; posts and sends fail at once (no hang at
// exit) and the helpers free their payloads. Stop handles everything queued before it, then joins the
// thread; the destructor calls it too.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/general_content.h"
#include "app/n_action.h"
#include "pulib/msg_window.h"
#include "pulib/single_singleton.h"

namespace tqn::sls {
class SLSReporter;
}

class CTrackMgrV2 : public PULIB::CSingleSingleton<CTrackMgrV2>, public PULIB::CMsgWindow {
public:
    static constexpr winmsg::MsgId kReportEvent = 4025;
    static constexpr winmsg::MsgId kGameVersion = 4026;
    static constexpr winmsg::MsgId kAppVersion = 4027;
    static constexpr winmsg::MsgId kGid = 4028;
    static constexpr winmsg::MsgId kLaunchPhase = 4029;

    // Where reported events go: the event name and the JSON text. Runs on the hub's thread.
    using Sink = std::function<void(const std::string& event_name, const std::string& content)>;

    ~CTrackMgrV2() override;

    // True once the window thread is ready.
    bool Init(std::shared_ptr<tqn::sls::SLSReporter> reporter, const std::string& vorn_env_id,
              const std::string& app_version, std::int64_t app_version_code,
              const std::string& launcher_version, const std::string& gid, const std::string& game_version,
              std::int64_t game_version_code, bool test_flag);
    bool Init(Sink sink, const std::string& vorn_env_id, const std::string& app_version,
              std::int64_t app_version_code, const std::string& launcher_version, const std::string& gid,
              const std::string& game_version, std::int64_t game_version_code, bool test_flag);

    // Handles what is queued, then ends and joins the hub's thread. Safe to call more than once.
    void Stop();

    // Posts message 4025 with wParam 1 and returns at once. False: the hub is not running; the event has
    // been freed.
    bool PostEvent(std::unique_ptr<INAction> event);
    // Sends message 4025 with wParam 1 and returns once the hub has reported the event. False: the hub is
    // not running or stopped before handling it; the event has been freed.
    bool SendEvent(std::unique_ptr<INAction> event);

    // Post messages 4026 to 4029; false when the hub is not running (the payload is freed).
    bool PostGameVersion(std::string game_version, std::int64_t game_version_code);
    bool PostAppVersion(std::string app_version, std::string launcher_version, std::int64_t app_version_code);
    bool PostGid(std::string gid);
    bool PostLaunchPhase(bool second_phase);

protected:
    friend class PULIB::CSingleSingleton<CTrackMgrV2>;
    // The program reaches its hub through GetInstance; tests derive to make hubs of their own.
    CTrackMgrV2();

    winmsg::LResult HandleMessage(winmsg::MsgId id, winmsg::WParam wparam, winmsg::LParam lparam,
                                  bool& handled) override;

private:
    enum class State { kNew, kRunning, kStopped };

    winmsg::LResult OnMessage(winmsg::MsgId id, winmsg::WParam wparam, winmsg::LParam lparam, bool& handled);
    void ReportAction(const INAction& event);
    void Report(std::string event_name, nlohmann::json content);

    template <typename Payload>
    bool PostOwned(winmsg::MsgId id, std::unique_ptr<Payload> payload);

    std::mutex lifecycle_mu_;  // serialises Init and Stop; guards state_
    State state_ = State::kNew;

    // Written by Init before the thread starts, then used only on the hub's thread.
    CGeneralContent common_;
    Sink sink_;
};
