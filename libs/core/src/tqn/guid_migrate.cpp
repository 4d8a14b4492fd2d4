/*
 * Chooses and persists the install GUID for an app id in per-user registry values. A stored
 * per-app value wins. Without one, and without a machine GUID, a shared v2 GUID under the maker
 * key is read or created and then copied to the app key. With a machine GUID, an injected device
 * query decides asynchronously whether that GUID is adopted, replaced by v2, or used without being
 * stored. SetGUID stores the result under mutex_ and calls the GUID callback outside the lock.
 */
#include "tqn/guid_migrate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pulib/registry.h"
#include "pulib/strings.h"
#include "timber/timber.h"
#include "tqn/guid.h"

namespace tqn {
namespace {

const wchar_t kMakerKey[] = L"SOFTWARE\\Microsoft\\zaphor";
const wchar_t kValueName[] = L"InstallGuid";

// Values are read into a 260-byte buffer: at most 259 bytes of text.
constexpr size_t kMaxValueBytes = 259;

// Per-app values live in a subkey named by the app id under the maker key.
std::wstring AppKey(const std::string& app_id) {
    return std::wstring(kMakerKey) + L"\\" + PULIB::Utf8ToWide(app_id);
}

// The C library's error report of a failed read, with an error number that tells what failed. A value
// that is not there yet is what every new install has: the log says so, and the standard error stream
// hears only of a value that is there but cannot be used.
void ReportReadFailure(int error) {
    if (error == ENOENT) {
        TLOGI("Get machine GUID error:: %s", std::strerror(error));
        return;
    }
    TLOGW("Get machine GUID error:: %s", std::strerror(error));
    std::fprintf(stderr, "Get machine GUID error:: %s\n", std::strerror(error));
}

// A REG_SZ value under HKEY_CURRENT_USER; empty, after the failure report, when it cannot be read.
std::string ReadUserText(const std::wstring& key) {
    PULIB::CRegistry registry;
    registry.SetRoot(PULIB::kHkeyCurrentUser);
    std::wstring text;
    PULIB::DWORD type = 0;
    const PULIB::DWORD code = registry.ReadStringEx(key, kValueName, text, type, PULIB::kKeyRead);
    if (code != PULIB::kErrorSuccess) {
        // Only a missing value maps to ENOENT and is logged at info level; any other read error
        // becomes EIO and is also printed to standard error.
        ReportReadFailure(code == PULIB::kErrorFileNotFound ? ENOENT : EIO);
        return {};
    }
    // A value of any other registry type is refused as EINVAL.
    if (type != PULIB::kRegSz) {
        ReportReadFailure(EINVAL);
        return {};
    }
    // Drops a stored terminator and anything after it.
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    std::string utf8 = PULIB::WideToUtf8(text);
    // Length is checked in UTF-8 bytes after conversion: 259 bytes pass and 260 are refused.
    if (utf8.size() > kMaxValueBytes) {
        ReportReadFailure(EOVERFLOW);
        return {};
    }
    return utf8;
}

bool WriteUserText(const std::wstring& key, const std::string& text) {
    PULIB::CRegistry registry;
    registry.SetRoot(PULIB::kHkeyCurrentUser);
    // Success shows only in the return value and a line on standard output; the callers here
    // ignore the result.
    if (registry.WriteValue(key, kValueName, PULIB::Utf8ToWide(text), PULIB::kRegSz) != PULIB::kErrorSuccess)
        return false;
    std::printf("Registry value has been written.\n");
    return true;
}

}  // namespace

bool InstallGuidRegistry::Exists(const std::string& app_id) {
    // Calls Read, so GetGUID reads the registry a second time when it follows with Read.
    return !Read(app_id).empty();
}

std::string InstallGuidRegistry::Read(const std::string& app_id) {
    // An empty app id never touches the registry: Read gives empty here, and Write below stores
    // nothing.
    if (app_id.empty())
        return {};
    return ReadUserText(AppKey(app_id));
}

std::string InstallGuidRegistry::Write(const std::string& app_id, const std::string& guid) {
    if (!app_id.empty())
        WriteUserText(AppKey(app_id), guid);
    // Returns the given guid whether or not the write succeeded, so callers can pass it straight
    // to SetGUID.
    return guid;
}

std::string InstallGuidRegistry::ReadOrCreateV2() {
    // The shared v2 GUID sits directly under the maker key, not in an app subkey; on a first run
    // nothing is found and one is created.
    std::string guid = ReadUserText(kMakerKey);
    if (!guid.empty())
        return guid;
    // If GUID creation fails, nothing is written and an empty string is returned.
    if (!NewV2GuidText(guid))
        return {};
    WriteUserText(kMakerKey, guid);
    return guid;
}

void GuidMigrate::SetGuidCallback(GuidCallback callback) {
    std::lock_guard lock(mutex_);
    guid_callback_ = std::move(callback);
}

void GuidMigrate::SetDeviceQuery(DeviceQuery query) {
    std::lock_guard lock(mutex_);
    device_query_ = std::move(query);
    device_query_set_ = true;
}

void GuidMigrate::SetAppId(std::string app_id) {
    std::lock_guard lock(mutex_);
    app_id_ = std::move(app_id);
}

std::string GuidMigrate::guid() const {
    std::lock_guard lock(mutex_);
    return guid_;
}

bool GuidMigrate::guid_set() const {
    std::lock_guard lock(mutex_);
    return guid_set_;
}

void GuidMigrate::SetGUID(const std::string& guid) {
    GuidCallback callback;
    {
        std::lock_guard lock(mutex_);
        guid_ = guid;
        guid_set_ = true;
        // Copied under the lock and called after it, so the callback may call guid() or SetGUID
        // without deadlocking.
        callback = guid_callback_;
    }
    if (callback)
        callback(guid);
}

void GuidMigrate::GetGUID(Done done) {
    std::string app_id;
    DeviceQuery query;
    {
        std::lock_guard lock(mutex_);
        app_id = app_id_;
        if (device_query_set_)
            query = device_query_;
    }

    // First choice: a per-app value already stored is used as is.
    if (InstallGuidRegistry::Exists(app_id)) {
        TLOGV("guid v2 exists, use v2");
        SetGUID(InstallGuidRegistry::Read(app_id));
        if (done)
            done(true);
        return;
    }

    // Second choice: with no machine GUID, the shared v2 GUID is read or created and copied under
    // the app key.
    const std::string machine_guid = MachineGuid();
    if (machine_guid.empty()) {
        TLOGV("guid v1 not exists, use v2 update app_v2");
        SetGUID(InstallGuidRegistry::Write(app_id, InstallGuidRegistry::ReadOrCreateV2()));
        if (done)
            done(true);
        return;
    }

    std::weak_ptr<GuidMigrate> weak;
    try {
        // Throws when the object is not owned by a shared_ptr; the call then returns without
        // setting a GUID or calling done.
        weak = shared_from_this();
    } catch (const std::bad_weak_ptr& e) {
        std::fprintf(stderr, "Exception: %s\n", e.what());
        return;
    }
    // Without a device query the call also returns with no GUID set and done uncalled.
    if (!query)
        return;
    // The weak pointer lets the answer arrive after the object is gone; in that case it is ignored
    // and done is not called.
    query([weak, done = std::move(done), machine_guid](bool ok, bool bound) {
        if (const std::shared_ptr<GuidMigrate> self = weak.lock())
            self->OnDeviceAnswer(ok, bound, machine_guid, done);
    });
}

void GuidMigrate::OnDeviceAnswer(bool ok, bool bound, const std::string& machine_guid, const Done& done) {
    std::string app_id;
    {
        std::lock_guard lock(mutex_);
        app_id = app_id_;
    }
    // ok and bound: the machine GUID is adopted and stored for the app.
    if (ok && bound) {
        InstallGuidRegistry::Write(app_id, machine_guid);
        SetGUID(machine_guid);
        TLOGV("guid v1 to app_v2 = %s", machine_guid.c_str());
    } else if (ok) {
        const std::string v2 = InstallGuidRegistry::Write(app_id, InstallGuidRegistry::ReadOrCreateV2());
        SetGUID(v2);
        TLOGV("guid v2 enabled = %s", v2.c_str());
    }
    // Covers a failed query, where nothing is stored, and a v2 branch that produced an empty GUID;
    // a non-empty GUID set earlier is kept.
    if (guid().empty()) {
        SetGUID(machine_guid);
        TLOGV("guid v1 continue = %s", machine_guid.c_str());
    }
    // done always receives true, whichever branch chose the GUID.
    if (done)
        done(true);
}

}  // namespace tqn
