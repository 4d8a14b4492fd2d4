#pragma once
// CPCdnHelper: the P2P download SDK, libxyvodsdk.so in the program folder, which rewrites download URLs
// into URLs served through its P2P network. The game-upgrade support opens it (Init) when it plans P2P
// downloads or the developer override "pcdn_debug" is on, passes every download URL through
// RewriteDownloadUrl, and the upgraders close it (Destroy) when an upgrade ends or stops.
//
//   auto& pcdn = CPCdnHelper::GetInstance();
//   if (pcdn.Init()) url = pcdn.RewriteDownloadUrl(url);   // any URL comes back usable
//   ...
//   pcdn.Destroy();
//
// The SDK's entries (C calling convention, UTF-8 texts with a terminating NUL; 0 is success):
//   int         xy_set_config_path(const char* folder)   only with pcdn_debug: <program folder>/save
//   int         xy_open_sdk(const char* idfa)            tqn::Conf's idfa
//   const char* xy_get_version()                         the SDK's version text, or null
//   int         xy_rewrite_url(const char* url, char* out, int out_size, int mode)   mode 2; out holds
//                                                        the rewritten URL on success
//   int         xy_close_sdk()
// All five are looked up when the library is loaded. A missing entry fails with 127, a library that
// cannot be loaded with 126 (its loader text logged).
//
// Init: true at once while open. Otherwise: no file -> "xyvodsdk.dll file is not exist,path = %s"
// (error), false, no event. Then load, (with pcdn_debug) xy_set_config_path, xy_open_sdk and
// xy_get_version; the first that fails is reported (SendData with its name, its code, "-1"), the
// library is unloaded unless an SDK in it has ever started, and the result is false. On success the
// version text is kept (a null answer keeps the old one; "-1" until the first success) and the SDK is
// open.
//
// RewriteDownloadUrl: not open -> "pcdn not init." (error), the URL back, no event. Else xy_rewrite_url
// into a zeroed buffer of the URL's size + 100 bytes; 0 -> the buffer's text up to its first NUL, any
// other code -> reported with the given URL, which comes back. An empty rewritten URL is not used: the
// given URL comes back (warning). Every call ends with "switch pcdn download.url = %s" (info).
//
// Destroy: when open, xy_close_sdk (a non-zero code is reported with url "-1") and not open any more;
// always true. The library stays loaded; a later Init opens the SDK anew in it.
//
// SendData posts a CTrackPcdnResult {result = code, function_name, url, version = current version text}
// to the telemetry hub without waiting and logs "load %s failed,code = %d,url = %s" (error).
//
// Lifetime: once an SDK in it has started, the library stays loaded until the process ends (its threads
// may still run at exit), so the destructor unloads nothing.
//
// Threads: any thread may call. A reader-writer lock keeps Init and Destroy apart from every rewrite in
// progress (rewrites run side by side); events are posted and lines logged with no lock held.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "pulib/single_singleton.h"

class CTrackMgrV2;
class SdkLibrary;

class CPCdnHelper : public PULIB::CSingleSingleton<CPCdnHelper> {
public:
    using SetConfigPathFn = int (*)(const char*);
    using OpenSdkFn = int (*)(const char*);
    using GetVersionFn = const char* (*)();
    using RewriteUrlFn = int (*)(const char*, char*, int, int);
    using CloseSdkFn = int (*)();

    ~CPCdnHelper();

    bool Init();
    std::string RewriteDownloadUrl(const std::string& url);
    bool Destroy();
    void SendData(const std::string& function_name, std::int32_t code, const std::string& url);

    bool IsOpened() const;
    std::string GetVersion() const;

protected:
    friend class PULIB::CSingleSingleton<CPCdnHelper>;
    // The program's helper reports to CTrackMgrV2::GetInstance(); tests give a hub of their own.
    CPCdnHelper();
    explicit CPCdnHelper(CTrackMgrV2& hub);

private:
    struct Failure {
        const char* function_name = nullptr;  // null: none
        std::int32_t code = 0;
    };
    // Init's work under the lock; the failure to report, if any.
    Failure OpenLocked();
    void UnloadLocked();

    CTrackMgrV2& hub_;
    mutable std::shared_mutex mutex_;
    std::unique_ptr<SdkLibrary> library_;
    std::string version_ = "-1";
    bool opened_ = false;
    bool started_once_ = false;  // an SDK in the loaded library has been opened
    SetConfigPathFn set_config_path_ = nullptr;
    OpenSdkFn open_sdk_ = nullptr;
    GetVersionFn get_version_ = nullptr;
    RewriteUrlFn rewrite_url_ = nullptr;
    CloseSdkFn close_sdk_ = nullptr;
};
