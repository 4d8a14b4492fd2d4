#pragma once
// The install GUID: the identity of this installation towards the maker's services, resolved once per
// start by GuidMigrate::GetGUID.
//
// - v1 is the machine GUID (tqn::MachineGuid);
// - v2 is a random GUID text with the prefix "v2", stored once per user under HKEY_CURRENT_USER
//   "SOFTWARE\Microsoft\zaphor" value "InstallGuid", where every application of the maker finds it;
// - the GUID chosen for an application is stored under "SOFTWARE\Microsoft\zaphor\<application id>"
//   value "InstallGuid", so that later starts find it at once.
// A machine that the SDK service reports as bound to an account keeps v1; otherwise the application
// switches to v2. A failed device query keeps v1 for this start only and stores nothing.
//
// Registry values are REG_SZ texts of at most 259 bytes; a longer value counts as missing. An empty
// application id names no application key: here a trailing "\" does not make a key name of its own, so
// "SOFTWARE\Microsoft\zaphor\" would be the maker-wide key itself. Read and Exists then answer empty and
// Write stores nothing, so the maker-wide v2 GUID is never overwritten by an application's choice.
//
// Threads: GetGUID runs on the caller's thread; on the paths that need no device query the GUID
// callback and done run there too. On the device-query path they run on the thread that delivers the
// answer. The object guards its own fields; callbacks run with no lock held. The result handler holds
// only a weak reference: an answer that arrives after the object has been released is dropped, and
// done is not called.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tqn {

class InstallGuidRegistry {
public:
    // True when the application's value can be read and is not empty.
    static bool Exists(const std::string& app_id);
    // The application's value; empty when missing. A failed read logs "Get machine GUID error:: " and the
    // C error text: at info level when the value is missing, else at warning level and on the standard
    // error stream as well.
    static std::string Read(const std::string& app_id);
    // Stores guid as the application's value (creating the key) and returns guid unchanged, whether or
    // not the write succeeded. "Registry value has been written." goes to the standard output stream on
    // success.
    static std::string Write(const std::string& app_id, const std::string& guid);
    // The maker-wide v2 GUID; created and stored when missing. A failure to store a new one is not
    // reported: the new text is returned all the same.
    static std::string ReadOrCreateV2();
};

class GuidMigrate : public std::enable_shared_from_this<GuidMigrate> {
public:
    using GuidCallback = std::function<void(const std::string& guid)>;
    // Receives (ok, bound): ok false when the query failed; bound as the service answered.
    using DeviceResult = std::function<void(bool ok, bool bound)>;
    // Asks the SDK service whether this machine is bound to an account and calls the result exactly once,
    // later, on any thread.
    using DeviceQuery = std::function<void(DeviceResult result)>;
    using Done = std::function<void(bool)>;

    // Installs the callback that SetGUID calls with every GUID it stores.
    void SetGuidCallback(GuidCallback callback);
    // Installs the device query; without one, the device-query path ends without a GUID.
    void SetDeviceQuery(DeviceQuery query);
    void SetAppId(std::string app_id);

    // Resolves the GUID (see the header comment). done, when not empty, is called with true on every path
    // that settles a GUID, and not at all when the object is released before the answer, when it is not
    // owned by a shared pointer, or when no device query is installed.
    void GetGUID(Done done);
    // Stores the GUID and calls the GUID callback.
    void SetGUID(const std::string& guid);

    std::string guid() const;
    bool guid_set() const;

private:
    void OnDeviceAnswer(bool ok, bool bound, const std::string& machine_guid, const Done& done);

    mutable std::mutex mutex_;
    GuidCallback guid_callback_;
    DeviceQuery device_query_;
    bool device_query_set_ = false;
    std::string app_id_;
    std::string guid_;
    bool guid_set_ = false;
};

}  // namespace tqn
