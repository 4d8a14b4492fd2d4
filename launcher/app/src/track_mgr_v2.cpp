/*
 * Collects telemetry events and hands each one to a sink as compact JSON text that carries a set
 * of shared launch fields. Init sets the sink (an SLS reporter is wrapped through a weak pointer),
 * fills common_ and starts the hub's thread; it succeeds only once. The Post and Send calls pass
 * payloads as messages to the hub's window, and OnMessage either updates common_ and the shared
 * tqn configuration or reports an event. Report removes breaks from the name and content, merges
 * common_ into the content and dumps it to the sink. Stop, which the destructor also runs, ends
 * the thread; state_, guarded by lifecycle_mu_, keeps a stopped or started hub from being started
 * again.
 */
#include "app/track_mgr_v2.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "pulib/strings.h"
#include "timber/timber.h"
#include "tqn/conf.h"
#include "tqn/sls/sls_reporter.h"
#include "winmsg/winmsg.h"

namespace {

// Line feeds and tabs become blanks, so the log never holds a break; "\\n" in a text stays.
void BlankBreaks(std::string& text) {
    // Only the two raw control bytes are replaced, one for one, so the length stays the same:
    // "a\nb\tc" becomes "a b c".
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
}

// Walks the whole value: strings are cleaned in place through a reference to their storage, and
// arrays and objects recurse into every element (object values, not keys); numbers, booleans and
// null are left alone.
void BlankBreaks(nlohmann::json& value) {
    if (value.is_string()) {
        BlankBreaks(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value)
            BlankBreaks(item);
    }
}

}  // namespace

// Writes the common fields over whatever the content already holds, so a key the event also used
// takes the common value; null content becomes an object first, and any other non-object makes
// operator[] throw, which Report catches.
void to_json(nlohmann::json& j, const CGeneralContent& content) {
    if (j.is_null())
        j = nlohmann::json::object();
    j["vorn_env_id"] = content.vorn_env_id;
    j["app_version"] = content.app_version;
    j["app_version_code"] = content.app_version_code;
    j["launcher_version"] = content.launcher_version;
    j["game_version"] = content.game_version;
    j["game_version_code"] = content.game_version_code;
    j["gid"] = content.gid;
    j["launch_phase"] = content.launch_phase;
}

CTrackMgrV2::CTrackMgrV2() = default;

CTrackMgrV2::~CTrackMgrV2() {
    // The window part's own stop would come after this part is gone, while messages may still arrive.
    Stop();
}

bool CTrackMgrV2::Init(std::shared_ptr<tqn::sls::SLSReporter> reporter, const std::string& vorn_env_id,
                       const std::string& app_version, std::int64_t app_version_code,
                       const std::string& launcher_version, const std::string& gid,
                       const std::string& game_version, std::int64_t game_version_code, bool test_flag) {
    // The reporter is held weakly, so the hub never keeps it alive; once it is gone, each event is
    // dropped without a word.
    std::weak_ptr<tqn::sls::SLSReporter> weak = reporter;
    Sink sink = [weak](const std::string& event_name, const std::string& content) {
        if (auto locked = weak.lock())
            locked->ReportEvent(event_name, content);
    };
    return Init(std::move(sink), vorn_env_id, app_version, app_version_code, launcher_version, gid,
                game_version, game_version_code, test_flag);
}

// The state turns kRunning before the thread is started, so after a failed start any later Init is
// still refused.
bool CTrackMgrV2::Init(Sink sink, const std::string& vorn_env_id, const std::string& app_version,
                       std::int64_t app_version_code, const std::string& launcher_version,
                       const std::string& gid, const std::string& game_version,
                       std::int64_t game_version_code, bool test_flag) {
    FUNC_TRACE();
    std::lock_guard lock(lifecycle_mu_);
    if (state_ != State::kNew) {
        TLOGW("the telemetry hub has already been started");
        return false;
    }
    state_ = State::kRunning;
    sink_ = std::move(sink);
    // An empty text or a code that is not positive keeps the value already in common_ rather than
    // blanking it.
    const auto copy_text = [](std::string& field, const std::string& value) {
        if (!value.empty())
            field = value;
    };
    copy_text(common_.vorn_env_id, vorn_env_id);
    copy_text(common_.app_version, app_version);
    copy_text(common_.launcher_version, launcher_version);
    copy_text(common_.gid, gid);
    copy_text(common_.game_version, game_version);
    if (app_version_code > 0)
        common_.app_version_code = app_version_code;
    if (game_version_code > 0)
        common_.game_version_code = game_version_code;
    // The phase is "1" only when the environment id contains "prod" and test_flag is off:
    // "prod-eu" without the test flag gives "1", while "staging", or any run with the flag, gives
    // "2".
    common_.launch_phase = vorn_env_id.find("prod") == std::string::npos || test_flag ? "2" : "1";

    if (!StartThread()) {
        TLOGE("the telemetry hub's thread did not start; events will not be reported");
        return false;
    }
    return true;
}

// Stop may run more than once, since the destructor calls it again; each call marks the hub
// stopped, so a later Init is refused.
void CTrackMgrV2::Stop() {
    FUNC_TRACE();
    std::lock_guard lock(lifecycle_mu_);
    state_ = State::kStopped;
    StopThread();
}

template <typename Payload>
bool CTrackMgrV2::PostOwned(winmsg::MsgId id, std::unique_ptr<Payload> payload) {
    // Ownership leaves the unique_ptr before the post: from here the handler (wparam 1 marks the
    // payload as the message's), the drop callback or the failure path below frees it.
    Payload* raw = payload.release();
    // The drop callback frees a payload whose post got through when the hub stops before handling it.
    if (winmsg::PostMessage(GetWindow(), id, 1, reinterpret_cast<winmsg::LParam>(raw), [raw] { delete raw; }))
        return true;
    // When the post fails, the payload is freed here.
    delete raw;
    return false;
}

bool CTrackMgrV2::PostEvent(std::unique_ptr<INAction> event) {
    return PostOwned(kReportEvent, std::move(event));
}

// Goes through SendMessage rather than a post and has no drop callback; wparam 1 tells the handler
// to free the event once it has been reported.
bool CTrackMgrV2::SendEvent(std::unique_ptr<INAction> event) {
    INAction* raw = event.release();
    // A send that fails ran nothing, so the event is still ours to free.
    if (winmsg::SendMessage(GetWindow(), kReportEvent, 1, reinterpret_cast<winmsg::LParam>(raw)))
        return true;
    delete raw;
    return false;
}

// Version changes travel as messages, so that common_ is updated by the window's handler, which is
// also where Report reads it, instead of from the caller's thread.
bool CTrackMgrV2::PostGameVersion(std::string game_version, std::int64_t game_version_code) {
    return PostOwned(kGameVersion, std::make_unique<TrackGameVersion>(
                                       TrackGameVersion{std::move(game_version), game_version_code}));
}

bool CTrackMgrV2::PostAppVersion(std::string app_version, std::string launcher_version,
                                 std::int64_t app_version_code) {
    return PostOwned(kAppVersion,
                     std::make_unique<TrackAppVersion>(TrackAppVersion{
                         std::move(app_version), std::move(launcher_version), app_version_code}));
}

bool CTrackMgrV2::PostGid(std::string gid) {
    return PostOwned(kGid, std::make_unique<std::string>(std::move(gid)));
}

// The phase needs no payload: it rides in wparam (1 for the second phase, giving "2"; 0 giving
// "1"), and lparam stays 0.
bool CTrackMgrV2::PostLaunchPhase(bool second_phase) {
    return winmsg::PostMessage(GetWindow(), kLaunchPhase, second_phase ? 1 : 0, 0);
}

// The window's entry point; all of the handling is done in OnMessage.
winmsg::LResult CTrackMgrV2::HandleMessage(winmsg::MsgId id, winmsg::WParam wparam, winmsg::LParam lparam,
                                           bool& handled) {
    return OnMessage(id, wparam, lparam, handled);
}

// Each payload case casts lparam back to its type, applies it, and frees it only when wparam is
// non-zero, the posters' mark of a payload the message owns; a null lparam is skipped. Every case
// returns 0.
winmsg::LResult CTrackMgrV2::OnMessage(winmsg::MsgId id, winmsg::WParam wparam, winmsg::LParam lparam,
                                       bool& handled) {
    switch (id) {
        case kReportEvent: {
            handled = true;
            auto* event = reinterpret_cast<INAction*>(lparam);
            if (event == nullptr)
                break;
            ReportAction(*event);
            // ReportAction swallows every exception, so an owned event reaches this point and is
            // freed even when its report failed.
            if (wparam != 0)
                delete event;
            break;
        }
        case kGameVersion: {
            handled = true;
            auto* payload = reinterpret_cast<TrackGameVersion*>(lparam);
            if (payload == nullptr)
                break;
            common_.game_version = payload->game_version;
            common_.game_version_code = payload->game_version_code;
            if (wparam != 0)
                delete payload;
            break;
        }
        case kAppVersion: {
            auto* payload = reinterpret_cast<TrackAppVersion*>(lparam);
            if (payload == nullptr)
                break;
            // The shared configuration takes the new version and a user agent built from it
            // ("1.2.3" gives "launcher/v1.2.3"); common_ then carries the same values into later
            // events.
            tqn::Conf::Instance()->Update([&](tqn::Conf& c) {
                c.app_version = payload->app_version;
                c.user_agent = "launcher/v" + payload->app_version;
            });
            common_.app_version = payload->app_version;
            common_.app_version_code = payload->app_version_code;
            common_.launcher_version = payload->launcher_version;
            if (wparam != 0)
                delete payload;
            break;
        }
        case kGid: {
            auto* payload = reinterpret_cast<std::string*>(lparam);
            if (payload == nullptr)
                break;
            // The gid goes both to the shared configuration and to the fields merged into every
            // later event.
            tqn::Conf::Instance()->Update([&](tqn::Conf& c) { c.gid = *payload; });
            common_.gid = *payload;
            if (wparam != 0)
                delete payload;
            break;
        }
        case kLaunchPhase:
            common_.launch_phase = wparam != 0 ? "2" : "1";
            break;
        default:
            break;
    }
    return 0;
}

void CTrackMgrV2::ReportAction(const INAction& event) {
    // One event must not end the hub: a throwing serialiser or sink is logged and the next event goes on.
    try {
        // ToJson gives the event's full object, its own fields and the INAction ones, before
        // Report merges in the common fields.
        Report(event.event_name, event.ToJson());
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
    } catch (...) {
        TLOGE("...");
    }
}

// The name and content are taken by value because both are rewritten here before they are sent.
void CTrackMgrV2::Report(std::string event_name, nlohmann::json content) {
    // The name travels beside the text, so it gets the text's treatment of breaks and bad bytes here.
    event_name = PULIB::AnsiToUtf8(event_name);
    BlankBreaks(event_name);
    BlankBreaks(content);
    try {
        // If the merge throws, the error is logged and the content is still sent as it stands.
        to_json(content, common_);
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
    }
    // Without a sink, which happens when Init was never called or was given an empty function, the
    // cleaned event is dropped.
    if (!sink_)
        return;
    // A compact dump with no indent; invalid UTF-8 in any string becomes the replacement character
    // instead of making dump throw.
    const std::string text = content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    sink_(event_name, text);
}
