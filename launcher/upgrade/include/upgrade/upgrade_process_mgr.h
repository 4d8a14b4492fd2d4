#pragma once
// CUpgradeProcessMgr: the state of the one running game upgrade, kept in memory and in
// save/gameupgrade.dat in the program folder, so that the next start of the launcher can tell whether an
// interrupted upgrade exists, how far it came and which version it was heading for, and resume it.
//
// Who calls what: each upgrader's start calls Begin with stage "GameUpgradeStart" and its type (0 full
// package, 1 file difference, 2 binary patch, 11 repair); its steps call SetStage with their step names
// ("GameUpgradeDownload", "GameUpgradeInstall", "GameUpgradeMerge", "GameUpgradeCleanup"); the download
// steps call SetTempDirectory and SetDownloadSize; the multi-downloader calls AddDownloadedFile for every
// finished file and Flush when its list ends; the upgraders call Remove when their cleanup ends. At
// start-up the manager calls CheckValid, Reset and CanResume and reads type, temp directory and target
// (GetRecord gives all of them at one moment) to resume.
//
// A process is valid once its stage is set and is not "GameUpgradeStart" (its download step was entered).
//
// File: one compact JSON object (members in ascending byte order of their keys), in the scrambled
// data-file format (pulib/encrypted_file.h), replaced atomically on every save, so a crash mid-save
// leaves the previous file. Keys: "type_", "upgrade_method_", "download_size_" (integers), "stage_",
// "update_at_", "session_id_", "temp_directory_", "kept_directory_" (texts), "kept_files_" (array of
// texts), "downloaded_file_" (array of GameFileInfo
// objects, store/game_ver_data.h) and "target_version_info_", the UpgradePackInfo fields under their own
// names except "volume_info_list" [{"url", "md5", "size"}] and "patch_list" [{"ver_code", "url", "md5",
// "size"}], the two flags as booleans and "dest_file_path" as the array of its UTF-16 code units (a
// character beyond U+FFFF as its surrogate pair).
//
// Reading: every key is optional; a top-level key that is missing or null keeps its member. A version,
// volume, patch or file object is read into a new record (a missing or null key inside gives the new
// record's value). A present key of another type (integers must be JSON integers within their member's
// range; a code unit lies within 0..65535) stops the reading at that key: the keys before it in the order
// above are taken, the rest keep their values; the error is logged and Load still succeeds. A lone
// surrogate in "dest_file_path" reads as U+FFFD.
//
// Load:  no file                        the members are written; true
//        unreadable, undecodable, empty the file is kept as gameupgrade.dat.bad (replacing an older one,
//                                       logged), the members are written; true
//        not JSON                       "json format illegal. "; false; members and file unchanged
// A save that fails (no folder can be made, a text that is not UTF-8) is logged and reported to nobody.
//
// Saves: every change is handed to the store's writer (tqn/store_writer.h) at once, except that
// AddDownloadedFile hands over at most once a second (by the injected clock's ticks). A record it held back
// goes with the next save of any kind (each writes every member): a stage change, any other setter, Reset,
// Remove or Flush (the multi-downloader flushes with each progress sample, so a held record waits about a
// second while a download runs), or the destruction of the object. A finished file missing from the file
// after a crash is checked and fetched again on resume. The "when different" setters write nothing when the
// value is unchanged. No operation waits for its write: each hands it over and returns (the UI thread calls
// Remove, download threads call AddDownloadedFile); a write that fails is logged by the writer. A caller
// that needs its change on disk before its next step calls WaitSaved (the upgraders' worker as it enters a
// step, and the full install before it moves the game folder aside). Remove's deletion takes its place in the
// same order as the writes; at the end of an upgrade it also waits for the settings save of the new version
// (Remove's argument), so the record never goes before the version it installed is on disk, and it does
// not go at all when that save failed.
//
// Threads: one mutex guards every member; each change and its snapshot are made under it, and the file is
// written, flushed and renamed on the writer's thread with the mutex released, so no caller's thread (a
// download thread above all) flushes the file and no reader waits for the disk. Load, CheckValid and Begin
// first wait for the writes handed over earlier, so they read back what memory holds. Getters return
// copies. The download task threads call AddDownloadedFile while the upgrade manager's worker runs the
// steps.
//
// Lifetime: one process-wide instance (GetInstance), destroyed at process exit; its destruction writes a
// record still held back and every save handed over before it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pulib/encrypted_file.h"
#include "pulib/single_singleton.h"
#include "store/game_ver_data.h"
#include "tqn/clock.h"
#include "tqn/store_writer.h"
#include "upgrade/upgrade_pack.h"

inline constexpr char kUpgradeStageStart[] = "GameUpgradeStart";
inline constexpr char kUpgradeStageDownload[] = "GameUpgradeDownload";
inline constexpr char kUpgradeStageInstall[] = "GameUpgradeInstall";
inline constexpr char kUpgradeStageMerge[] = "GameUpgradeMerge";
inline constexpr char kUpgradeStageCleanup[] = "GameUpgradeCleanup";

// The stored members, in the order they are read.
struct UpgradeProcessRecord {
    std::int32_t type_ = 0;            // 0 full package, 1 file difference, 2 binary patch, 11 repair
    std::int32_t upgrade_method_ = 1;  // the manager's code, handed back unchanged
    std::string stage_;                // the last step entered; empty: no process
    std::string update_at_;            // when the process was opened: seconds since 1970 (UTC), decimal
    std::vector<GameFileInfo> downloaded_file_;  // finished downloads in order of completion
    UpgradePackInfo target_version_info_;        // the version the process installs
    std::string session_id_;                     // a GUID text, kept from the first Begin until Reset
    std::string temp_directory_;                 // work folder of the downloads
    std::int64_t download_size_ = 0;             // bytes the process downloads
    // A full install that keeps the player's files moves the game folder aside first: the folder it goes
    // to (UTF-8) and the keep list's relative paths, written before the move so that a crash at any later
    // step still knows where the player's files wait. Empty when nothing waits.
    std::string kept_directory_;
    std::vector<std::string> kept_files_;
};

void to_json(nlohmann::json& json, const UpgradeProcessRecord& record);
void from_json(const nlohmann::json& json, UpgradeProcessRecord& record);

class CUpgradeProcessMgr : public PULIB::CSingleSingleton<CUpgradeProcessMgr>, public PULIB::IEncryptedFile {
public:
    // GetModuleDir() + "/save/gameupgrade.dat".
    std::wstring GetFilePath() override;

    // Reads the file and tells whether a valid process exists; false without a file.
    bool CheckValid();
    // code is above the target's version_code and the stage is "GameUpgradeStart" or "GameUpgradeDownload"
    // (the process has not passed its download step, so it may give way to a newer version).
    bool CanResume(std::int64_t code) const;
    // Opens a process unless a valid one exists (then nothing changes and nothing is written): target,
    // method, type, stage and the time are taken, a session id is made when there is none, and the record
    // is written once. Always true.
    bool Begin(const UpgradePackInfo& target, std::int32_t upgrade_method, std::int32_t type,
               const std::string& stage);
    // Reads the file into the members (see the table above).
    bool Load();
    // Writes every member.
    void Save();
    // Back to no process (type 0, texts and list empty, size 0, the target a new record keeping its
    // disk_size; upgrade_method_ stays), written. The kept members stay while their folder exists: the
    // player's files may still wait in it.
    void Reset();
    // Reset, then the file is deleted (a missing file is no error), unless it still names a kept folder.
    // after: the outcome of the settings save this end of the process depends on (the installed version):
    // the deletion (or the write of the kept folder's note) waits on the writer's thread until that save has
    // ended, so a process ended in between still finds the record and finishes the upgrade on its next
    // start; when that save failed, neither happens (logged) and the file keeps the process for the next
    // start to finish. Memory is reset at once; Load, CheckValid, Begin and WaitSaved wait for the
    // deletion (WaitSaved then answers false when it was dropped).
    void Remove(std::shared_future<int> after = {});
    // Records a finished download unless a record with the same md5 and path (exact bytes) exists.
    void AddDownloadedFile(const GameFileInfo& info);
    // Hands the members over when an AddDownloadedFile has not been written yet; returns at once.
    void Flush();
    // Waits until every save handed over so far has ended; false when the last one failed.
    bool WaitSaved();
    // The thread the file is written on (none until the first save).
    std::thread::id writer_thread_id() const;

    // Setters: each takes one member and writes at once; "when different" ones do nothing on an equal
    // value.
    void SetType(std::int32_t type);  // when different
    void SetUpgradeMethod(std::int32_t method);
    void SetStage(const std::string& stage);         // when different
    void SetUpdateAt(const std::string& update_at);  // when different
    void SetTargetVersionInfo(const UpgradePackInfo& info);
    void SetSessionId(const std::string& session_id);
    void SetTempDirectory(const std::string& directory);
    void SetDownloadSize(std::int64_t size);
    // Both kept members at once (empty texts clear them).
    void SetKeptFolder(const std::string& directory, const std::vector<std::string>& files);

    // Copies of the members.
    UpgradeProcessRecord GetRecord() const;
    std::int32_t type() const;
    std::int32_t upgrade_method() const;
    std::string stage() const;
    std::string update_at() const;
    std::vector<GameFileInfo> downloaded_file() const;
    UpgradePackInfo target_version_info() const;
    std::string session_id() const;
    std::string temp_directory() const;
    std::int64_t download_size() const;

protected:
    friend class PULIB::CSingleSingleton<CUpgradeProcessMgr>;
    CUpgradeProcessMgr();
    // For tests: the state kept at path, with the given clock (its wall time stamps update_at_, its ticks
    // space the downloaded-file saves); the clock must outlive the object.
    CUpgradeProcessMgr(std::wstring path, const tqn::Clock& clock);
    ~CUpgradeProcessMgr();

private:
    // The *Locked helpers run with mutex_ held; a save they hand over is not waited for.
    bool LoadLocked();
    bool CheckValidLocked();
    void SaveLocked(std::shared_future<int> after = {}, bool only_after_success = false);
    void ResetLocked();
    bool IsValidLocked() const;
    // Keeps a file that cannot be read as "gameupgrade.dat.bad".
    void MoveAside(const std::wstring& path);
    template <typename T>
    void SetIfDifferent(T UpgradeProcessRecord::*member, const T& value);
    template <typename T>
    void SetAlways(T UpgradeProcessRecord::*member, const T& value);
    template <typename T>
    T Read(T UpgradeProcessRecord::*member) const;

    const std::wstring path_;  // empty: the program's file
    const tqn::Clock& clock_;
    mutable std::mutex mutex_;
    UpgradeProcessRecord record_;
    bool unsaved_ = false;  // an AddDownloadedFile not written yet
    std::optional<std::chrono::steady_clock::time_point> last_save_;
    tqn::StoreWriter writer_;
};
