#pragma once
// CBackDoorMgr: the developer override file, save/envConfig.dat in the program folder. It is plain UTF-8
// JSON (read without the scrambled format; the text ends at its first NUL byte), optional, read once at
// start-up by the application object and never written:
//
//   Key                  Type     Query / use
//   "launcher_on"        integer  IsLauncherOn: launcher manifest from GetLauncherVersionUrl
//   "game_on"            integer  IsGameOn: game manifest and stable answer from the two game URLs
//   "upgrade_thread_num" integer  kept; nothing acts on it
//   "disable_check_game" integer  IsDisableCheckGame: a local game is registered without its ver.dat
//   "disable_check_cdn"  integer  IsDisableCheckCdn; nothing acts on it
//   "domain"             text     prefix of the three URL builders
//   "game_private_domain" text    GetGamePrivateDomain: host for download URLs addressed by IPv4
//   "status"             text     the "status" query value of the two version URLs
//   "pcdn_debug"         integer  IsPcdnDebug: forced P2P download path
//
// Reading rules: an integer member takes a JSON integer in the signed 32-bit range, or a real number with
// an integral value in that range (1.0 reads 1); anything else (a boolean included) and a missing member
// read 0. A text member takes a JSON string, anything else reads "". Unknown members are ignored.
//
// The override domain redirects the manifests, and so what gets installed; it is taken only as an https
// URL with a host (PULIB::IsHttpsUrl), written as scheme and host with no trailing slash. Any other value
// is refused with an error line and reads "" (so both manifest switches stay off). The file is read in
// every build: it lives in the program folder, which anyone able to write could use anyway. When Init
// leaves any switch on, one warning line says which switches are on (without values).
//
// Before Init, and after an Init that fails, every query answers false and the URL builders give
// addresses with an empty domain. Init results and lines:
//   no file                           "envConfig.dat is not exist." (verbose)       false
//   unreadable or empty               "envConfig.dat data is empty." (error)        false
//   not JSON (comments are allowed), or a root that is not an object:
//                                     "envConfig.dat data : %s." (info) with the text, then
//                                     "envConfig.dat data is illegal." (error)      false, members kept
//   else every member is read afresh (a missing key resets it)                      true
//
// Threads: Init runs on the start-up thread before the components that ask start their work; afterwards
// the object is only read, from any thread. No lock.

#include <cstdint>
#include <string>

#include "pulib/encrypted_file.h"
#include "pulib/single_singleton.h"

class CBackDoorMgr : public PULIB::CSingleSingleton<CBackDoorMgr>, public PULIB::IEncryptedFile {
public:
    std::wstring GetFilePath() override;  // GetModuleDir() + "/save/envConfig.dat"
    bool Init();
    bool Parse(const std::string& text);

    // The domain is set and the switch equals 1.
    bool IsLauncherOn() const;
    bool IsGameOn() const;
    // The switch equals 1 (the domain does not matter).
    bool IsDisableCheckGame() const;
    bool IsDisableCheckCdn() const;
    bool IsPcdnDebug() const;

    // domain + "/api/v2/gamepack/version?vorn_env_id=" + id + "&status=" + status, where id is the
    // "vorn_env_id" of the launcher version file (CLauncherVerMgr). Pieces are joined as they are.
    std::string GetGamePackVersionUrl() const;
    // domain + "/api/v2/launcher/version?vorn_env_id=" + id + "&status=" + status.
    std::string GetLauncherVersionUrl() const;
    // domain + "/api/v2/gamepack/version/stable_info/get?vorn_env_id=" + id.
    std::string GetStableInfoUrl() const;

    std::string GetDomain() const { return domain_; }
    std::string GetGamePrivateDomain() const { return game_private_domain_; }
    std::string GetStatus() const { return status_; }
    std::int32_t GetUpgradeThreadNum() const { return upgrade_thread_num_; }

protected:
    friend class PULIB::CSingleSingleton<CBackDoorMgr>;
    CBackDoorMgr() = default;
    ~CBackDoorMgr() = default;

private:
    void LogActiveSwitches() const;

    std::int32_t launcher_on_ = 0;
    std::int32_t game_on_ = 0;
    std::string domain_;
    std::int32_t upgrade_thread_num_ = 0;
    std::int32_t disable_check_game_ = 0;
    std::int32_t disable_check_cdn_ = 0;
    std::int32_t pcdn_debug_ = 0;
    std::string game_private_domain_;
    std::string status_;
};
