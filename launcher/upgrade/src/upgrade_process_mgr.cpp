/*
 * Keeps the upgrade process record in memory under one mutex and mirrors it into gameupgrade.dat
 * through a background writer. Load reads the file through IEncryptedFile::Load and parses it with
 * local readers that throw on wrongly typed or out-of-range members. A missing file is written
 * fresh, and an unreadable one is renamed to ".bad" first. Every setter changes the record under
 * the lock and then SaveLocked serialises, encodes and hands a copy to the writer, so writes reach
 * the file in call order. AddDownloadedFile holds writes back to one per second and leaves
 * unsaved_ for Flush or the destructor. Methods that read the file first wait for the writer to go
 * idle, so pending writes land before the read.
 */
#include "upgrade/upgrade_process_mgr.h"

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/njson.h"
#include "pulib/encrypted_file.h"
#include "pulib/files.h"
#include "pulib/machine_id.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "timber/forest.h"
#include "timber/timber.h"

namespace {

using nlohmann::json;

// Something other than a folder at path, a link or a FIFO included: what cannot be read as a regular file
// is moved aside.
bool Present(const std::wstring& path) {
    // With an error code the query does not throw; a failure other than "not found" yields type
    // none, which counts as present, so a path that cannot even be examined is moved aside too.
    std::error_code error;
    const std::filesystem::file_type type =
        std::filesystem::symlink_status(std::filesystem::path(PULIB::WideToUtf8(path)), error).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::directory;
}

// Converts value into field. Integers must be JSON integers that fit the field: a text, a boolean, a
// fraction or a value out of range throws, as a text member that is not a JSON string does through the
// JSON library.
template <typename T>
void Convert(const json& value, const char* key, T& field) {
    // Every integer type except bool goes through the range check below; bool, strings and
    // floating fields use the library conversion, which needs the matching JSON type.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        using Limits = std::numeric_limits<T>;
        // For an int32 field: 3000000000 is unsigned and above 2147483647, so it throws; -5 is a
        // signed integer in range, so it fits; 1.5 is neither kind of integer, so it throws.
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max())
                              : value.is_number_integer() && value.get<std::int64_t>() >= Limits::min() &&
                                    value.get<std::int64_t>() <= Limits::max();
        if (!fits)
            throw std::invalid_argument(std::string("gameupgrade.dat: \"") + key +
                                        "\" is not an integer in range: " + value.dump());
        // The range check above guarantees that narrowing to T here keeps the value.
        field = static_cast<T>(value.get<std::int64_t>());
    } else {
        value.get_to(field);
    }
}

// Replaces field with the member key when it is present and not null.
template <typename T>
void ReadKey(const json& object, const char* key, T& field) {
    // An absent or null member leaves the field's current value in place, so defaults and earlier
    // values survive partial files.
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null())
        Convert(*it, key, field);
}

// Hands back the same value when it is an object; what names the place in the error text.
const json& ObjectAt(const json& value, const char* what) {
    if (!value.is_object())
        throw std::invalid_argument(std::string("gameupgrade.dat: ") + what +
                                    " is not an object: " + value.dump());
    return value;
}

// Reads the array under key, each element an object read into a new record by read; the field takes the
// list only once every element was read.
template <typename Record, typename ReadRecord>
void ReadRecords(const json& object, const char* key, std::vector<Record>& field, ReadRecord read) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_array())
        throw std::invalid_argument(std::string("gameupgrade.dat: \"") + key + "\" is not an array");
    // Records are built in a local list, so a throw on any element leaves the field with its
    // previous list.
    std::vector<Record> records;
    for (const json& element : *it) {
        Record record;
        read(ObjectAt(element, key), record);
        records.push_back(std::move(record));
    }
    field = std::move(records);
}

// Stores the path as UTF-16 code units. Code points above U+FFFF become surrogate pairs, and with
// a 16-bit wchar_t the units pass through unchanged.
std::vector<std::uint16_t> ToUtf16(const std::wstring& text) {
    std::vector<std::uint16_t> units;
    units.reserve(text.size());
    for (const wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        // Values beyond the Unicode range are replaced by U+FFFD rather than dropped.
        if (code > 0x10FFFF) {
            units.push_back(0xFFFD);
        } else if (code > 0xFFFF) {
            // Example: U+1F600 minus 0x10000 is 0xF600; the high unit is 0xD800 + (0xF600 >> 10) =
            // 0xD83D, and the low unit is 0xDC00 + (0xF600 & 0x3FF) = 0xDE00.
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(code));
        }
    }
    return units;
}

// The reverse of ToUtf16: a high surrogate followed by a low one joins into one code point, and
// the pair consumes two units.
std::wstring FromUtf16(const std::vector<std::uint16_t>& units) {
    std::wstring text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Example: 0xD83D, 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            text.push_back(L'\xFFFD');
        } else {
            text.push_back(static_cast<wchar_t>(unit));
        }
    }
    return text;
}

void ReadVolume(const json& object, PackVolumeInfo& volume) {
    ReadKey(object, "url", volume.url);
    ReadKey(object, "md5", volume.md5);
    ReadKey(object, "size", volume.size);
}

void ReadPatch(const json& object, PackPatchInfo& patch) {
    ReadKey(object, "ver_code", patch.ver_code);
    ReadKey(object, "url", patch.url);
    ReadKey(object, "md5", patch.md5);
    ReadKey(object, "size", patch.size);
}

// Delegates to GameFileInfo's own from_json, so its checks are whatever that function applies.
void ReadFile(const json& object, GameFileInfo& file) {
    from_json(object, file);
}

void ReadVersion(const json& object, UpgradePackInfo& info) {
    ReadKey(object, "download_url", info.download_url);
    ReadKey(object, "extract_download_url", info.extract_download_url);
    ReadKey(object, "version", info.version);
    ReadKey(object, "version_code", info.version_code);
    ReadKey(object, "pack_size", info.pack_size);
    ReadKey(object, "pack_md5", info.pack_md5);
    ReadKey(object, "publish_time", info.publish_time);
    // The enum is read through its underlying integer so Convert's range check applies, then cast
    // back. It starts from the current value, so an absent key keeps it.
    auto strategy = static_cast<std::underlying_type_t<UpdateStrategy>>(info.update_strategy);
    ReadKey(object, "update_strategy", strategy);
    info.update_strategy = static_cast<UpdateStrategy>(strategy);
    ReadKey(object, "allow_diff_update", info.allow_diff_update);
    ReadKey(object, "disk_size", info.disk_size);
    ReadKey(object, "diff_rate", info.diff_rate);
    // The path is stored as an array of UTF-16 units, as VersionJson writes it. Each unit must fit
    // 16 bits, so 70000 throws, and a non-array member throws too.
    if (const auto it = object.find("dest_file_path"); it != object.end() && !it->is_null()) {
        if (!it->is_array())
            throw std::invalid_argument("gameupgrade.dat: \"dest_file_path\" is not an array");
        std::vector<std::uint16_t> units;
        for (const json& unit : *it) {
            std::uint16_t value = 0;
            Convert(unit, "dest_file_path", value);
            units.push_back(value);
        }
        info.dest_file_path = FromUtf16(units);
    }
    ReadRecords(object, "volume_info_list", info.volumes, ReadVolume);
    ReadKey(object, "upgrade_type", info.upgrade_type);
    ReadRecords(object, "patch_list", info.patches, ReadPatch);
    ReadKey(object, "pcdn_push", info.pcdn_push);
    ReadKey(object, "system_bit", info.system_bit);
}

// The writing counterpart of ReadVersion, using the same keys. The strategy goes out as an int32
// and the path as UTF-16 units, and volumes and patches are always written as arrays, even when
// empty.
json VersionJson(const UpgradePackInfo& info) {
    json volumes = json::array();
    for (const PackVolumeInfo& volume : info.volumes)
        volumes.push_back({{"url", volume.url}, {"md5", volume.md5}, {"size", volume.size}});
    json patches = json::array();
    for (const PackPatchInfo& patch : info.patches)
        patches.push_back(
            {{"ver_code", patch.ver_code}, {"url", patch.url}, {"md5", patch.md5}, {"size", patch.size}});
    return json{{"download_url", info.download_url},
                {"extract_download_url", info.extract_download_url},
                {"version", info.version},
                {"version_code", info.version_code},
                {"pack_size", info.pack_size},
                {"pack_md5", info.pack_md5},
                {"publish_time", info.publish_time},
                {"update_strategy", static_cast<std::int32_t>(info.update_strategy)},
                {"allow_diff_update", info.allow_diff_update},
                {"disk_size", info.disk_size},
                {"diff_rate", info.diff_rate},
                {"dest_file_path", ToUtf16(info.dest_file_path)},
                {"volume_info_list", std::move(volumes)},
                {"upgrade_type", info.upgrade_type},
                {"patch_list", std::move(patches)},
                {"pcdn_push", info.pcdn_push},
                {"system_bit", info.system_bit}};
}

// Minimum time between two saves that AddDownloadedFile triggers itself.
constexpr std::chrono::seconds kDownloadedFileSaveSpacing{1};

}  // namespace

// Keys carry the member names with their trailing underscore, which is what from_json below
// expects; the target version goes through VersionJson.
void to_json(nlohmann::json& json, const UpgradeProcessRecord& record) {
    json = nlohmann::json{{"type_", record.type_},
                          {"upgrade_method_", record.upgrade_method_},
                          {"stage_", record.stage_},
                          {"update_at_", record.update_at_},
                          {"downloaded_file_", record.downloaded_file_},
                          {"target_version_info_", VersionJson(record.target_version_info_)},
                          {"session_id_", record.session_id_},
                          {"temp_directory_", record.temp_directory_},
                          {"download_size_", record.download_size_},
                          {"kept_directory_", record.kept_directory_},
                          {"kept_files_", record.kept_files_}};
}

// A top-level value that is not an object changes nothing and does not throw, while a member of
// the wrong type throws.
void from_json(const nlohmann::json& json, UpgradeProcessRecord& record) {
    if (!json.is_object())
        return;
    ReadKey(json, "type_", record.type_);
    ReadKey(json, "upgrade_method_", record.upgrade_method_);
    ReadKey(json, "stage_", record.stage_);
    ReadKey(json, "update_at_", record.update_at_);
    ReadRecords(json, "downloaded_file_", record.downloaded_file_, ReadFile);
    // The target is read into a fresh default UpgradePackInfo, so its absent keys take defaults
    // rather than the previous target's values. It replaces the record's target only when the
    // whole object was read.
    if (const auto it = json.find("target_version_info_"); it != json.end() && !it->is_null()) {
        UpgradePackInfo target;
        ReadVersion(ObjectAt(*it, "\"target_version_info_\""), target);
        record.target_version_info_ = std::move(target);
    }
    ReadKey(json, "session_id_", record.session_id_);
    ReadKey(json, "temp_directory_", record.temp_directory_);
    ReadKey(json, "download_size_", record.download_size_);
    ReadKey(json, "kept_directory_", record.kept_directory_);
    ReadKey(json, "kept_files_", record.kept_files_);
}

// An empty path selects the default file in the module's save folder, and the clock is the system
// clock.
CUpgradeProcessMgr::CUpgradeProcessMgr() : CUpgradeProcessMgr(std::wstring(), tqn::Clock::System()) {}

CUpgradeProcessMgr::CUpgradeProcessMgr(std::wstring path, const tqn::Clock& clock)
    : path_(std::move(path)), clock_(clock), writer_([](const std::string& file, bool removal, int error) {
          if (error == tqn::StoreWriter::kDependencyFailed)
              TLOGE(
                  L"%s is kept as it was: the settings save that the end of the upgrade waited for failed, "
                  L"so the next start finds the upgrade and finishes it.",
                  PULIB::Utf8ToWide(file).c_str());
          else if (removal)
              TLOGE(L"%s cannot be deleted: error %d.", PULIB::Utf8ToWide(file).c_str(), error);
          else
              TLOGE(L"%s cannot be written.", PULIB::Utf8ToWide(file).c_str());
      }) {
    // The log is made first so that it is destroyed last: the process-wide instance may still log from
    // its destructor at exit.
    timber::Forest::instance();
}

CUpgradeProcessMgr::~CUpgradeProcessMgr() {
    // A finished file held back by the once-a-second rule still reaches the disk; the writer then writes
    // whatever it was handed before it stops.
    std::lock_guard<std::mutex> lock(mutex_);
    if (unsaved_)
        SaveLocked();
}

std::wstring CUpgradeProcessMgr::GetFilePath() {
    // path_ overrides the default location when it is set.
    return path_.empty() ? PULIB::GetModuleDir() + L"/save/gameupgrade.dat" : path_;
}

bool CUpgradeProcessMgr::Load() {
    FUNC_TRACE();
    // The file must hold what was handed to the writer before it is read back.
    writer_.WaitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    return LoadLocked();
}

// Has three outcomes. A missing file is created from the current record and true is returned. An
// unreadable or empty file is renamed to ".bad", rewritten from the current record, and true is
// returned. A parse failure returns false with record_ unchanged.
bool CUpgradeProcessMgr::LoadLocked() {
    const std::wstring path = GetFilePath();
    if (!Present(path)) {
        SaveLocked();
        return true;
    }
    std::string text;
    if (!IEncryptedFile::Load(text, true) || text.empty()) {
        MoveAside(path);
        SaveLocked();
        return true;
    }
    // Parsing into a copy means keys absent from the file keep their in-memory values, and a
    // failure or throw leaves record_ untouched.
    UpgradeProcessRecord next = record_;
    if (!model_from_jsonstr(text, next)) {
        TLOGE("json format illegal. ");
        return false;
    }
    record_ = std::move(next);
    // Any write held back by AddDownloadedFile is dropped, because the loaded record replaces the
    // one it would have saved.
    unsaved_ = false;
    return true;
}

void CUpgradeProcessMgr::MoveAside(const std::wstring& path) {
    const std::string from = PULIB::WideToUtf8(path);
    // std::filesystem::rename replaces an existing ".bad" file, so only the latest unreadable copy
    // is kept.
    const std::string to = from + ".bad";
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        TLOGE("gameupgrade.dat cannot be read nor moved aside to %s: %s", to.c_str(),
              error.message().c_str());
    else
        TLOGW("gameupgrade.dat cannot be read; kept as %s", to.c_str());
}

void CUpgradeProcessMgr::Save() {
    FUNC_TRACE();
    std::lock_guard<std::mutex> lock(mutex_);
    SaveLocked();
}

void CUpgradeProcessMgr::SaveLocked(std::shared_future<int> after, bool only_after_success) {
    // The time is taken before anything can fail, so even a failed save restarts the one-second
    // spacing of AddDownloadedFile.
    last_save_ = clock_.Ticks();
    std::string text;
    // On this failure or the encoding failure below, unsaved_ keeps its value, so Flush or the
    // destructor retries later.
    if (!model_to_jsonstr(text, record_)) {
        TLOGE("the upgrade state cannot be serialised; gameupgrade.dat is not written.");
        return;
    }
    const std::wstring path = GetFilePath();
    const std::wstring folder = PULIB::GetDirPart(path);
    // The folder is made here, under the lock, before the write is handed to the writer's thread.
    if (!folder.empty() && !PULIB::IsDirectory(folder))
        PULIB::CreateDirs(folder);
    PULIB::CByteBuffer encoded;
    if (!EncodeBuffer(text, encoded)) {
        TLOGE(L"%s cannot be written.", path.c_str());
        return;
    }
    // Cleared only once a write is certain to be handed over.
    unsaved_ = false;
    // Handed over under the lock, so the file takes the changes in their order; written with it released.
    writer_.Schedule(PULIB::WideToUtf8(path),
                     std::string(reinterpret_cast<const char*>(encoded.data), encoded.size), std::move(after),
                     only_after_success);
}

// True when the writer's WaitIdle reports 0.
bool CUpgradeProcessMgr::WaitSaved() {
    return writer_.WaitIdle() == 0;
}

std::thread::id CUpgradeProcessMgr::writer_thread_id() const {
    return writer_.thread_id();
}

bool CUpgradeProcessMgr::IsValidLocked() const {
    // A process counts as under way once its stage is set and past the start stage.
    return !record_.stage_.empty() && record_.stage_ != kUpgradeStageStart;
}

// Without a file there is nothing to resume, and the in-memory record is not consulted. Otherwise
// the file is reloaded; if it fails to parse, the in-memory stage decides.
bool CUpgradeProcessMgr::CheckValidLocked() {
    if (!Present(GetFilePath()))
        return false;
    LoadLocked();
    return IsValidLocked();
}

bool CUpgradeProcessMgr::CheckValid() {
    FUNC_TRACE();
    // Queued writes land before the file is read. The wait comes before taking the lock, so other
    // threads can still change the record meanwhile.
    writer_.WaitIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    return CheckValidLocked();
}

// Example: with a saved target version_code of 105, code 105 gives false, while code 106 gives
// true if the stage is start or download.
bool CUpgradeProcessMgr::CanResume(std::int64_t code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code <= std::int64_t{record_.target_version_info_.version_code})
        return false;
    return record_.stage_ == kUpgradeStageStart || record_.stage_ == kUpgradeStageDownload;
}

// When the file holds a process already past its start stage, that process is kept untouched and
// target is ignored. Otherwise a new process is recorded and saved. The result is true in every
// case.
bool CUpgradeProcessMgr::Begin(const UpgradePackInfo& target, std::int32_t upgrade_method, std::int32_t type,
                               const std::string& stage) {
    writer_.WaitIdle();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!CheckValidLocked()) {
            record_.target_version_info_ = target;
            record_.type_ = type;
            record_.upgrade_method_ = upgrade_method;
            record_.stage_ = stage;
            // Stored as decimal text of Unix seconds.
            record_.update_at_ = std::to_string(clock_.UnixSeconds());
            // A session id already present in the record is kept, so a restart from the start
            // stage stays in one session.
            if (record_.session_id_.empty()) {
                record_.session_id_ = PULIB::NewGuidString();
                if (record_.session_id_.empty())
                    TLOGE("no session id can be made for the upgrade process.");
            }
            SaveLocked();
        }
    }
    return true;
}

void CUpgradeProcessMgr::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    ResetLocked();
    SaveLocked();
}

// Clears the record but keeps upgrade_method_ and the target's disk_size. The kept folder and its
// file list survive only while that path is a real directory, not a link or a file.
void CUpgradeProcessMgr::ResetLocked() {
    UpgradeProcessRecord cleared;
    cleared.upgrade_method_ = record_.upgrade_method_;
    cleared.target_version_info_.disk_size = std::move(record_.target_version_info_.disk_size);
    // The note of a folder the player's files may still wait in outlives the process, while that folder
    // is there.
    std::error_code error;
    if (!record_.kept_directory_.empty() &&
        std::filesystem::symlink_status(std::filesystem::path(record_.kept_directory_), error).type() ==
            std::filesystem::file_type::directory) {
        cleared.kept_directory_ = std::move(record_.kept_directory_);
        cleared.kept_files_ = std::move(record_.kept_files_);
    }
    record_ = std::move(cleared);
}

void CUpgradeProcessMgr::Remove(std::shared_future<int> after) {
    std::lock_guard<std::mutex> lock(mutex_);
    ResetLocked();
    // Either change is dropped on the writer's thread when the save it depends on failed: the file then
    // keeps the whole process, so the next start finishes it.
    if (!record_.kept_directory_.empty()) {
        SaveLocked(std::move(after), true);  // the only note of where the player's files wait
    } else {
        // The removal takes its place among the writes, so no write handed over earlier brings the file
        // back; it waits for the save it depends on on the writer's thread, not here (the caller may be the
        // UI thread).
        unsaved_ = false;
        // Restarts the spacing, so an AddDownloadedFile within the next second only marks the
        // record unsaved.
        last_save_ = clock_.Ticks();
        writer_.ScheduleRemove(PULIB::WideToUtf8(GetFilePath()), std::move(after), true);
    }
}

void CUpgradeProcessMgr::AddDownloadedFile(const GameFileInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A file counts as a duplicate only when both md5 and path match, so the same path with a new
    // md5 is added as another entry.
    for (const GameFileInfo& file : record_.downloaded_file_) {
        if (file.md5 == info.md5 && file.path == info.path)
            return;
    }
    record_.downloaded_file_.push_back(info);
    // Example: after a save at 10.2 s, an add at 10.7 s only sets unsaved_; an add at 11.3 s
    // writes the whole record, including the earlier entry. Before any save, last_save_ is empty
    // and the write happens at once.
    if (last_save_ && clock_.Ticks() - *last_save_ < kDownloadedFileSaveSpacing) {
        unsaved_ = true;
        return;
    }
    // Download threads call this: the write is handed over, not waited for.
    SaveLocked();
}

// Writes what AddDownloadedFile held back; does nothing when nothing is pending.
void CUpgradeProcessMgr::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unsaved_)
        SaveLocked();
}

template <typename T>
void CUpgradeProcessMgr::SetIfDifferent(T UpgradeProcessRecord::*member, const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record_.*member == value)
        return;
    record_.*member = value;
    SaveLocked();
}

template <typename T>
void CUpgradeProcessMgr::SetAlways(T UpgradeProcessRecord::*member, const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.*member = value;
    SaveLocked();
}

template <typename T>
T CUpgradeProcessMgr::Read(T UpgradeProcessRecord::*member) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_.*member;
}

void CUpgradeProcessMgr::SetType(std::int32_t type) {
    SetIfDifferent(&UpgradeProcessRecord::type_, type);
}

void CUpgradeProcessMgr::SetUpgradeMethod(std::int32_t method) {
    SetAlways(&UpgradeProcessRecord::upgrade_method_, method);
}

void CUpgradeProcessMgr::SetStage(const std::string& stage) {
    SetIfDifferent(&UpgradeProcessRecord::stage_, stage);
}

void CUpgradeProcessMgr::SetUpdateAt(const std::string& update_at) {
    SetIfDifferent(&UpgradeProcessRecord::update_at_, update_at);
}

void CUpgradeProcessMgr::SetTargetVersionInfo(const UpgradePackInfo& info) {
    SetAlways(&UpgradeProcessRecord::target_version_info_, info);
}

void CUpgradeProcessMgr::SetSessionId(const std::string& session_id) {
    SetAlways(&UpgradeProcessRecord::session_id_, session_id);
}

void CUpgradeProcessMgr::SetTempDirectory(const std::string& directory) {
    SetAlways(&UpgradeProcessRecord::temp_directory_, directory);
}

void CUpgradeProcessMgr::SetDownloadSize(std::int64_t size) {
    SetAlways(&UpgradeProcessRecord::download_size_, size);
}

// An empty directory also clears the file list, whatever files holds.
void CUpgradeProcessMgr::SetKeptFolder(const std::string& directory, const std::vector<std::string>& files) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.kept_directory_ = directory;
    record_.kept_files_ = directory.empty() ? std::vector<std::string>() : files;
    SaveLocked();
}

// A snapshot copy, consistent because it is taken under the lock.
UpgradeProcessRecord CUpgradeProcessMgr::GetRecord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

std::int32_t CUpgradeProcessMgr::type() const {
    return Read(&UpgradeProcessRecord::type_);
}

std::int32_t CUpgradeProcessMgr::upgrade_method() const {
    return Read(&UpgradeProcessRecord::upgrade_method_);
}

std::string CUpgradeProcessMgr::stage() const {
    return Read(&UpgradeProcessRecord::stage_);
}

std::string CUpgradeProcessMgr::update_at() const {
    return Read(&UpgradeProcessRecord::update_at_);
}

std::vector<GameFileInfo> CUpgradeProcessMgr::downloaded_file() const {
    return Read(&UpgradeProcessRecord::downloaded_file_);
}

UpgradePackInfo CUpgradeProcessMgr::target_version_info() const {
    return Read(&UpgradeProcessRecord::target_version_info_);
}

std::string CUpgradeProcessMgr::session_id() const {
    return Read(&UpgradeProcessRecord::session_id_);
}

std::string CUpgradeProcessMgr::temp_directory() const {
    return Read(&UpgradeProcessRecord::temp_directory_);
}

std::int64_t CUpgradeProcessMgr::download_size() const {
    return Read(&UpgradeProcessRecord::download_size_);
}
