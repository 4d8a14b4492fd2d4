/*
 * Loads an optional crash-report library from the program folder and starts it with a per-user id,
 * a version string and a region-specific app id. The user id is generated once and saved in the
 * settings, so later runs reuse it. A mutex serializes Init against IsLoaded.
 */
#include "app/crash_sight_helper.h"

#include "pulib/files.h"
#include "pulib/machine_id.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "sdk_library.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"

CCrashSightHelper::CCrashSightHelper() : library_(std::make_unique<SdkLibrary>()) {}

// The library itself stays loaded: see SdkLibrary.
CCrashSightHelper::~CCrashSightHelper() = default;

void CCrashSightHelper::Init() {
    FUNC_TRACE();
    std::lock_guard lock(mutex_);
    const std::wstring path = PULIB::GetModuleDir() + L"/libCrashSight.so";
    if (!PULIB::IsFileExist(path)) {
        // The crash-report library is optional: a program folder without it reports no crashes.
        TLOGI(L"crash file is not exist. path = %s", path.c_str());
        return;
    }
    if (!library_->Load(path)) {
        TLOGE("load dll is failed.code=%d", SdkLibrary::kLoadFailed);
        return;
    }
    const auto init_context = library_->EntryAs<CsInitContextFn>("CS_InitContext");
    if (init_context == nullptr) {
        // The library is unloaded when the entry point is missing, so it is not left loaded
        // without having been started.
        library_->Unload();
        TLOGE("crash init failed.");
        return;
    }
    CSettingMgr& settings = CSettingMgr::GetInstance();
    std::string user_id = settings.GetUserCrashGuid();
    if (user_id.empty()) {
        user_id = PULIB::NewGuidString();
        settings.SaveUserCrashGuid(user_id);
    }
    // The version text and app id are computed before the call, so the strings passed as C
    // pointers stay alive for the duration of init_context.
    const std::string version = VersionText();
    const char* app_id = AppIdForRegion(CLauncherInitMgr::GetInstance().GetSdkRegion());
    TLOGI("crash reporting started, version %s", version.c_str());
    init_context(user_id.c_str(), version.c_str(), app_id);
}

bool CCrashSightHelper::IsLoaded() const {
    std::lock_guard lock(mutex_);
    return library_->IsLoaded();
}

const char* CCrashSightHelper::AppIdForRegion(const std::string& sdk_region) {
    // Only the exact region "cn" selects the mainland id; any other value, including an empty one,
    // gets the other id.
    return sdk_region == "cn" ? kAppIdCn : kAppIdOther;
}

std::string CCrashSightHelper::VersionText() {
    const CLauncherVerMgr& ver = CLauncherVerMgr::GetInstance();
    // For example, version 1.2.3, code 45 and environment id E give "1.2.3_45_E".
    return ver.GetVersion() + "_" + std::to_string(ver.GetVersionCode()) + "_" + ver.GetVornEnvId();
}
