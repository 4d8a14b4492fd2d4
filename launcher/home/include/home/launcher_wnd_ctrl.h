#pragma once
// lau::LauncherWndCtrl: the home page's content controller and the main window's IHomePage. It fetches the
// server-driven content of the home page into the stores and setting.dat and reports through each
// operation's completion whether the window must show that content again. It has no window of its own.
//
// DownloadResConfig: one task on the application's worker pool downloads policy_url + "res_config.json" to
// CResConfigMgr's file (at most 1 MiB) and loads it with the options' language; at most 3 attempts, no
// pause between them; after a cut transfer (10028) the next attempt goes to the default domain at the
// attempt's index (which also rebuilds the options' policy addresses), unless the machine is offline, which
// ends the task. done(true) once the configuration loaded, else done(false); the window then runs the four
// content operations in order on that worker.
//
// Sequences: a DownloadResConfig that arrives while one runs (the task and everything its completion does
// on that worker) waits and runs once when it ends; a second waiting request replaces the first, which is
// answered false. So the stores, setting.dat and the extractor's report are written by one sequence at a
// time.
//
// DownloadBgImage: the background package of the current language, when the configuration names one and
// the cached record (CSettingMgr::GetBgImgInfo) does not already hold it. The package must come over https
// with an MD5 of 32 hex digits; its version, MD5 and file name are each one plain path component, so the
// package lands in temp/launcher/<version>/<md5>/<name> under the program folder and nowhere else. A
// ".zip" (exact) is unpacked there and deleted; the unpacked file reported last is the image, and for an
// animation (display_mode 1) the "launcher_bg_frame*" files are counted. The record is saved only when the
// image is present; done(true) then, done(false) on every other outcome. Packages are capped at 512 MiB,
// archives at 4,096 entries and 1 GiB unpacked: a package over a cap keeps nothing, its folder is removed.
//
// DownloadToolbarInfo and DownloadNavigationLinkInfo: the package of the current language (or the
// configuration's "DEFAULT" one) into its store's file save/toolbar/<language>.json or
// save/navigationlink/<language>.json, whatever its URL is called. No package: the store is cleared and its
// record removed, done(true). A package whose MD5 is recorded and whose images are present: nothing, done
// not called. Otherwise the https download (MD5-checked, at most 1 MiB) lands beside the store's file and
// replaces it only when it is JSON naming at most 256 images; the store loads it, the missing images
// (https, plain file names, at most 16 MiB each) download into the image folder, the record is saved, and
// done(true) once every image is there (done(false) when one failed). A refused or failed package keeps
// what was stored and does not call done; an empty list calls done only when no image was missing.
//
// PostAnnInfo: when the configuration names an announcement host (https base only), anchor and scenario,
// POSTs {"selectors":["pc"],"kdw_anchor_id","scenario_identity","lang"} to host +
// "/http/as/sdk/user/ann/retrieve"; an answer (1 MiB at most) is stored through CAnnInfoMgr, the first
// kAnnMaxBanners banner images missing on disk are fetched (https, plain file names), and the answer's
// digest and the carousel setting go to setting.dat only once every banner is there. done(true) when the
// control must be rebuilt. Without host, anchor or scenario the announcements are cleared (done(true)).
//
// The window hooks create the "ToolbarLayout" (CToolbarWnd), "NavigationLinkLayout" (NavigationLinkWnd)
// and "AnnLayout" (CAnnWnd) controls, load the cached toolbar, links and announcements at start (a record
// whose file cannot be loaded is removed), and pass the window's messages, notifications and mouse moves on
// to them.
//
// Threads: the content operations run on pool workers; the hooks on the UI thread. Made with
// std::make_shared: the work posted to the pool holds the controller, the background's finish handler only
// a weak reference.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "home/wnd_ctrl_base.h"
#include "pulib/7z_utils.h"
#include "ui/home_page.h"

class CAnnWnd;
class CDomainDelegate;
class CToolbarWnd;
class NavigationLinkWnd;

namespace GAMELAUNCHER {
class NetMgr;
struct tagLauncherOption;
}  // namespace GAMELAUNCHER

namespace lau {

class LauncherWndCtrl : public WndCtrlBase, public PULIB::I7zObserver, public GAMELAUNCHER::IHomePage {
public:
    struct Services {
        // Runs a task on the application's worker pool; false when it was not queued.
        std::function<bool(std::function<void()>)> post_task;
        std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options;
        GAMELAUNCHER::NetMgr* net = nullptr;  // null: the process-wide one
        CDomainDelegate* domains = nullptr;   // null: the process-wide one
        // Runs an application command (LauncherApp::ExecuteCmd); the toolbar, the navigation links and the
        // announcement links open pages with command 7 (URL in param1). Null: clicks open nothing.
        std::function<bool(int id, const std::string& param1, const std::string& param2)> execute_cmd;
    };

    static constexpr int kCmdOpenUrl = 7;

    static constexpr int kResConfigAttempts = 3;
    static constexpr std::int64_t kResConfigMaxSize = std::int64_t{1} << 20;
    static constexpr std::int64_t kPackageMaxSize = std::int64_t{512} << 20;
    static constexpr std::uint64_t kMaxArchiveEntries = 4096;
    static constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{1} << 30;
    // Toolbar and navigation-link packages: the JSON file, the images it may name, each image.
    static constexpr std::int64_t kContentPackageMaxSize = std::int64_t{1} << 20;
    static constexpr std::size_t kContentPackageMaxImages = 256;
    static constexpr std::int64_t kContentImageMaxSize = std::int64_t{16} << 20;

    // What differs between the toolbar and the navigation-link package.
    struct PackageKind;
    // An announcement answer above this counts as a failed request; banners past the first kAnnMaxBanners
    // cannot show, so they are not fetched either.
    static constexpr std::int64_t kAnnAnswerMaxSize = std::int64_t{1} << 20;
    static constexpr std::size_t kAnnMaxBanners = 7;
    static constexpr std::int64_t kBannerMaxSize = std::int64_t{32} << 20;

    // The banner image file of img_src in folder (with its trailing "/"): false for an address that is no
    // https URL or whose file name is no plain name.
    static bool AnnImagePath(const std::string& folder, const std::string& img_src, std::string& path);

    explicit LauncherWndCtrl(Services services);
    ~LauncherWndCtrl() override;

    void DownloadResConfig(Done done) override;
    void DownloadBgImage(Done done) override;
    void PostAnnInfo(Done done) override;
    void DownloadToolbarInfo(Done done) override;
    void DownloadNavigationLinkInfo(Done done) override;

    void Attach(winmsg::Handle window) override { SetWndHandle(window); }
    DuiLib::CControlUI* CreateControl(std::wstring_view class_name, GAMELAUNCHER::CLauncherWnd& wnd) override;
    void LoadCachedContent(GAMELAUNCHER::CLauncherWnd& wnd) override;
    bool HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                       bool& handled) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam, bool& handled) override;
    void OnTimer(std::uintptr_t id) override;

    // The extractor's reports (the extracting thread).
    bool OnProgress(std::uint64_t total_size, std::uint64_t bytes_done) override;
    void OnFileName(const std::wstring& item_path, std::uint64_t item_count,
                    std::uint64_t files_done) override;
    void OnException(const std::wstring& message, std::uint32_t native_code,
                     std::uint32_t result_code) override;

    // The name of the file the extractor reported last (UTF-8).
    std::string GetExtractFileName() const;

protected:
    bool OnMessage(int id, GAMELAUNCHER::MsgPayload payload) override;

private:
    struct BgRequest;

    // Runs one sequence on this thread: the download, then done, then a request that waited.
    void RunSequence(Done done);
    void StartSequence(Done done);
    bool FetchResConfig();
    // Unpacks the package of request; the image path and frame count, or false.
    bool UnpackBgImage(const BgRequest& request, std::string& image_path, int& frames_count);
    // The announcement service's answer (a pool worker).
    void OnAnnAnswer(std::int32_t status, const std::string& answer, std::int64_t display, const Done& done);

    // The toolbar or navigation-link package of the current language into its store (see the header).
    void DownloadPackage(const PackageKind& kind, Done done);
    static const PackageKind& ToolbarPackage();
    static const PackageKind& NavigationLinkPackage();

    GAMELAUNCHER::NetMgr& Net() const;
    CDomainDelegate& Domains() const;

    // The toolbar and navigation-link controls' share of the window hooks (launcher_wnd_ctrl_controls.cpp).
    DuiLib::CControlUI* CreateLinkControl(std::wstring_view class_name, GAMELAUNCHER::CLauncherWnd& wnd);
    void LoadCachedLinks();
    void ForwardToLinkControls(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam, bool& handled);
    void NotifyLinkControls(DuiLib::TNotifyUI& msg);
    void OpenUrl(const std::string& url) const;

    Services services_;

    // Owned by the window's control tree; set when the window's skin builds them (UI thread).
    CToolbarWnd* toolbar_ = nullptr;
    NavigationLinkWnd* navigation_link_ = nullptr;

    std::mutex sequence_mutex_;  // guards the two below
    bool sequence_running_ = false;
    Done sequence_waiting_;

    // One extraction at a time; the reports below belong to it.
    std::mutex extract_mutex_;
    mutable std::mutex report_mutex_;  // guards the reports: the extracting thread writes, any thread reads
    std::string extract_file_name_;
    std::uint64_t extract_entries_ = 0;
    bool extract_refused_ = false;

    // The announcement control of the window's skin (UI thread); the control tree owns it.
    CAnnWnd* ann_wnd_ = nullptr;
};

}  // namespace lau
