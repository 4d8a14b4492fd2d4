#pragma once
// CCrashSightHelper: hands the crash-report SDK, libCrashSight.so in the program folder, what it needs to
// know about this launcher. Everything else (catching crashes, uploading reports) is the SDK's affair; the
// reports the launcher writes itself come from app/crash_dump.h.
//
// Init, once during start-up after the user settings are read:
//   1. <program folder>/libCrashSight.so missing: "crash file is not exist. path = %s" (info: the library
//      is optional, a program folder without it reports no crashes), return.
//   2. Loaded by absolute path (RTLD_NOW | RTLD_LOCAL). Failure: "load dll is failed.code=%d" (error) with
//      126, beside a line with the loader's own text; return.
//   3. No entry "CS_InitContext": the library is unloaded at once, "crash init failed." (error), return.
//   4. CS_InitContext(user id, version text, application id), all UTF-8 with a terminating NUL:
//        user id         CSettingMgr's user_crash_guid_; when empty, a new PULIB::NewGuidString saved
//                        first through CSettingMgr::SaveUserCrashGuid, so later runs pass the same one
//        version text    version + "_" + version_code + "_" + vorn_env_id of the launcher version file
//        application id  AppIdForRegion(sdk_region of init.dat)
// None of these stops start-up. A started SDK stays loaded until the process ends: it may run threads and
// signal handlers of its own, so the destructor leaves it in place.
//
// Threads: Init runs on the start-up thread before other threads use the helper; a mutex still keeps two
// calls apart.

#include <memory>
#include <mutex>
#include <string>

#include "pulib/single_singleton.h"

class SdkLibrary;

// The SDK's entry: int CS_InitContext(const char* user_id, const char* version, const char* app_id).
using CsInitContextFn = int (*)(const char*, const char*, const char*);

class CCrashSightHelper : public PULIB::CSingleSingleton<CCrashSightHelper> {
public:
    static constexpr char kAppIdCn[] = "6e2d14c8-3b5f-4a71-8c02-9d7e5f16b3a4";
    static constexpr char kAppIdOther[] = "a4c97b2e-d61f-4e38-95ab-1c0e7d3f8260";

    // Tests make helpers of their own; the program uses GetInstance.
    CCrashSightHelper();
    ~CCrashSightHelper();

    void Init();
    // Whether a started SDK is loaded.
    bool IsLoaded() const;

    // kAppIdCn for exactly "cn", kAppIdOther for every other region ("CN" included).
    static const char* AppIdForRegion(const std::string& sdk_region);
    // version + "_" + version_code + "_" + vorn_env_id of the launcher version file.
    static std::string VersionText();

private:
    mutable std::mutex mutex_;
    std::unique_ptr<SdkLibrary> library_;  // never unloaded once the SDK has started
};
