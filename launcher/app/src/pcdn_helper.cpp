/*
 * Loads the pcdn SDK from a shared library in the module folder, opens it once and uses it to
 * rewrite download URLs. A shared mutex guards the library, its entry points, opened_ and
 * version_: Init and Destroy take it exclusively, while RewriteDownloadUrl, IsOpened and
 * GetVersion share it. Init loads the library and binds its entry points through OpenLocked; a
 * failed step unbinds them and, unless the SDK has run once, unloads the library. Failure codes
 * become tracking events through SendData only after the lock is released, because SendData reads
 * the version through GetVersion, which takes the same mutex.
 */
#include "app/pcdn_helper.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "app/back_door_mgr.h"
#include "app/track_mgr_v2.h"
#include "app/track_pcdn_result.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "sdk_library.h"
#include "timber/timber.h"
#include "tqn/conf.h"

namespace {
// Sent as the url of failure events that concern no particular URL.
constexpr char kNoUrl[] = "-1";
// Passed as the mode argument of every xy_rewrite_url call.
constexpr int kRewriteMode = 2;
}  // namespace

CPCdnHelper::CPCdnHelper() : CPCdnHelper(CTrackMgrV2::GetInstance()) {}

// The hub is held by reference, so it must outlive the helper; the default constructor uses the
// CTrackMgrV2 singleton.
CPCdnHelper::CPCdnHelper(CTrackMgrV2& hub) : hub_(hub), library_(std::make_unique<SdkLibrary>()) {}

// The library stays loaded: see the header.
CPCdnHelper::~CPCdnHelper() = default;

bool CPCdnHelper::Init() {
    FUNC_TRACE();
    Failure failure;
    {
        std::unique_lock lock(mutex_);
        // A second Init after a success returns true and leaves the library alone.
        if (opened_)
            return true;
        const std::wstring path = PULIB::GetModuleDir() + L"/libxyvodsdk.so";
        // A missing file returns false without sending a tracking event.
        if (!PULIB::IsFile(path.c_str())) {
            TLOGE("xyvodsdk.dll file is not exist,path = %s", PULIB::WideToUtf8(path).c_str());
            return false;
        }
        if (!library_->Load(path))
            failure = {"LoadLibrary", SdkLibrary::kLoadFailed};
        else
            failure = OpenLocked();
    }
    // A non-null function_name names the step that failed.
    if (failure.function_name != nullptr) {
        SendData(failure.function_name, failure.code, kNoUrl);
        return false;
    }
    return true;
}

CPCdnHelper::Failure CPCdnHelper::OpenLocked() {
    // Any entry may be null; every call below checks first and turns a null entry into
    // kEntryMissing.
    set_config_path_ = library_->EntryAs<SetConfigPathFn>("xy_set_config_path");
    open_sdk_ = library_->EntryAs<OpenSdkFn>("xy_open_sdk");
    get_version_ = library_->EntryAs<GetVersionFn>("xy_get_version");
    rewrite_url_ = library_->EntryAs<RewriteUrlFn>("xy_rewrite_url");
    close_sdk_ = library_->EntryAs<CloseSdkFn>("xy_close_sdk");

    // The config path is set only in pcdn debug mode, and it points to a save folder in the module
    // folder.
    if (CBackDoorMgr::GetInstance().IsPcdnDebug()) {
        const std::string save_dir = PULIB::WideToUtf8(PULIB::GetModuleDir() + L"/save");
        const std::int32_t code =
            set_config_path_ != nullptr ? set_config_path_(save_dir.c_str()) : SdkLibrary::kEntryMissing;
        if (code != 0) {
            UnloadLocked();
            return {"xy_set_config_path", code};
        }
    }
    const std::string idfa = tqn::Conf::Instance()->Read([](const tqn::Conf& c) { return c.idfa; });
    const std::int32_t code = open_sdk_ != nullptr ? open_sdk_(idfa.c_str()) : SdkLibrary::kEntryMissing;
    if (code != 0) {
        UnloadLocked();
        return {"xy_open_sdk", code};
    }
    // A missing xy_get_version fails the whole open.
    if (get_version_ == nullptr) {
        UnloadLocked();
        return {"xy_get_version", SdkLibrary::kEntryMissing};
    }
    // From here on, UnloadLocked keeps the library loaded.
    started_once_ = true;
    // A null version leaves version_ unchanged.
    if (const char* version = get_version_())
        version_ = version;
    opened_ = true;
    TLOGI("pcdn sdk opened, version %s", version_.c_str());
    return {};
}

void CPCdnHelper::UnloadLocked() {
    set_config_path_ = nullptr;
    open_sdk_ = nullptr;
    get_version_ = nullptr;
    rewrite_url_ = nullptr;
    close_sdk_ = nullptr;
    // A library whose SDK has run once may still have its threads: it stays.
    if (!started_once_)
        library_->Unload();
}

std::string CPCdnHelper::RewriteDownloadUrl(const std::string& url) {
    FUNC_TRACE();
    std::string result = url;
    std::int32_t code = 0;
    {
        std::shared_lock lock(mutex_);
        if (!opened_) {
            TLOGE("pcdn not init.");
            return url;
        }
        // The buffer is zero-filled and 100 bytes longer than the URL, so a 50-byte URL gets 150
        // bytes; strnlen stops at the end of the buffer if the SDK fills it with no terminator.
        std::vector<char> buffer(url.size() + 100, '\0');
        code = rewrite_url_ != nullptr
                   ? rewrite_url_(url.c_str(), buffer.data(), static_cast<int>(buffer.size()), kRewriteMode)
                   : SdkLibrary::kEntryMissing;
        if (code == 0) {
            const std::string rewritten(buffer.data(), strnlen(buffer.data(), buffer.size()));
            if (!rewritten.empty())
                result = rewritten;
            else
                TLOGW("pcdn gave an empty url; the given one is used");
        }
    }
    // On failure the original url is both reported and returned.
    if (code != 0)
        SendData("xy_rewrite_url", code, url);
    TLOGI("switch pcdn download.url = %s", result.c_str());
    return result;
}

bool CPCdnHelper::Destroy() {
    FUNC_TRACE();
    std::int32_t code = 0;
    {
        std::unique_lock lock(mutex_);
        if (!opened_)
            return true;
        code = close_sdk_ != nullptr ? close_sdk_() : SdkLibrary::kEntryMissing;
        // opened_ goes false even when close fails, so a later Init runs the whole open again.
        opened_ = false;
    }
    if (code != 0)
        SendData("xy_close_sdk", code, kNoUrl);
    return true;
}

void CPCdnHelper::SendData(const std::string& function_name, std::int32_t code, const std::string& url) {
    auto event = std::make_unique<CTrackPcdnResult>();
    event->result = code;
    event->function_name = function_name;
    event->url = url;
    event->version = GetVersion();
    // The event carries the current version, or an empty one if the SDK never opened.
    hub_.PostEvent(std::move(event));
    TLOGE("load %s failed,code = %d,url = %s", function_name.c_str(), code, url.c_str());
}

bool CPCdnHelper::IsOpened() const {
    std::shared_lock lock(mutex_);
    return opened_;
}

std::string CPCdnHelper::GetVersion() const {
    std::shared_lock lock(mutex_);
    return version_;
}
