#pragma once
// lau::AppDelegate: the part of the launcher's start-up that wires the core library to the launcher's
// data. The application object owns one delegate (as a shared object) and calls it three times:
//
//   auto delegate = std::make_shared<lau::AppDelegate>();
//   delegate->OnInit(options, pool);   // HTTP manager on the application pool, tqn::Conf vorn_env_id,
//                                      // the file log ("main_"); the user and log folders into options
//   ... data stores read, language chosen, gid file read ...
//   delegate->OnLaunch(options);       // FillConf, InitGuid, InitVornway, InitReport, CheckGuid
//   ...
//   delegate->Shutdown();              // object pool entry "ThreadPool", reporter, manager, log trees,
//                                      // then the file log's backend
//
// Shutdown is ReleaseServices (the object pool entry, the reporter, the manager) followed by EndLog (the
// log trees and the file log's backend). A program that still logs after the delegate's shutdown calls the
// two apart: ReleaseServices at the shutdown, EndLog after its last line.
//
// OnLaunch runs its steps in that order under one guard: a standard exception in a step (for instance a
// vornway answer whose ids are numbers) is logged at level 5 and skips the later steps; start-up goes on.
//
// FillConf: tqn::Conf from the version file, the product configuration (with its application keys,
// before Apply) and the options; after Apply the vornway gateway is the deployment endpoints' one for
// the region (app/deployment_endpoints.h).
// InitGuid: a new tqn::GuidMigrate whose GUID hook writes the reporter's tags "idfa" and "real_idfa" and
// tqn::Conf idfa, and whose device query asks lau::ApiMgr::QueryDevice (answered (false, false) once
// the delegate is gone).
// InitVornway: lau::ApiMgr::RequestVornway, blocking, with kVornwayTimeoutSeconds as that request's own
// time-out (connect within it, the whole exchange within twice it; the SDK client's own stays as it is),
// so a gateway that hangs delays the start-up by at most twice that; a refused connection fails at once.
// An answer with code 0 sets from "base_url" the SDK address
// (tqn::Conf base_url, only from an "sdk" that is an https URL with a host and beside a
// "sdk_server_list"; any other "sdk" is logged and counts as absent), the server list and "dap_report",
// and from "app_info" the "app_id" and "game_id" (texts; another type ends OnLaunch).
// InitReport: the launcher program's file version into the options (lau::LauncherExePath), a new
// telemetry reporter on the delegate's manager, configured, then CTrackMgrV2::Init.
// CheckGuid: with an SDK address, resolves the install GUID for the application id, then
// RequestUserAgreement: POST {"app_id":..,"env_id":..} (app_id a number when it is all digits and fits,
// else a text) to base_url + "/api/vorn/sdk/common/user_agreement"; a 200 answer's non-empty texts
// data.eula_url_info.privacy_url and term_url replace the product configuration's addresses in memory.
//
// No key or secret reaches the log: tqn::Conf logs without them and the HTTP layer redacts the signed
// query.
//
// Threads: OnInit, OnLaunch and Shutdown run on the start-up / exit thread. The GUID hook may run on the
// SDK client's worker; the members it reads are guarded. Shutdown may be called more than once, also
// without OnLaunch.

#include <memory>
#include <mutex>
#include <string>

namespace GAMELAUNCHER {
struct DeploymentEndpoints;
struct tagLauncherOption;
}  // namespace GAMELAUNCHER
namespace httpmgr {
class HttpManager;
}
namespace timber {
struct FileLogFolders;
}
namespace tqn {
class GuidMigrate;
namespace sls {
class SLSReporter;
}
namespace utils {
class ThreadPool;
}
}  // namespace tqn

namespace lau {

class ApiMgr;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    // The vornway request's time-out in seconds (the HTTP manager's unit: connect within it, the whole
    // exchange within twice it).
    static constexpr int kVornwayTimeoutSeconds = 3;

    using OptionPtr = std::shared_ptr<GAMELAUNCHER::tagLauncherOption>;

    // The SDK client and the deployment endpoints used (tests give their own); null:
    // lau::ApiMgr::GetInstance() and GAMELAUNCHER::GetDeploymentEndpoints(). Both must outlive the
    // delegate and every GUID hook it installs.
    explicit AppDelegate(ApiMgr* api = nullptr, const GAMELAUNCHER::DeploymentEndpoints* endpoints = nullptr);

    bool OnInit(const OptionPtr& options, const std::shared_ptr<tqn::utils::ThreadPool>& pool);
    void OnLaunch(const OptionPtr& options);
    void OnLaunched() {}
    void Shutdown();
    // Shutdown without the log's end: the object pool entry "ThreadPool", the reporter, the HTTP manager.
    void ReleaseServices();
    // The file log alone, as OnInit starts it ("main_", in the folder of the version file's environment,
    // which must have been read): for a start that ends before OnInit and leaves its reason in the log.
    static timber::FileLogFolders StartLog();
    // The log's end: every planted log tree removed (under the forest's mutex), then every queued line
    // written and the file log's backend stopped. Process-wide; later log calls reach no file.
    static void EndLog();

    void FillConf(const OptionPtr& options);
    void InitGuid();
    void InitVornway();
    void InitReport(const OptionPtr& options);
    void CheckGuid();
    void RequestUserAgreement();
    void RunCheckGuid() { CheckGuid(); }

    std::shared_ptr<httpmgr::HttpManager> httpManager() const;
    std::shared_ptr<tqn::sls::SLSReporter> reporter() const;
    std::shared_ptr<tqn::GuidMigrate> guidMigrate() const;

private:
    ApiMgr& api() const;
    // A weak reference to this delegate; empty (with "Exception: " and the text on the standard output
    // stream) when it is not owned by a shared pointer.
    std::weak_ptr<AppDelegate> SelfRef();

    ApiMgr* api_;
    const GAMELAUNCHER::DeploymentEndpoints* endpoints_;
    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<tqn::GuidMigrate> guid_;
    std::shared_ptr<httpmgr::HttpManager> http_;
    std::shared_ptr<tqn::sls::SLSReporter> reporter_;
};

// The user-agreement request body: {"app_id":<number or text>,"env_id":"<env_id>"}, compact. app_id is a
// number when it is all ASCII digits without a leading zero (or exactly "0") and fits 64 bits unsigned.
std::string UserAgreementBody(const std::string& app_id, const std::string& env_id);

// Copies the launcher version file's vorn_env_id into tqn::Conf (the first step of OnInit).
void ApplyVornEnvId();

}  // namespace lau
