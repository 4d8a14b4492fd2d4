#pragma once
// CUpdateApp: the updater's process-wide application object. RunUpdater (updater/update_entry.h) hands it
// the checked command-line values; Init checks the installed launcher, takes the updater's lock, starts
// the file log, reads the product configuration, fixes the download hosts, loads the skin, fetches the
// vornway configuration, resolves the install GUID, sets up telemetry and loads the window language.
// ShowUpdateWnd then opens the updater window; Exit ends the program.
//
// Init, in order (the log lines come from Init itself):
//    1. resource/data/ver.dat (CLauncherVerMgr::Init); false -> kInitNoVersionFile, nothing logged.
//    2. CheckSingleInstance: the lock file "LauncherUpdateApp_<vorn_env_id>" (PULIB::CInstanceLock, in
//       the single-instance folder). Another updater holds it, or no lock can be made at all ->
//       kInitFailed: two updaters must never install together.
//    3. InitLogger: timber::InitFileLog with the prefix "update_" (<home>/.vantor/launcher/<env id>/,
//       the trace switch of <home>/.vantor/cfg.data); then the installer files an earlier run left in the
//       program folder are removed (updater::RemoveInstallerLeftovers, updater/installer_files.h).
//    4. "start update launcher. update version is: %s[%ld]."
//    5. the option's version code must be above the version file's; else "launch update version
//       illegal.cur_version: %s[%ld], update version: %s[%ld]" and kInitFailed.
//    6. resource/data/init.dat (CLauncherInitMgr::Init); false -> kInitFailed.
//    7. the values are stored.  8. ReadGid.  9. InitCdnHosts.  10. InitSkin.
//   11. VornwayClient::Fetch(env id, sdk_region, use_korvane != 0); false -> "request vornway failed." and
//       kInitFailed.
//   12. the install GUID (updater::InstallGuid) for the vornway sdk and app_id; its callback copies the
//       GUID into tqn::Conf idfa. Its result is not checked.
//   13. InitTrack.  14. the language texts (GetCurrLanguageValue into the toolkit; empty is no error).
//
// Hosts: InitCdnHosts takes the deployment's domain table (GAMELAUNCHER::GetDeploymentEndpoints, https
// only): "cn" for sdk_region exactly "cn", else "brand" when use_korvane is non-zero, else "global".
// GetCdnHost(i) is host[i % size], or "" for an empty list. GetDohUrls are the deployment's DNS-over-HTTPS
// resolvers, GetCAPath the program's CA bundle (PULIB::GetProgramCaBundle; "" = the system store).
//
// InitTrack: tqn::Conf (sdk_env "dev", region and brand and the application keys from init.dat,
// vorn_env_id and app_version from ver.dat, lang, gid, user agent "launcher/v<version>", channel
// "self-zaphor-1", app_id and game_id and the sdk address and server list from the vornway answer), Apply;
// the worker pool "ThreadPool" of n11::KVPool (4 workers, made when absent); the HTTP manager on it; a new
// telemetry reporter configured with "{}"; CTrackMgrV2::Init (the updater program's own file version as
// launcher version, game version empty and 0, the override flag).
//
// ShowUpdateWnd: the window comes from the window factory (SetWindowFactory; the updater window's is the
// default once it exists); it is created with no owner, visible and overlapped, titled with the language
// text of init.dat's game_name, centred and shown. False when there is no factory or the window cannot be
// created.
//
// Exit: stops the telemetry hub first (so queued events are sent, not dropped), erases "ThreadPool",
// releases the reporter and the HTTP manager, releases the lock, ends the file log, then ends the UI
// loop; RunUpdater then returns 0. A second Exit does nothing.
//
// Threads: everything runs on the UI thread, the getters also on the window's worker thread once Init has
// returned (the values do not change afterwards).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/updater_values.h"

namespace DuiLib {
class CWindowWnd;
}
namespace PULIB {
class CInstanceLock;
}
namespace httpmgr {
class HttpManager;
}
namespace tqn::sls {
class SLSReporter;
}

class CUpdateApp {
public:
    enum InitResult { kInitOk = 0, kInitFailed = 1, kInitNoVersionFile = 2 };
    using WindowFactory = std::function<std::shared_ptr<DuiLib::CWindowWnd>()>;
    // Ends the UI loop at the end of Exit; tests replace it.
    using EndLoop = std::function<void()>;

    static CUpdateApp& GetInstance();

    CUpdateApp();
    ~CUpdateApp();
    CUpdateApp(const CUpdateApp&) = delete;
    CUpdateApp& operator=(const CUpdateApp&) = delete;

    // True on success; see InitResult for the failure kinds (LastInitResult).
    bool Init(const std::string& version, std::int32_t version_code, const std::string& url,
              std::int64_t pack_size, const std::string& pack_md5, const std::string& lang,
              const std::string& channel_name, const std::string& game_path, bool is_backdoor);
    InitResult LastInitResult() const { return init_result_; }

    void SetWindowFactory(WindowFactory factory) { window_factory_ = std::move(factory); }
    void SetEndLoop(EndLoop end_loop) { end_loop_ = std::move(end_loop); }
    bool ShowUpdateWnd();
    void Exit();

    // The current language's text file (JSON); empty when missing or when it is no JSON object (logged).
    std::string GetCurrLanguageValue();
    // The language code Init stores from the options (tests set it alone).
    void SetLanguage(const std::string& code) { language_ = code; }

    // The steps of Init, public for the tests.
    bool CheckSingleInstance(const std::string& vorn_env_id);
    void InitLogger();
    void ReadGid();
    void InitCdnHosts(const std::string& sdk_region, bool use_korvane);
    void InitSkin();
    void InitTrack(bool is_backdoor);

    std::string GetVersion() const { return version_; }
    std::int32_t GetVersionCode() const { return version_code_; }
    std::string GetUrl() const { return url_; }
    std::int64_t GetPackSize() const { return pack_size_; }
    std::string GetPackMd5() const { return pack_md5_; }
    std::string GetLanguage() const { return language_; }
    std::string GetGid() const { return gid_; }
    std::string GetGamePath() const { return game_path_; }
    std::string GetChannelName() const { return channel_name_; }
    std::string GetCAPath() const;
    std::vector<std::string> GetDohUrls() const;
    std::string GetCdnHost(unsigned index) const;
    std::vector<std::string> GetCdnHosts() const { return cdn_hosts_; }
    std::shared_ptr<DuiLib::CWindowWnd> GetWindow() const { return window_; }

private:
    std::string version_;
    std::int32_t version_code_ = 0;
    std::int64_t pack_size_ = 0;
    std::string pack_md5_;
    std::string url_;
    std::string language_;
    std::string gid_;
    std::string game_path_;
    std::string channel_name_;
    std::shared_ptr<httpmgr::HttpManager> http_;
    std::shared_ptr<tqn::sls::SLSReporter> reporter_;
    std::shared_ptr<DuiLib::CWindowWnd> window_;
    std::vector<std::string> cdn_hosts_;
    std::unique_ptr<PULIB::CInstanceLock> lock_;

    InitResult init_result_ = kInitOk;
    WindowFactory window_factory_;
    EndLoop end_loop_;
    bool exited_ = false;
};
