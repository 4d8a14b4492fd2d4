#pragma once
// GAMELAUNCHER::tagLauncherOption: the launcher's shared state record. The application object creates
// one at construction and hands shared references to the start-up delegate, the main window, the SDK API
// client, the upgrade machinery and others. It carries:
//   - hooks between the upgrade machinery, the upgrade controller and the main window;
//   - the figures of the current game operation (state, progress, speed, speed limit, idle flag);
//   - the service addresses and identity values of this run (policy addresses, IP-location address, CA
//     bundle, default headers, language, gid, file version, user and log folders).
//
// Threads:
//   - Hooks are plain members, installed once on the UI thread before any worker starts (the main
//     window's while it initialises, the upgrade controller's in its Init) and never changed afterwards;
//     from then on any thread may call them. A hook may be empty: check before calling. A hook runs on the
//     caller's thread; the main window's hooks only post window messages.
//   - Figures are atomics: any thread reads and writes them. SetLauncherState changes the state and the
//     previous state together.
//   - Texts are read and written only through the accessors below, under one lock, so ApplyEnv may run
//     again on a worker thread while others read the addresses. ApplyEnv writes its three addresses in
//     one step: a reader sees all old or all new ones.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "tqn/guarded.h"

class CLauncherInitMgr;

namespace GAMELAUNCHER {

struct DeploymentEndpoints;

// The texts of the options record. Narrow texts are UTF-8.
struct tagLauncherTexts {
    std::string ca_file;                                 // CA bundle for downloads
    std::map<std::string, std::string> default_headers;  // header prefix ("User-Agent: ") -> value
    std::string file_version;                            // the launcher program's file version
    std::string policy_host;                             // base address of the policy service
    std::string policy_url;                              // launcher policy address, ends with "/0/launcher/"
    std::string migrate_policy_url;    // policy address of the hand-over, ends with "/1/launcher/"
    std::string language;              // language code of this run
    std::string next_language;         // language code chosen for the next start
    std::string gid;                   // content of the gid file
    std::string ipl_user_country_url;  // address of the user-country request
    std::wstring user_dir;             // the user profile folder of the log set-up, ending with "/"
    std::wstring log_dir;              // the log folder, ending with "/"
};

struct tagLauncherOption {
    // Hooks (see Threads above).
    std::function<void(emLauncherState)> on_state_changed;       // after launcher_state changed
    std::function<void(const std::wstring&, int)> on_progress;   // text, percent
    std::function<void(const std::wstring&)> on_speed_text;      // formatted speed, or ""
    std::function<void(const std::wstring&)> on_remaining_text;  // estimated remaining time, or ""
    std::function<void(const tagMsgBoxInfo&)> on_msg_box;
    std::function<void(bool)> on_game_running;  // true: the game started, hide; false: it ended, show
    // The same hook under its other name (the main window's message 1286 with the flag; called with false
    // when the controller puts the state before the game back). One hook, so the window gets one message.
    std::function<void(bool)>& on_flag_changed = on_game_running;
    std::function<void()> on_operation_finished;  // an upgrader ended its cleanup step
    std::function<void()> on_idle_changed;        // SetOptionIdle changed the idle flag
    std::function<void()> on_play_clicked;        // the main window's play button
    std::function<void()> on_option_clicked;      // the main window's option button or list item

    // Figures of the current game operation.
    std::atomic<bool> idle{true};  // no check, download, install or repair is running
    std::atomic<emLauncherState> launcher_state{emLauncherState{}};
    std::atomic<emLauncherState> previous_state{emLauncherState{}};
    std::atomic<std::int64_t> speed{0};               // bytes per second
    std::atomic<std::int64_t> downloaded{0};          // bytes done in the current operation
    std::atomic<std::int64_t> total{0};               // bytes of the current operation
    std::atomic<std::int32_t> percent{0};             // downloaded / total * 100, at most 100
    std::atomic<std::int64_t> max_download_speed{0};  // bytes per second; 0 or less: no limit
    std::atomic<bool> launcher_checked{false};        // the launcher self-update check has finished

    // When state differs from launcher_state: the old state becomes previous_state, state is stored and
    // on_state_changed (when set) is called with it, all under one short lock, so the hook sees the changes
    // in the order they were made; the result is true. False and nothing changed otherwise. The hook only
    // stores and posts: it must not set the state again.
    bool SetLauncherState(emLauncherState state);

    // Builds policy_host, policy_url and migrate_policy_url from base (the policy service's scheme and
    // host), the launcher version file's "env" and "vorn_env_id" and the product configuration's "game_id":
    //   path = ("/p" when env is exactly "prod", else "/d") + "/pcsdk/launcher2" + ("/uat" when env is
    //          exactly "uat") + "/" + game_id + "/" + vorn_env_id
    //   policy_url = base + path + "/0/launcher/", migrate_policy_url = base + path + "/1/launcher/".
    // An empty base changes nothing. Logs both addresses at info level. Any thread.
    void ApplyEnv(const std::string& base);
    // ipl_user_country_url := host + "/api/user_country"; an empty host changes nothing. Any thread.
    void ApplyIpl(const std::string& host);

    // Text accessors; each takes the lock for one read or one write.
    tagLauncherTexts GetTexts() const { return texts_.Get(); }
    std::string GetCaFile() const { return Get(&tagLauncherTexts::ca_file); }
    void SetCaFile(std::string value) { Set(&tagLauncherTexts::ca_file, std::move(value)); }
    std::map<std::string, std::string> GetDefaultHeaders() const {
        return Get(&tagLauncherTexts::default_headers);
    }
    // Adds the header unless its prefix is present already; true when added.
    bool AddDefaultHeader(const std::string& prefix, const std::string& value);
    std::string GetFileVersion() const { return Get(&tagLauncherTexts::file_version); }
    void SetFileVersion(std::string value) { Set(&tagLauncherTexts::file_version, std::move(value)); }
    std::string GetPolicyHost() const { return Get(&tagLauncherTexts::policy_host); }
    std::string GetPolicyUrl() const { return Get(&tagLauncherTexts::policy_url); }
    std::string GetMigratePolicyUrl() const { return Get(&tagLauncherTexts::migrate_policy_url); }
    std::string GetLanguage() const { return Get(&tagLauncherTexts::language); }
    void SetLanguage(std::string value) { Set(&tagLauncherTexts::language, std::move(value)); }
    std::string GetNextLanguage() const { return Get(&tagLauncherTexts::next_language); }
    void SetNextLanguage(std::string value) { Set(&tagLauncherTexts::next_language, std::move(value)); }
    std::string GetGid() const { return Get(&tagLauncherTexts::gid); }
    void SetGid(std::string value) { Set(&tagLauncherTexts::gid, std::move(value)); }
    std::string GetIplUserCountryUrl() const { return Get(&tagLauncherTexts::ipl_user_country_url); }
    std::wstring GetUserDir() const { return Get(&tagLauncherTexts::user_dir); }
    void SetUserDir(std::wstring value) { Set(&tagLauncherTexts::user_dir, std::move(value)); }
    std::wstring GetLogDir() const { return Get(&tagLauncherTexts::log_dir); }
    void SetLogDir(std::wstring value) { Set(&tagLauncherTexts::log_dir, std::move(value)); }

private:
    template <class T>
    T Get(T tagLauncherTexts::*member) const {
        return texts_.Read([member](const tagLauncherTexts& texts) { return texts.*member; });
    }
    template <class T>
    void Set(T tagLauncherTexts::*member, T value) {
        texts_.Update([&](tagLauncherTexts& texts) { texts.*member = std::move(value); });
    }

    tqn::Guarded<tagLauncherTexts> texts_;
    std::mutex state_mutex_;
};

// The state setters shared by the upgraders and the upgrade controller. Both do nothing without a record.
// SetOptionState: option->SetLauncherState(state) (the hook is called on a change).
void SetOptionState(tagLauncherOption* option, emLauncherState state);
inline void SetOptionState(tagLauncherOption* option, int state) {
    SetOptionState(option, static_cast<emLauncherState>(state));
}
// SetOptionIdle: exchanges the idle flag with idle and, when it changed, calls on_idle_changed (when set);
// answers the old value (false without a record).
bool SetOptionIdle(tagLauncherOption* option, bool idle);

// Picks the IP-location host by the product configuration and hands it to option.ApplyIpl: the mainland
// host when "sdk_region" is exactly "cn", else the brand's global host when "use_korvane" is non-zero,
// else the maker's global host. The application object calls it right after reading the product
// configuration, with CLauncherInitMgr::GetInstance() and GetDeploymentEndpoints().
void SelectIplHost(tagLauncherOption& option, const CLauncherInitMgr& init,
                   const DeploymentEndpoints& endpoints);

}  // namespace GAMELAUNCHER
