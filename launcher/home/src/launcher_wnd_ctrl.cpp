/*
 * Controller behind the launcher's home window: it fetches the resource configuration, downloads
 * and unpacks the background package, fetches announcements with their banner images, and forwards
 * window events to the announcement and link controls. sequence_mutex_ serializes configuration
 * fetches: one runs on the worker pool, at most one waits, and a newer request displaces the
 * waiting one, which is answered false. Asynchronous handlers reach the controller only through a
 * weak_ptr, so one that is gone stores nothing. Unpacking holds extract_mutex_ while the extractor
 * callbacks count entries and bytes under report_mutex_, and the package is refused past the caps.
 * Results are recorded in CSettingMgr.
 */
#include "home/launcher_wnd_ctrl.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/domain_delegate.h"
#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/net_mgr.h"
#include "app/transfer_policy.h"
#include "downloader/result.h"
#include "home/ann_info_mgr.h"
#include "home/ann_wnd.h"
#include "home/res_config_mgr.h"
#include "home/toolbar_wnd.h"
#include "pulib/atomic_file.h"
#include "pulib/files.h"
#include "pulib/md5.h"
#include "pulib/network.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/url.h"
#include "store/setting_mgr.h"
#include "timber/func_trace.h"
#include "timber/timber.h"
#include "ui/launcher_wnd.h"

namespace lau {
namespace {

// Appended to the policy URL to form the configuration's download address.
constexpr const char* kResConfigName = "res_config.json";
// Files matching this pattern are counted as frames when a background uses display mode 1.
constexpr const wchar_t* kFramePattern = L"launcher_bg_frame*";
constexpr const char* kAnnRetrievePath = "/http/as/sdk/user/ann/retrieve";

// One path component exactly as written: no separator, no "." or "..", nothing the safe join would change.
bool IsPlainComponent(const std::string& text) {
    std::string clean;
    return PULIB::NormalizeUntrustedRelativePath(text, clean) && clean == text &&
           clean.find('/') == std::string::npos;
}

// Exactly 32 hex digits in either case; "ABC…" of 31 characters fails on length before any digit
// is checked.
bool IsMd5Text(const std::string& text) {
    if (text.size() != 32) {
        return false;
    }
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// What the background's finish handler needs, taken before the download.
struct LauncherWndCtrl::BgRequest {
    // Copied by value into the download handler, so the handler needs nothing from the controller
    // until the result arrives.
    std::string language;
    BgImageInfo config;
    std::string folder;  // temp/launcher/<version>/<md5>, UTF-8, no trailing "/"
    std::string target;  // the package inside it
    bool is_zip = false;
};

// Announcements read the same options as this controller, so the singleton is given them at
// construction.
LauncherWndCtrl::LauncherWndCtrl(Services services) : services_(std::move(services)) {
    if (services_.options) {
        CAnnInfoMgr::GetInstance().SetOptions(services_.options);
    }
}

LauncherWndCtrl::~LauncherWndCtrl() = default;

GAMELAUNCHER::NetMgr& LauncherWndCtrl::Net() const {
    return services_.net ? *services_.net : GAMELAUNCHER::NetMgr::GetInstance();
}

CDomainDelegate& LauncherWndCtrl::Domains() const {
    return services_.domains ? *services_.domains : CDomainDelegate::GetInstance();
}

// Accepts and ignores every message.
bool LauncherWndCtrl::OnMessage(int, GAMELAUNCHER::MsgPayload) {
    return true;
}

// ---- resource configuration and sequences ----

void LauncherWndCtrl::DownloadResConfig(Done done) {
    FUNC_TRACE();
    // A null callback becomes a no-op so that every later path can call done without testing it.
    if (!done) {
        done = [](bool) {};
    }
    Done replaced;
    {
        std::lock_guard lock(sequence_mutex_);
        // Example: A is running and B is waiting when C arrives. C takes B's place, and B is
        // answered false after the lock is released.
        if (sequence_running_) {
            // Runs once the running sequence ends; one that waited already is answered now.
            replaced = std::exchange(sequence_waiting_, std::move(done));
            done = nullptr;
        } else {
            sequence_running_ = true;
        }
    }
    if (replaced) {
        replaced(false);
    }
    if (done) {
        StartSequence(std::move(done));
    }
}

void LauncherWndCtrl::StartSequence(Done done) {
    // The task holds a shared pointer to the controller, which keeps it alive until the sequence
    // has run.
    auto self = std::static_pointer_cast<LauncherWndCtrl>(shared_from_this());
    auto held = std::make_shared<Done>(std::move(done));
    if (services_.post_task && services_.post_task([self, held] { self->RunSequence(std::move(*held)); })) {
        return;
    }
    // Without a pool nothing will ever clear the running flag, so it is cleared here. Both the
    // current and the waiting callers are then answered false.
    TLOGE("home content sequence not started: no worker pool");
    Done waiting;
    {
        std::lock_guard lock(sequence_mutex_);
        sequence_running_ = false;
        waiting = std::move(sequence_waiting_);
    }
    if (*held) {
        (*held)(false);
    }
    if (waiting) {
        waiting(false);
    }
}

void LauncherWndCtrl::RunSequence(Done done) {
    // The waiting caller is handed over without clearing sequence_running_, so no new caller can
    // start a second sequence in between.
    const bool ok = FetchResConfig();
    if (done) {
        done(ok);
    }
    Done waiting;
    {
        std::lock_guard lock(sequence_mutex_);
        waiting = std::move(sequence_waiting_);
        sequence_waiting_ = nullptr;
        if (!waiting) {
            sequence_running_ = false;
        }
    }
    if (waiting) {
        StartSequence(std::move(waiting));
    }
}

// Retries the download under the ResConfig rule, and an attempt counts only when CResConfigMgr can
// load the file for the current language. next_host switches the URL to the domain at the
// attempt's index and keeps the URL when that domain is empty. The result is true only when the
// loop ends in kDone; missing options give false.
bool LauncherWndCtrl::FetchResConfig() {
    const auto options = services_.options;
    if (!options) {
        return false;
    }
    const std::string target = PULIB::WideToUtf8(CResConfigMgr::GetInstance().GetConfigFilePath());
    TRANSFER_LOG_TAG(tag);
    GAMELAUNCHER::AttemptLoop loop;
    loop.rule = GAMELAUNCHER::TransferRules::ResConfig();
    loop.tag = tag;
    loop.attempt = [&](const std::string& url) {
        GAMELAUNCHER::DownloadItem item;
        item.url = url;
        item.path = target;
        item.domains = Domains().GetDefaultDomainList();
        item.ca_path = options->GetCaFile();
        item.max_size = kResConfigMaxSize;
        // Whole or absent after a crash is enough: nothing on disk claims this copy, and the next start
        // fetches it again. The folder flush would only cost the refresh another journal commit.
        item.flush_folder = false;
        Net().Download(item, {}, {});
        // Zero tells the loop that the attempt succeeded; anything else is the downloader's error
        // code.
        return item.succeeded ? 0 : item.error_code;
    };
    loop.usable = [&] { return CResConfigMgr::GetInstance().Init(options->GetLanguage()); };
    loop.log_end = [](const std::string& url, int, int code) {
        TLOG(code == DOWNLOADER::SUCCESSED ? 3 : 5, "download res_config file finish.url: %s, code: %d",
             url.c_str(), code);
    };
    loop.offline_line = "netwark is not connetion.";
    loop.network_up = [] { return PULIB::IsNetworkConnected(); };
    loop.next_host = [this](const std::string& url, int attempt) {
        const std::string domain = Domains().GetDomainAt(static_cast<std::uint32_t>(attempt));
        return domain.empty() ? url : PULIB::ReplaceUrlHost(url, domain);
    };
    // Ties the constant to the attempt count in the transfer rule, so changing one without the
    // other fails to compile.
    static_assert(kResConfigAttempts == 3, "the rule's attempts");
    return GAMELAUNCHER::RunAttemptLoop(loop, options->GetPolicyUrl() + kResConfigName).step ==
           GAMELAUNCHER::AttemptStep::kDone;
}

// ---- background package ----

void LauncherWndCtrl::DownloadBgImage(Done done) {
    FUNC_TRACE();
    if (!done) {
        done = [](bool) {};
    }
    BgRequest request;
    request.language = services_.options ? services_.options->GetLanguage() : std::string();
    request.config = CResConfigMgr::GetInstance().GetBgImageInfo();
    CSettingMgr& settings = CSettingMgr::GetInstance();
    const CachedResInfo cached = settings.GetBgImgInfo(request.language);
    const BgImageInfo& config = request.config;
    // No URL means no background is configured; the same md5 with the image still on disk means
    // there is nothing new to fetch. Both answer false.
    if (config.download_url.empty()) {
        done(false);
        return;
    }
    if (config.md5 == cached.md5_ && settings.IsBgImgExist()) {
        done(false);
        return;
    }
    // Everything that names the package's place comes from the server: checked before anything is fetched.
    const std::string name = PULIB::GetUrlFileName(config.download_url);
    if (!PULIB::IsHttpsUrl(config.download_url)) {
        TLOGE("bg img refused: the url is not https: %s", config.download_url.c_str());
        done(false);
        return;
    }
    if (!IsMd5Text(config.md5)) {
        TLOGE("bg img refused: md5 \"%s\" is not 32 hex digits", config.md5.c_str());
        done(false);
        return;
    }
    if (!IsPlainComponent(config.version) || !IsPlainComponent(name)) {
        TLOGE("bg img refused: version \"%s\" or file name \"%s\" is no plain name", config.version.c_str(),
              name.c_str());
        done(false);
        return;
    }
    // A failure to create the folder is ignored here and shows up later as a failed download.
    const std::string base = PULIB::WideToUtf8(PULIB::GetModuleDir()) + "/temp/launcher";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(base), ignored);
    // Builds temp/launcher/<version>/<md5>/<name>. Either join fails when its result would leave
    // its base.
    if (!PULIB::JoinUntrustedPath(base, config.version + "/" + config.md5, request.folder) ||
        !PULIB::JoinUntrustedPath(request.folder, name, request.target)) {
        TLOGE("bg img refused: %s/%s/%s leaves %s", config.version.c_str(), config.md5.c_str(), name.c_str(),
              base.c_str());
        done(false);
        return;
    }
    // Only a ".zip" name is unpacked; any other file is used as the image directly.
    request.is_zip = EndsWith(name, ".zip");

    GAMELAUNCHER::DownloadItem item;
    item.url = config.download_url;
    item.md5 = config.md5;
    item.path = request.target;
    item.domains = Domains().GetDefaultDomainList();
    item.ca_path = services_.options ? services_.options->GetCaFile() : std::string();
    item.max_size = kPackageMaxSize;
    item.is_zip = request.is_zip;

    // The handler holds the controller weakly: one that went away during the download stores nothing.
    std::weak_ptr<WndCtrlBase> weak = weak_from_this();
    // Captures the request and done by value. Success is recorded per language only after the file
    // or the unpacked image is confirmed to be there.
    auto finished = [weak, request, done](const GAMELAUNCHER::DownloadItem& result) {
        if (!result.succeeded) {
            TLOGE("download bg img failed. code: %d", result.error_code);
            done(false);
            return;
        }
        auto base_ctrl = weak.lock();
        if (!base_ctrl) {
            TLOGE("DownloadBgImage fail,weak ptr LauncherWndCtrl catched");
            done(false);
            return;
        }
        auto self = std::static_pointer_cast<LauncherWndCtrl>(base_ctrl);
        CachedResInfo record;
        record.version_ = request.config.version;
        record.md5_ = request.config.md5;
        record.display_mode_ = request.config.display_mode;
        record.frames_ = request.config.frames;
        if (!request.is_zip) {
            if (!PULIB::IsFileExist(PULIB::Utf8ToWide(request.target))) {
                done(false);
                return;
            }
            record.path_ = request.target;
        } else if (!self->UnpackBgImage(request, record.path_, record.frames_count_)) {
            done(false);
            return;
        }
        CSettingMgr::GetInstance().SaveBgImgInfo(request.language, record);
        done(true);
    };
    Net().Download(item, {}, finished);
}

bool LauncherWndCtrl::UnpackBgImage(const BgRequest& request, std::string& image_path, int& frames_count) {
    // The report fields are shared by every extraction, so unpacks run one at a time and the
    // counters are reset before each one.
    std::lock_guard extraction(extract_mutex_);
    {
        std::lock_guard lock(report_mutex_);
        extract_file_name_.clear();
        extract_entries_ = 0;
        extract_refused_ = false;
    }
    const std::wstring folder = PULIB::Utf8ToWide(request.folder);
    PULIB::C7zUtils archive;
    // The controller is its own observer, and OnProgress and OnFileName fill the report fields
    // during Extract.
    archive.SetObserver(std::static_pointer_cast<LauncherWndCtrl>(shared_from_this()));
    const int result = archive.Extract(PULIB::Utf8ToWide(request.target), folder, false, L"");
    std::string last_name;
    bool refused = false;
    {
        std::lock_guard lock(report_mutex_);
        last_name = extract_file_name_;
        refused = extract_refused_;
    }
    if (refused) {
        // Over a cap: nothing of this package stays, the folder it came into included.
        TLOGE("bg img refused: the package unpacks to more than %llu files or %llu bytes",
              static_cast<unsigned long long>(kMaxArchiveEntries),
              static_cast<unsigned long long>(kMaxArchiveBytes));
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(request.folder), ignored);
        return false;
    }
    if (result != 0) {
        TLOGI("bg img extract failed");
        return false;
    }
    // The package itself is removed once it has been extracted successfully.
    PULIB::RemoveFile(PULIB::Utf8ToWide(request.target).c_str());
    // The image is the last entry the extractor reported, joined under the folder. A name that
    // would leave the folder clears the path and fails.
    if (last_name.empty() || !PULIB::JoinUntrustedPath(request.folder, last_name, image_path)) {
        image_path.clear();
        return false;
    }
    frames_count = 0;
    // In frame mode success needs at least one matching frame file; otherwise the single image
    // must exist.
    if (request.config.display_mode == 1) {
        frames_count = PULIB::CountFiles(folder + L"/", kFramePattern);
        return frames_count > 0;
    }
    return PULIB::IsFileExist(PULIB::Utf8ToWide(image_path));
}

// ---- announcements ----

namespace {

// Clears the announcement store and its digest: the announcements are off, or the service has none.
void ClearAnnouncements() {
    if (!CAnnInfoMgr::GetInstance().Clear()) {
        TLOGE("delete ann info file failed.");
    }
    CSettingMgr::GetInstance().SaveAnnInfoMd5("");
}

}  // namespace

void LauncherWndCtrl::PostAnnInfo(Done done) {
    FUNC_TRACE();
    if (!done) {
        done = [](bool) {};
    }
    const AnnConfigInfo config = CResConfigMgr::GetInstance().GetAnnConfigInfo();
    // A configuration missing any of the three fields turns announcements off: the store is
    // cleared, display type 0 is saved, and the call succeeds.
    if (config.anchor_id.empty() || config.host.empty() || config.scenario_identity.empty()) {
        ClearAnnouncements();
        CSettingMgr::GetInstance().SaveAnnDisplayType(0);
        done(true);
        return;
    }
    // The host comes from the server's configuration: only an https base may receive the request.
    if (!PULIB::IsHttpsBaseUrl(config.host)) {
        TLOGE("announcement host refused: \"%s\" is no https base address", config.host.c_str());
        done(false);
        return;
    }
    const std::string url = config.host + kAnnRetrievePath;
    TLOGI("announcement host: %s.", url.c_str());
    nlohmann::ordered_json body;
    body["selectors"] = nlohmann::ordered_json::array({"pc"});
    body["kdw_anchor_id"] = config.anchor_id;
    body["scenario_identity"] = config.scenario_identity;
    body["lang"] = services_.options ? services_.options->GetLanguage() : std::string();
    std::weak_ptr<WndCtrlBase> weak = weak_from_this();
    // Invalid UTF-8 in the body is replaced rather than thrown on.
    Net().Post(
        url, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        [weak, done, display = config.carousel_display](std::int32_t status, const std::string& answer) {
            auto base_ctrl = weak.lock();
            if (!base_ctrl) {
                done(false);
                return;
            }
            std::static_pointer_cast<LauncherWndCtrl>(base_ctrl)->OnAnnAnswer(status, answer, display, done);
        });
}

void LauncherWndCtrl::OnAnnAnswer(std::int32_t status, const std::string& answer, std::int64_t display,
                                  const Done& done) {
    // A 200 answer larger than the cap is treated as a failed request with status -1.
    if (status == 200 && static_cast<std::int64_t>(answer.size()) > kAnnAnswerMaxSize) {
        TLOGE("ann answer refused: %llu bytes", static_cast<unsigned long long>(answer.size()));
        status = -1;
    }
    if (status != 200) {
        TLOGE("post ann info failed. code: %d ", status);
        done(false);
        return;
    }
    // An empty answer means there are no announcements, so the cache is cleared and the call
    // succeeds.
    if (answer.empty()) {
        TLOGE("ann data is empty.");
        ClearAnnouncements();
        done(true);
        return;
    }
    const std::string digest = PULIB::Md5Hex(answer);
    CAnnInfoMgr& store = CAnnInfoMgr::GetInstance();
    // The cache file is written while the banners download; the digest waits for both.
    const std::shared_future<int> cached = store.SaveInBackground(answer);
    if (!cached.valid()) {
        done(false);
        return;
    }
    // Blocks until the background save has finished; only a result of 0 counts as written.
    const auto cache_written = [cached] {
        if (cached.get() == 0)
            return true;
        TLOGE("save info failed.");
        return false;
    };
    const std::string folder = store.GetImageTempDir();
    std::vector<GAMELAUNCHER::DownloadItem> queue;
    const std::vector<AnnImageAnchor> banners = store.GetBannerList();
    // At most kAnnMaxBanners are considered. A refused source is skipped, and a file that already
    // exists is not fetched again.
    for (std::size_t i = 0; i < banners.size() && i < kAnnMaxBanners; ++i) {
        std::string target;
        if (!AnnImagePath(folder, banners[i].img_src, target)) {
            TLOGE("banner image refused: %s", banners[i].img_src.c_str());
            continue;
        }
        if (PULIB::IsFile(PULIB::Utf8ToWide(target).c_str())) {
            continue;
        }
        GAMELAUNCHER::DownloadItem item;
        item.url = banners[i].img_src;
        item.path = target;
        item.domains = Domains().GetDefaultDomainList();
        item.ca_path = services_.options ? services_.options->GetCaFile() : std::string();
        item.max_size = kBannerMaxSize;
        // Each banner's data is flushed before its rename; the folder once, after the last one.
        item.flush_folder = false;
        queue.push_back(std::move(item));
    }
    CSettingMgr& settings = CSettingMgr::GetInstance();
    // Same digest, same display type and nothing to fetch means nothing changed, so the call
    // answers false and stores nothing.
    if (settings.GetAnnInfoMd5() == digest && settings.GetAnnDisplayType() == display && queue.empty()) {
        done(false);
        return;
    }
    if (queue.empty()) {
        // The banners were made durable when they were fetched.
        if (!cache_written()) {
            done(false);
            return;
        }
        settings.SaveAnnInfo(digest, display);
        done(true);
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder), ignored);
    Net().DownloadList(
        std::move(queue), {}, {},
        [done, digest, display, cache_written](const std::vector<GAMELAUNCHER::DownloadItem>& items) {
            // A single failed banner fails the whole update, and the digest is left unchanged.
            for (const auto& item : items) {
                if (!item.succeeded) {
                    TLOGE("download banner image failed.url: %s,code: %d", item.url.c_str(), item.error_code);
                    done(false);
                    return;
                }
            }
            // The banners' names reach the disk before the digest that claims them is
            // handed to the writer, so a crash never leaves a digest naming a banner that
            // is not there; the control is rebuilt while the writer writes.
            PULIB::FlushFolderOf(items.front().path);
            if (!cache_written()) {
                done(false);
                return;
            }
            CSettingMgr::GetInstance().SaveAnnInfo(digest, display);
            done(true);
        });
}

// The name is appended to folder without a separator, so folder must already end with one.
bool LauncherWndCtrl::AnnImagePath(const std::string& folder, const std::string& img_src, std::string& path) {
    const std::string name = PULIB::GetUrlFileName(img_src);
    if (!PULIB::IsHttpsUrl(img_src) || !IsPlainComponent(name)) {
        return false;
    }
    path = folder + name;
    return true;
}

// ---- window hooks ----

DuiLib::CControlUI* LauncherWndCtrl::CreateControl(std::wstring_view class_name,
                                                   GAMELAUNCHER::CLauncherWnd& wnd) {
    // Only "AnnLayout" creates the announcement control; every other class name goes to the link
    // controls.
    if (class_name == L"AnnLayout") {
        // Links open only through command 7, the application's one way to hand a URL to the desktop.
        auto execute = services_.execute_cmd;
        ann_wnd_ = new CAnnWnd(&wnd, [execute](const std::string& url) {
            if (execute) {
                execute(kCmdOpenUrl, url, std::string());
            }
        });
        return ann_wnd_;
    }
    return CreateLinkControl(class_name, wnd);
}

void LauncherWndCtrl::LoadCachedContent(GAMELAUNCHER::CLauncherWnd& wnd) {
    LoadCachedLinks();
    // A cache that can be read and built starts the carousel through a posted message.
    if (CAnnInfoMgr::GetInstance().Init()) {
        if (ann_wnd_ && ann_wnd_->Build()) {
            wnd.PostMessage(CAnnWnd::kMsgCarousel, 0, 1);
        }
    } else {
        // The next answer must replace a cache that cannot be read, even when it is the same.
        CSettingMgr::GetInstance().SaveAnnInfoMd5("");
    }
}

bool LauncherWndCtrl::HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                    bool& handled) {
    // Link controls see the message first, and the announcement control only when none of them
    // handled it. The return is true only when the announcement control handled it.
    ForwardToLinkControls(msg, wparam, lparam, handled);
    if (ann_wnd_ && !handled) {
        ann_wnd_->HandleMessage(msg, wparam, lparam, handled);
        if (handled) {
            return true;
        }
    }
    return false;
}

void LauncherWndCtrl::Notify(DuiLib::TNotifyUI& msg) {
    NotifyLinkControls(msg);
    if (ann_wnd_) {
        ann_wnd_->Notify(msg);
    }
}

void LauncherWndCtrl::OnMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                  bool& handled) {
    // Both the toolbar and the announcements receive every move, whatever handled says.
    if (toolbar_) {
        toolbar_->ShowSubMenu(msg, wparam, lparam, handled);
    }
    if (ann_wnd_) {
        ann_wnd_->OnMouseMove(msg, wparam, lparam, handled);
    }
}

// The announcement control's handled result is discarded.
void LauncherWndCtrl::OnTimer(std::uintptr_t id) {
    if (ann_wnd_) {
        bool handled = false;
        ann_wnd_->OnTimer(DuiLib::WM_TIMER, id, 0, handled);
    }
}

// ---- extractor reports ----

bool LauncherWndCtrl::OnProgress(std::uint64_t total_size, std::uint64_t bytes_done) {
    // Returns false once any cap is exceeded. The refusal stays set until the next UnpackBgImage
    // resets it.
    std::lock_guard lock(report_mutex_);
    if (total_size > kMaxArchiveBytes || bytes_done > kMaxArchiveBytes ||
        extract_entries_ > kMaxArchiveEntries) {
        extract_refused_ = true;
    }
    return !extract_refused_;
}

// Every reported entry is counted and its name kept, so after extraction extract_file_name_ holds
// the last one.
void LauncherWndCtrl::OnFileName(const std::wstring& item_path, std::uint64_t, std::uint64_t) {
    std::lock_guard lock(report_mutex_);
    extract_file_name_ = PULIB::WideToUtf8(item_path);
    if (++extract_entries_ > kMaxArchiveEntries) {
        extract_refused_ = true;
    }
}

void LauncherWndCtrl::OnException(const std::wstring& message, std::uint32_t native_code,
                                  std::uint32_t result_code) {
    TLOGE("Extract file failed,nativeCode: %lu, lresultCode: %lu, msg: %s.",
          static_cast<unsigned long>(native_code), static_cast<unsigned long>(result_code),
          PULIB::WideToUtf8(message).c_str());
}

// Returns a copy taken under the lock, so it can be read while an extraction is running.
std::string LauncherWndCtrl::GetExtractFileName() const {
    std::lock_guard lock(report_mutex_);
    return extract_file_name_;
}

}  // namespace lau
