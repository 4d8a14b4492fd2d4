// The upgrade process state against its file in a temp folder, with a fake clock.

#include "upgrade/upgrade_process_mgr.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pulib/atomic_file.h"
#include "store/setting_mgr.h"
#include "testkit/gate.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Noted in `live` while it exists, so the test can wait for its writes before it reads the file.
class TestProcessMgr : public CUpgradeProcessMgr {
public:
    // Registers the manager in the fixture's set so Settle can wait on its writes; with a null
    // set, as in the concurrency test, nothing is registered.
    TestProcessMgr(std::wstring path, const tqn::Clock& clock, std::set<TestProcessMgr*>* live = nullptr)
        : CUpgradeProcessMgr(std::move(path), clock), live_(live) {
        if (live_ != nullptr)
            live_->insert(this);
    }
    // Leaves the set on destruction, so Settle never calls WaitSaved on a destroyed manager. A
    // manager that goes out of scope must therefore finish its own pending write.
    ~TestProcessMgr() {
        if (live_ != nullptr)
            live_->erase(this);
    }

private:
    // Not owned: the set belongs to the fixture and has to outlive every manager registered in it.
    std::set<TestProcessMgr*>* live_;
};

// Records are compared through their JSON form throughout, so a mismatch is reported key by key.
json ToJson(const UpgradeProcessRecord& record) {
    json value;
    to_json(value, record);
    return value;
}

// Fields differ from the defaults in LoadWithoutFileWritesTheDefaults, e.g. diff_rate 40 against
// 65, system_bit 64 against 32, and version_code 130 against -1, so a field lost in a round trip
// shows. pack_size 5000000000 is beyond 32 bits.
UpgradePackInfo SampleTarget() {
    UpgradePackInfo target;
    target.download_url = "https://cdn.example/pack.zip";
    target.extract_download_url = "https://cdn.example/extract";
    target.version = "1.3.0";
    target.version_code = 130;
    target.pack_size = 5000000000;
    target.pack_md5 = "0123456789abcdef0123456789abcdef";
    target.publish_time = 1700000000123;
    target.update_strategy = kUpdateStrategyNone;
    target.allow_diff_update = true;
    target.disk_size = "12G";
    target.diff_rate = 40;
    target.dest_file_path = L"/games/Title/temp/130/gamepack.zip";
    target.volumes = {{"https://cdn.example/v1", "aa", 10}, {"https://cdn.example/v2", "bb", 20}};
    target.upgrade_type = 2;
    target.patches = {{120, "https://cdn.example/p120", "cc", 30}};
    target.pcdn_push = true;
    target.system_bit = 64;
    return target;
}

// Each test gets a fresh temporary folder and a manual clock, so update times and the one-second
// save window are exact.
class UpgradeProcessMgrTest : public ::testing::Test {
protected:
    // The record sits in a "save" subfolder that need not exist yet; the FIFO test creates it
    // itself.
    fs::path File() const { return temp_.path() / "save" / "gameupgrade.dat"; }

    // Every manager made here shares the fake clock and is registered, so Text, Stored and Bytes
    // see its writes.
    std::unique_ptr<TestProcessMgr> Make() {
        return std::make_unique<TestProcessMgr>(File().wstring(), clock_, &live_);
    }
    // No operation waits for its write: the file is read once every live manager's writes are done.
    void Settle() const {
        // Walks only the managers still alive. A destroyed one has already left the set.
        for (TestProcessMgr* mgr : live_)
            mgr->WaitSaved();
    }

    // The file's text, unscrambled; empty when it cannot be read.
    std::string Text() const {
        // Without settling, the read could come before a queued write lands and see an older
        // record.
        Settle();
        PULIB::CByteBuffer file, plain;
        // On a missing or undecodable file this returns empty, and json::parse in Stored then
        // throws, failing the test.
        if (!PULIB::IEncryptedFile::ReadWholeFile(File().wstring(), file) ||
            !PULIB::IEncryptedFile::DecodeBuffer(file.data, file.size, plain))
            return {};
        return std::string(reinterpret_cast<const char*>(plain.data), plain.size);
    }
    json Stored() const { return json::parse(Text()); }

    // Writes straight to disk past every manager. A manager with a pending write could overwrite
    // this, so callers wait for its saves first.
    void Store(const std::string& text) const {
        PULIB::CByteBuffer encoded;
        // An ASSERT inside a void helper only returns from the helper; the caller goes on.
        ASSERT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(text, encoded));
        testkit::WriteFile(File(), std::string(reinterpret_cast<const char*>(encoded.data), encoded.size));
    }
    // Every save scrambles with a fresh random prefix, so the bytes tell whether a save happened.
    std::string Bytes() const {
        Settle();
        return testkit::ReadFile(File());
    }

    // Holds raw pointers only; the managers are owned by the test bodies.
    std::set<TestProcessMgr*> live_;
    testkit::TempDir temp_;
    // Wall time starts at 1700000000 seconds, which is why update_at_ reads "1700000000" after
    // Begin.
    tqn::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))};
};

// Load with no file on disk still succeeds, and it writes a complete default record.
TEST_F(UpgradeProcessMgrTest, LoadWithoutFileWritesTheDefaults) {
    auto mgr = Make();
    ASSERT_TRUE(mgr->Load());
    // The defaults to note are version_code -1, diff_rate 65, system_bit 32, update_strategy 1 and
    // upgrade_method_ 1. dest_file_path is stored as an array of code units, not as text.
    const json expected = json::parse(R"({
        "download_size_": 0, "downloaded_file_": [], "kept_directory_": "", "kept_files_": [],
        "session_id_": "", "stage_": "",
        "target_version_info_": {"allow_diff_update": false, "dest_file_path": [], "diff_rate": 65,
            "disk_size": "", "download_url": "", "extract_download_url": "", "pack_md5": "",
            "pack_size": 0, "patch_list": [], "pcdn_push": false, "publish_time": 0, "system_bit": 32,
            "update_strategy": 1, "upgrade_type": 0, "version": "", "version_code": -1,
            "volume_info_list": []},
        "temp_directory_": "", "type_": 0, "update_at_": "", "upgrade_method_": 1})");
    EXPECT_EQ(Stored(), expected);
    // Compact, keys in ascending byte order.
    EXPECT_EQ(Text(), expected.dump());
}

// Each case writes every field, then checks that a second manager reading the same file ends up
// with an equal record.
TEST_F(UpgradeProcessMgrTest, RoundTripKeepsEveryKey) {
    struct Case {
        std::wstring dest;
        std::vector<int> units;
    };
    // Paths are stored as UTF-16 code units. "C:\g" gives 67,58,92,103, and U+1F600 splits into
    // the surrogate pair 0xD83D, 0xDE00, so the second path gives six units.
    const Case cases[] = {
        {L"C:\\g", {67, 58, 92, 103}},
        {L"/g/\U0001F600x", {47, 103, 47, 0xD83D, 0xDE00, 120}},
    };
    for (const Case& c : cases) {
        auto writer = Make();
        // Reset clears whatever the previous case left in the shared file.
        writer->Reset();
        UpgradePackInfo target = SampleTarget();
        target.dest_file_path = c.dest;
        writer->SetTargetVersionInfo(target);
        writer->SetType(2);
        writer->SetUpgradeMethod(3);
        writer->SetStage(kUpgradeStageDownload);
        writer->SetUpdateAt("1700000000");
        writer->SetSessionId("0A1B2C3D-0000-4000-8000-00000000000F");
        writer->SetTempDirectory("/games/Title/temp/130");
        writer->SetDownloadSize(123456789012);
        // The size is 1 << 20 = 1048576.
        writer->AddDownloadedFile({"data/a.pak", "md5a", "diff", 1 << 20, true});
        writer->SetKeptFolder("/games/Title/temp/1700000000", {"save/slot1.sav", "Config/user.ini"});
        // An added file within a second of the last save is held back. Flush writes it, so the
        // comparison below sees it.
        writer->Flush();
        EXPECT_EQ(Stored()["target_version_info_"]["dest_file_path"], json(c.units));

        auto reader = Make();
        // A second manager reads the record back from the file alone.
        ASSERT_TRUE(reader->Load());
        EXPECT_EQ(ToJson(reader->GetRecord()), ToJson(writer->GetRecord()));
        EXPECT_EQ(reader->target_version_info().dest_file_path, c.dest);
        EXPECT_EQ(reader->downloaded_file().size(), 1u);
    }
}

// Each case seeds a known record, swaps the file's text underneath it, and checks which values
// Load replaced.
TEST_F(UpgradeProcessMgrTest, ReadingKeepsWhatTheFileDoesNotValidlyGive) {
    struct Case {
        const char* what;
        std::string text;
        bool result;
        std::function<void(const UpgradeProcessRecord&, const UpgradeProcessRecord&)> check;
    };
    // The cases show that a value of the wrong type stops reading at that key. Keys taken before
    // it stay, later keys and null values are left as they were. Load still returns true unless
    // the text is not JSON.
    const Case cases[] = {
        {"a null stage", R"({"stage_": null})", true,
         [](const auto& before, const auto& after) { EXPECT_EQ(after.stage_, before.stage_); }},
        {"a text where an integer belongs stops at that key",
         R"({"type_": "1", "stage_": "GameUpgradeInstall"})", true,
         [](const auto& before, const auto& after) { EXPECT_EQ(ToJson(after), ToJson(before)); }},
        {"keys before the mistyped one are taken",
         R"({"type_": 11, "upgrade_method_": 4, "stage_": 5, "download_size_": 9})", true,
         [](const auto& before, const auto& after) {
             // type_ and upgrade_method_ come before the mistyped key, so they are taken.
             EXPECT_EQ(after.type_, 11);
             EXPECT_EQ(after.upgrade_method_, 4);
             // stage_ holds an integer where text belongs, so neither it nor the download_size_
             // read after it changes: 77 stays.
             EXPECT_EQ(after.stage_, before.stage_);
             EXPECT_EQ(after.download_size_, before.download_size_);
         }},
        {"a version object is read into a new record", R"({"target_version_info_": {"version": "2.0"}})",
         true,
         [](const auto&, const auto& after) {
             // The nested object becomes a fresh target. Absent keys take defaults: version_code
             // -1, diff_rate 65 and no volumes, not SampleTarget's 130, 40 and two volumes.
             EXPECT_EQ(after.target_version_info_.version, "2.0");
             EXPECT_EQ(after.target_version_info_.version_code, -1);
             EXPECT_EQ(after.target_version_info_.diff_rate, 65);
             EXPECT_TRUE(after.target_version_info_.volumes.empty());
         }},
        {"a fraction in the version object keeps the whole target",
         R"({"target_version_info_": {"version": "2.0", "version_code": 1.5}})", true,
         [](const auto& before, const auto& after) { EXPECT_EQ(ToJson(after), ToJson(before)); }},
        {"an integer beyond 32 bits is refused", R"({"type_": 4294967297})", true,
         [](const auto& before, const auto& after) { EXPECT_EQ(after.type_, before.type_); }},
        {"a lone surrogate reads as U+FFFD",
         R"({"target_version_info_": {"dest_file_path": [47, 55357, 103]}})", true,
         [](const auto&, const auto& after) {
             // 55357 is 0xD83D, a high surrogate with no low one after it, so it becomes U+FFFD
             // between '/' (47) and 'g' (103).
             EXPECT_EQ(after.target_version_info_.dest_file_path, L"/\xFFFDg");
         }},
        {"a code unit beyond 16 bits is refused", R"({"target_version_info_": {"dest_file_path": [70000]}})",
         true,
         [](const auto& before, const auto& after) {
             // 70000 is above 65535 and does not fit a code unit, so the whole path keeps its old
             // value.
             EXPECT_EQ(after.target_version_info_.dest_file_path, before.target_version_info_.dest_file_path);
         }},
        {"a file object that is present is a new record",
         R"({"downloaded_file_": [{"path": "b", "md5": "m"}], "stage_": "GameUpgradeInstall"})", true,
         [](const auto&, const auto& after) {
             // The list in the file replaces the seeded one, so only "b" remains. Its absent
             // fields read as "", 0 and false.
             ASSERT_EQ(after.downloaded_file_.size(), 1u);
             EXPECT_EQ(after.downloaded_file_[0], (GameFileInfo{"b", "m", "", 0, false}));
             EXPECT_EQ(after.stage_, "GameUpgradeInstall");
         }},
        {"a root that is not an object gives nothing", "[1, 2]", true,
         [](const auto& before, const auto& after) { EXPECT_EQ(ToJson(after), ToJson(before)); }},
        {"text that is not JSON", "{\"stage_\": ", false,
         [](const auto& before, const auto& after) { EXPECT_EQ(ToJson(after), ToJson(before)); }},
    };
    // A fresh manager per case, so no record read in one case leaks into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mgr = Make();
        mgr->Reset();
        mgr->SetTargetVersionInfo(SampleTarget());
        mgr->SetType(1);
        mgr->SetStage(kUpgradeStageDownload);
        mgr->SetDownloadSize(77);
        mgr->AddDownloadedFile({"a", "m", "", 1, true});
        ASSERT_TRUE(mgr->WaitSaved());  // no write of its own lands over the stored text
        const UpgradeProcessRecord before = mgr->GetRecord();
        Store(c.text);
        // Captured after Store, so any rewrite by Load shows. The non-JSON case also leaves the
        // bytes, unlike an undecodable file, which is moved aside.
        const std::string bytes = Bytes();
        EXPECT_EQ(mgr->Load(), c.result);
        c.check(before, mgr->GetRecord());
        EXPECT_EQ(Bytes(), bytes) << "Load rewrote a file it could read";
    }
}

// A file that fails decoding is renamed to .bad rather than dropped, Load still reports success,
// and a default record takes its place.
TEST_F(UpgradeProcessMgrTest, FileThatCannotBeDecodedIsKeptAside) {
    const std::string cases[] = {
        R"({"stage_": "GameUpgradeDownload"})",  // plain, not scrambled
        "",                                      // empty
    };
    for (const std::string& bytes : cases) {
        // Both inputs are written raw, without scrambling, so decoding fails.
        testkit::WriteFile(File(), bytes);
        // Captures log output for this iteration only.
        timber::ScopedMemoryTree logs;
        auto mgr = Make();
        EXPECT_TRUE(mgr->Load());
        EXPECT_EQ(testkit::ReadFile(File().string() + ".bad"), bytes);
        EXPECT_TRUE(logs->contains("gameupgrade.dat.bad"));
        // A new default record stands where the bad file was.
        EXPECT_EQ(Stored()["stage_"], "");
    }
    // A scrambled file cut short.
    Store(R"({"stage_": "GameUpgradeDownload"})");
    const std::string whole = Bytes();
    // Only the first 20 of the scrambled bytes remain, so decoding fails.
    testkit::WriteFile(File(), whole.substr(0, 20));
    EXPECT_TRUE(Make()->Load());
    EXPECT_EQ(testkit::ReadFile(File().string() + ".bad"), whole.substr(0, 20));
}

// A FIFO at the record would hang the start and the exit: it is moved aside unread.
TEST_F(UpgradeProcessMgrTest, FifoAtTheRecordIsMovedAsideWithoutBlocking) {
    // The record's folder has to exist before mkfifo can create the FIFO in it.
    std::filesystem::create_directories(File().parent_path());
    // Opening a FIFO to read blocks until a writer opens it, so reading it would hang.
    ASSERT_EQ(mkfifo(File().c_str(), 0600), 0);
    auto mgr = Make();
    // CheckValid moves the FIFO aside. It stays a FIFO under its .bad name, and a default record
    // is written in its place.
    EXPECT_FALSE(mgr->CheckValid());
    EXPECT_TRUE(std::filesystem::is_fifo(File().string() + ".bad"));
    EXPECT_EQ(Stored()["stage_"], "");
}

// CheckValid depends on the stage alone. CanResume needs a resumable stage and a code strictly
// above the target's.
TEST_F(UpgradeProcessMgrTest, CheckValidAndCanResumeFollowStageAndCode) {
    // With no file, CheckValid reports false and, unlike Load, creates none.
    EXPECT_FALSE(Make()->CheckValid()) << "no file";
    EXPECT_FALSE(fs::exists(File()));

    struct Case {
        const char* stage;
        bool valid;
        bool resumes_above;  // CanResume with the target's code + 1
    };
    // Valid: Download through Cleanup. Resumable above the target: only Start and Download. For
    // code 130, CanResume(131) is true, while 130 and -1 are false in every row.
    const Case cases[] = {
        {"", false, false},
        {kUpgradeStageStart, false, true},
        {kUpgradeStageDownload, true, true},
        {kUpgradeStageInstall, true, false},
        {kUpgradeStageMerge, true, false},
        {kUpgradeStageCleanup, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        Store(std::string(R"({"target_version_info_": {"version_code": 130}, "stage_": ")") + c.stage +
              "\"}");
        // No Load before CheckValid, so CheckValid reads the file by itself.
        auto mgr = Make();
        EXPECT_EQ(mgr->CheckValid(), c.valid);
        EXPECT_EQ(mgr->CanResume(131), c.resumes_above);
        EXPECT_FALSE(mgr->CanResume(130));
        EXPECT_FALSE(mgr->CanResume(-1));
    }
    // Codes compare signed in 64 bits.
    Store(R"({"target_version_info_": {"version_code": -5}, "stage_": "GameUpgradeDownload"})");
    auto mgr = Make();
    mgr->Load();
    EXPECT_TRUE(mgr->CanResume(-4));
    EXPECT_TRUE(mgr->CanResume(std::int64_t{1} << 40));
}

TEST_F(UpgradeProcessMgrTest, BeginOpensAProcessOnceAndKeepsItsSession) {
    const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    auto mgr = Make();
    // As the checks below show, the second argument becomes upgrade_method_, the third type_ and
    // the fourth stage_.
    EXPECT_TRUE(mgr->Begin(SampleTarget(), 5, 1, kUpgradeStageStart));
    const UpgradeProcessRecord opened = mgr->GetRecord();
    EXPECT_EQ(opened.type_, 1);
    EXPECT_EQ(opened.upgrade_method_, 5);
    EXPECT_EQ(opened.stage_, kUpgradeStageStart);
    // update_at_ is the clock's wall time in whole seconds, as decimal text.
    EXPECT_EQ(opened.update_at_, "1700000000");
    EXPECT_TRUE(std::regex_match(opened.session_id_, guid)) << opened.session_id_;
    EXPECT_EQ(Stored(), ToJson(opened));

    // An opened process is not valid: a second Begin replaces it but keeps the session.
    clock_.StepWall(std::chrono::seconds(42));
    // After the 42-second step, update_at_ becomes 1700000000 + 42 = "1700000042".
    UpgradePackInfo other = SampleTarget();
    other.version_code = 140;
    EXPECT_TRUE(mgr->Begin(other, 6, 2, kUpgradeStageStart));
    EXPECT_EQ(mgr->target_version_info().version_code, 140);
    EXPECT_EQ(mgr->type(), 2);
    EXPECT_EQ(mgr->update_at(), "1700000042");
    // The session survives the replacement, both in memory and in the file.
    EXPECT_EQ(mgr->session_id(), opened.session_id_);
    EXPECT_EQ(Stored()["session_id_"], opened.session_id_);

    // A valid process: nothing changes, nothing is written.
    mgr->SetStage(kUpgradeStageDownload);
    // The stage is now Download, which makes the process valid.
    const std::string bytes = Bytes();
    const json before = ToJson(mgr->GetRecord());
    // Begin still returns true, but it neither changes the record nor writes.
    EXPECT_TRUE(mgr->Begin(SampleTarget(), 9, 11, kUpgradeStageStart));
    EXPECT_EQ(Bytes(), bytes);
    EXPECT_EQ(ToJson(mgr->GetRecord()), before);

    // Reset ends the session; the next Begin makes a new one.
    mgr->Reset();
    // Reset cleared the session, so a new GUID is generated.
    EXPECT_TRUE(mgr->Begin(SampleTarget(), 5, 0, kUpgradeStageStart));
    EXPECT_TRUE(std::regex_match(mgr->session_id(), guid));
    EXPECT_NE(mgr->session_id(), opened.session_id_);
}

// SetType, SetStage and SetUpdateAt skip the write when the value is unchanged; the other setters
// write even then.
TEST_F(UpgradeProcessMgrTest, SettersWriteOnlyWhenTheRuleSays) {
    struct Case {
        const char* what;
        std::function<void(CUpgradeProcessMgr&)> set;
        bool writes;
    };
    const Case cases[] = {
        {"SetType, same", [](auto& m) { m.SetType(2); }, false},
        {"SetType, new", [](auto& m) { m.SetType(3); }, true},
        {"SetStage, same", [](auto& m) { m.SetStage(kUpgradeStageDownload); }, false},
        {"SetStage, new", [](auto& m) { m.SetStage(kUpgradeStageInstall); }, true},
        {"SetUpdateAt, same", [](auto& m) { m.SetUpdateAt("17"); }, false},
        {"SetUpgradeMethod, same", [](auto& m) { m.SetUpgradeMethod(1); }, true},
        {"SetTempDirectory, same", [](auto& m) { m.SetTempDirectory("/t"); }, true},
        {"SetSessionId, same", [](auto& m) { m.SetSessionId("S"); }, true},
        {"SetDownloadSize, same", [](auto& m) { m.SetDownloadSize(0); }, true},
        {"SetTargetVersionInfo, same", [](auto& m) { m.SetTargetVersionInfo(UpgradePackInfo{}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same seeded record with the chosen values already saved.
        auto mgr = Make();
        mgr->Reset();
        mgr->SetType(2);
        mgr->SetStage(kUpgradeStageDownload);
        mgr->SetUpdateAt("17");
        mgr->SetTempDirectory("/t");
        mgr->SetSessionId("S");
        const std::string bytes = Bytes();
        c.set(*mgr);
        // A write changes the bytes even when the content is equal, so this detects a write, not a
        // change.
        EXPECT_EQ(Bytes() != bytes, c.writes);
        // Whether it wrote or not, the file must match the record in memory.
        EXPECT_EQ(Stored(), ToJson(mgr->GetRecord()));
    }
}

// Duplicates are matched on path and md5 together. Added files are written at most once per
// second, unless something else saves.
TEST_F(UpgradeProcessMgrTest, DownloadedFilesAreKeptOnceAndWrittenAtMostOnceASecond) {
    auto mgr = Make();
    mgr->SetStage(kUpgradeStageDownload);  // written now
    mgr->AddDownloadedFile({"a", "m1", "", 1, true});
    mgr->AddDownloadedFile({"a", "m1", "", 1, true});  // the same path and md5
    mgr->AddDownloadedFile({"a", "m2", "", 1, true});  // the same path, another md5
    mgr->AddDownloadedFile({"A", "m1", "", 1, true});  // another path (case matters)
    // Four adds, one exact duplicate, leave three.
    EXPECT_EQ(mgr->downloaded_file().size(), 3u);
    EXPECT_EQ(Stored()["downloaded_file_"].size(), 0u) << "within the second of the last save";

    // One second after the stage's save, the next add is written along with the three held back:
    // 4.
    clock_.Advance(1s);
    mgr->AddDownloadedFile({"b", "m", "", 1, true});
    ASSERT_TRUE(mgr->WaitSaved());
    EXPECT_EQ(Stored()["downloaded_file_"].size(), 4u);
    // "c" falls within a second of that save, so it is held back and the file keeps 4.
    mgr->AddDownloadedFile({"c", "m", "", 1, true});
    ASSERT_TRUE(mgr->WaitSaved());
    EXPECT_EQ(Stored()["downloaded_file_"].size(), 4u);
    // Flush writes the held-back record: 5.
    mgr->Flush();
    ASSERT_TRUE(mgr->WaitSaved());
    EXPECT_EQ(Stored()["downloaded_file_"].size(), 5u);
    const std::string bytes = Bytes();
    // Nothing is pending, so this Flush does not write and the bytes stay the same.
    mgr->Flush();
    ASSERT_TRUE(mgr->WaitSaved());
    EXPECT_EQ(Bytes(), bytes) << "nothing left to write";

    mgr->AddDownloadedFile({"d", "m", "", 1, true});
    // 6 = the five already written plus "d".
    mgr->SetStage(kUpgradeStageInstall);  // any save writes the pending records
    EXPECT_EQ(Stored()["downloaded_file_"].size(), 6u);

    // Remove deletes the file and clears the record in memory.
    mgr->Remove();
    ASSERT_TRUE(mgr->WaitSaved());
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_TRUE(mgr->downloaded_file().empty());
    EXPECT_EQ(mgr->stage(), "");
}

// The manager leaves the live set before the check, so the held-back write must be done by its own
// destruction.
TEST_F(UpgradeProcessMgrTest, RecordHeldBackIsWrittenWhenTheObjectGoes) {
    {
        auto mgr = Make();
        mgr->SetStage(kUpgradeStageDownload);
        mgr->AddDownloadedFile({"a", "m", "", 1, true});  // within the second: held back
        ASSERT_TRUE(mgr->WaitSaved());
        EXPECT_EQ(Stored()["downloaded_file_"].size(), 0u);
    }
    EXPECT_EQ(Stored()["downloaded_file_"].size(), 1u);
}

// The folder the player's files wait in is the only note of them: a finished process does not forget it.
TEST_F(UpgradeProcessMgrTest, RemoveKeepsTheRecordWhileAKeptFolderIsNamed) {
    auto mgr = Make();
    // The folder is created for real, because Remove checks that it exists.
    const std::string kept = (File().parent_path() / "kept").string();
    fs::create_directories(kept);
    mgr->Begin(SampleTarget(), 1, 0, kUpgradeStageStart);
    mgr->SetKeptFolder(kept, {"save/slot1.sav"});
    // The kept folder exists, so Remove keeps the file with the folder and its file list, and
    // clears the stage.
    mgr->Remove();
    EXPECT_EQ(Stored()["kept_directory_"], kept);
    EXPECT_EQ(Stored()["kept_files_"], json::array({"save/slot1.sav"}));
    EXPECT_EQ(Stored()["stage_"], "");
    // Once the folder is gone there is nothing to remember.
    fs::remove(kept);
    // The folder is gone, so this time Remove deletes the file.
    mgr->Remove();
    ASSERT_TRUE(mgr->WaitSaved());
    EXPECT_FALSE(fs::exists(File()));
    // With no folder, the file list is not stored: kept_files_ becomes empty, and the record is
    // written again.
    mgr->SetKeptFolder("", {"ignored"});
    EXPECT_EQ(Stored()["kept_files_"], json::array());
}

// A disk that hangs holds the writer's thread only: the settings page calls Remove on the window's thread,
// and no other operation may stall its caller on the disk either.
TEST_F(UpgradeProcessMgrTest, OperationsReturnWhileTheDiskHoldsTheWriter) {
    // The first write completes before the hook is set, so only the writes below can be held.
    auto mgr = Make();
    ASSERT_TRUE(mgr->Begin(SampleTarget(), 1, 0, kUpgradeStageStart));
    ASSERT_TRUE(mgr->WaitSaved());
    // The hook runs inside every atomic write. While the gate is closed, Gate::Pass holds the
    // writing thread there.
    PULIB::SetAtomicWriteHookForTesting(&testkit::Gate::Pass);
    std::atomic<bool> held{false};
    std::atomic<bool> returned{false};
    std::thread caller;
    {
        // The gate stays closed until the end of this block.
        testkit::ScopedClosedGate hanging_disk;
        // Every call runs on this thread while the writer is held. Each call has to return without
        // waiting for the disk.
        caller = std::thread([&] {
            mgr->SetStage(kUpgradeStageDownload);
            // The rest is handed over once the writer hangs on the disk with this write: handed over while
            // it still waited, the removal would replace it (on a busy machine the caller can be that fast).
            held = testkit::Gate::Instance().WaitForHeld();
            mgr->SetTempDirectory("/games/temp/130");
            mgr->SetDownloadSize(42);
            mgr->Save();
            mgr->Reset();
            mgr->Remove();
            returned = true;
        });
        // Waits up to 20 seconds. The gate only opens after this, so a call that waited for the
        // disk times out here.
        EXPECT_TRUE(testkit::WaitUntil([&] { return returned.load(); }, {}, std::chrono::seconds(20)))
            << "an operation waited for the disk";
        EXPECT_TRUE(held) << "the first write reaches the disk";
    }
    // Joined after the gate opened, so the held writer and the queued writes can run.
    caller.join();
    EXPECT_TRUE(mgr->WaitSaved());
    // Cleared only after every write has passed the hook.
    PULIB::SetAtomicWriteHookForTesting(nullptr);
    EXPECT_FALSE(fs::exists(File())) << "the removal comes after the writes";
}

// The end of an upgrade writes two files through two writers: the new version into setting.dat, then the
// record's removal, which waits for that save. Stopped between the two (the settings' write held just before
// its rename by the writers' hook), the disk holds the old settings and the record, so the next start finds
// the process and finishes it; once the write goes through, the record goes too.
TEST_F(UpgradeProcessMgrTest, AStopBetweenTheVersionAndTheRecordsRemovalLeavesTheRecord) {
    // Points the settings at the temporary folder, so setting.dat lands beside the record.
    const testkit::ScopedEnv program("VANTOR_PROGRAM_DIR", temp_.path().string());
    // A process-wide instance, shared across tests; the next test resets its version at the end.
    CSettingMgr& settings = CSettingMgr::GetInstance();
    settings.SaveGameInfo(std::string("/games/Title"), "1.2.0", 120);
    ASSERT_TRUE(settings.WaitSaved());
    const fs::path settings_file = temp_.path() / "save" / "setting.dat";
    // The bytes of the old settings, to recognise them at the stop.
    const std::string old_settings = testkit::ReadFile(settings_file);
    auto mgr = Make();
    ASSERT_TRUE(mgr->Begin(SampleTarget(), 1, 0, kUpgradeStageStart));
    mgr->SetStage(kUpgradeStageCleanup);
    ASSERT_TRUE(mgr->WaitSaved());

    PULIB::SetAtomicWriteHookForTesting(&testkit::Gate::Pass);
    std::string record_at_stop;
    std::string settings_at_stop;
    {
        testkit::ScopedClosedGate stopped;
        // Remove is given the settings save's future and waits on it. The settings write is the
        // one held at the gate.
        mgr->Remove(settings.SaveGameInfo(std::string("/games/Title"), "1.3.0", 130));
        // Returns once a writer sits in the hook. Only the settings write can, since the removal
        // waits behind it.
        ASSERT_TRUE(testkit::Gate::Instance().WaitForHeld());
        record_at_stop = testkit::ReadFile(File());
        settings_at_stop = testkit::ReadFile(settings_file);
    }
    EXPECT_TRUE(mgr->WaitSaved());
    EXPECT_TRUE(settings.WaitSaved());
    PULIB::SetAtomicWriteHookForTesting(nullptr);

    // The settings write is held before its rename, so the old file is still in place.
    EXPECT_EQ(settings_at_stop, old_settings);
    ASSERT_FALSE(record_at_stop.empty()) << "the record went before the version was on disk";
    // Once the gate opened, the settings save completed and the removal followed.
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(settings.GetGameVerCode(), 130);
    EXPECT_NE(testkit::ReadFile(settings_file), old_settings);
    // The next start, on what the stop left: the process is there, heading for the version not recorded.
    testkit::WriteFile(File(), record_at_stop);
    auto next = Make();
    EXPECT_TRUE(next->CheckValid());
    EXPECT_EQ(next->stage(), kUpgradeStageCleanup);
    EXPECT_EQ(next->target_version_info().version_code, 130);
}

// A settings write that fails: the hook takes the settings' finished temporary file away before its
// rename, as a full or read-only save folder would refuse it.
void FailSettingsWrite(const char* temp_path) {
    // Matches only temporary files whose names begin with "setting.dat.tmp-" (rfind at position
    // 0). The record's writes pass untouched.
    if (fs::path(temp_path).filename().string().rfind("setting.dat.tmp-", 0) == 0)
        fs::remove(temp_path);
}

// The end of an upgrade whose version cannot be saved keeps the whole record, so the next start finishes
// the upgrade instead of offering it again; the log says why. Real settings and record; the record with
// and without the note of a kept folder (whose write depends on the same save).
TEST_F(UpgradeProcessMgrTest, TheRecordStaysWhenTheVersionItLedToCannotBeSaved) {
    const testkit::ScopedEnv program("VANTOR_PROGRAM_DIR", temp_.path().string());
    CSettingMgr& settings = CSettingMgr::GetInstance();
    settings.SaveGameInfo(std::string("/games/Title"), "1.2.0", 120);
    ASSERT_TRUE(settings.WaitSaved());
    const fs::path kept = temp_.path() / "kept";
    fs::create_directories(kept);
    // A kept folder changes what Remove writes, so both paths are checked against the failed save.
    for (const bool with_kept_folder : {false, true}) {
        SCOPED_TRACE(with_kept_folder);
        auto mgr = Make();
        ASSERT_TRUE(mgr->Begin(SampleTarget(), 1, 0, kUpgradeStageStart));
        mgr->SetStage(kUpgradeStageCleanup);
        // An empty folder means the record names no kept folder.
        mgr->SetKeptFolder(with_kept_folder ? kept.string() : std::string(), {"save/slot1.sav"});
        ASSERT_TRUE(mgr->WaitSaved());
        const std::string before = Text();

        timber::ScopedMemoryTree logs;
        PULIB::SetAtomicWriteHookForTesting(&FailSettingsWrite);
        // The future's value is nonzero when the save fails, as checked below.
        const std::shared_future<int> saved =
            settings.SaveGameInfo(std::string("/games/Title"), "1.3.0", 130);
        mgr->Remove(saved);
        // The removal waited on a failed save, so the manager reports its pending work as failed.
        EXPECT_FALSE(mgr->WaitSaved());
        PULIB::SetAtomicWriteHookForTesting(nullptr);
        EXPECT_NE(saved.get(), 0);

        // The file is unchanged byte for byte in its text, kept-folder note included.
        EXPECT_EQ(Text(), before) << "the record changed although the version was not saved";
        EXPECT_TRUE(logs->contains("the settings save that the end of the upgrade waited for failed"));
        auto next = Make();
        EXPECT_TRUE(next->CheckValid());
        EXPECT_EQ(next->stage(), kUpgradeStageCleanup);
        EXPECT_EQ(next->target_version_info().version_code, 130);
    }
    // Restores version 1.2.0 (120) in the shared settings for the tests that follow.
    settings.SaveGameInfo(std::string("/games/Title"), "1.2.0", 120);
    EXPECT_TRUE(settings.WaitSaved());
}

// Reset clears every field except upgrade_method_ and the target's disk_size, and writes the
// result.
TEST_F(UpgradeProcessMgrTest, ResetKeepsMethodAndDiskSize) {
    auto mgr = Make();
    mgr->Begin(SampleTarget(), 7, 2, kUpgradeStageStart);
    mgr->SetTempDirectory("/t");
    mgr->SetDownloadSize(5);
    mgr->Reset();
    UpgradeProcessRecord expected;
    expected.upgrade_method_ = 7;
    expected.target_version_info_.disk_size = "12G";
    EXPECT_EQ(ToJson(mgr->GetRecord()), ToJson(expected));
    EXPECT_EQ(Stored(), ToJson(expected));
}

TEST_F(UpgradeProcessMgrTest, ConcurrentAppendsAndSavesKeepEveryRecord) {
    // The real clock and no live set. Completion is waited for directly through Flush and
    // WaitSaved.
    TestProcessMgr mgr(File().wstring(), tqn::Clock::System());
    constexpr int kThreads = 4;
    constexpr int kFiles = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // 4 threads × 40 files give 160 distinct paths such as "2/17", so none is dropped as a
        // duplicate.
        threads.emplace_back([&mgr, t] {
            for (int i = 0; i < kFiles; ++i)
                mgr.AddDownloadedFile({std::to_string(t) + "/" + std::to_string(i), "m", "", i, true});
        });
    }
    // Runs alongside the adds and triggers saves while the list grows.
    threads.emplace_back([&mgr] {
        for (int i = 0; i < kFiles; ++i)
            mgr.SetDownloadSize(i);
    });
    for (std::thread& thread : threads)
        thread.join();
    // Writes whatever the last second held back.
    mgr.Flush();
    ASSERT_TRUE(mgr.WaitSaved());
    auto reader = Make();
    ASSERT_TRUE(reader->Load());
    EXPECT_EQ(reader->downloaded_file().size(), static_cast<size_t>(kThreads * kFiles));
}

TEST_F(UpgradeProcessMgrTest, ChildKilledAmidSavesLeavesALoadableFile) {
    int ready[2];
    // The child signals through this pipe once its twentieth save is on disk.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        // The forked child has its own copy of the fixture and writes the same file.
        auto mgr = Make();
        // Never ends on its own: the parent kills the child mid-save.
        for (std::int64_t i = 1;; ++i) {
            mgr->SetDownloadSize(i);
            // The saves are not waited for; the twentieth is, so the file holds it before the kill.
            if (i == 20 && (!mgr->WaitSaved() || write(ready[1], "x", 1) != 1))
                _exit(1);
        }
    }
    close(ready[1]);
    pollfd wait_for{ready[0], POLLIN, 0};
    // Waits up to 20000 ms for the child's byte.
    const int polled = poll(&wait_for, 1, 20000);
    // Killed whether or not the poll succeeded, so no child outlives the test.
    kill(pid, SIGKILL);
    int status = 0;
    // Reaped before the asserts below can return.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(ready[0]);
    ASSERT_EQ(polled, 1) << "the child never saved twenty times";
    // The child died by the signal, not through _exit(1) on a failed save or write.
    EXPECT_TRUE(WIFSIGNALED(status));

    auto mgr = Make();
    // A kill in the middle of a save must still leave a file that decodes, without being set aside
    // as .bad.
    ASSERT_TRUE(mgr->Load());
    EXPECT_FALSE(fs::exists(File().string() + ".bad"));
    // The twentieth save was confirmed, so the size is at least 20; later ones may also have
    // landed.
    EXPECT_GE(mgr->download_size(), 20);
}

}  // namespace
