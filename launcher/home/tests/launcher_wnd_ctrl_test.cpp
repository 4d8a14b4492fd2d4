// The home page's content controller against the local publisher (three loopback hosts, TLS): the resource
// configuration with its host switching, the sequences, and the background package with its refusals.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_option.h"
#include "app/net_mgr.h"
#include "home/ann_info_mgr.h"
#include "home/launcher_wnd_ctrl.h"
#include "home/res_config_mgr.h"
#include "home_ctrl_fixture.h"
#include "publisher/test_server.h"
#include "pulib/atomic_file.h"
#include "pulib/encrypted_file.h"
#include "pulib/network.h"
#include "sdkservice/sdk_service.h"
#include "sdkutil/sign_text.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"
#include "tqn/utils/thread_pool.h"
#include "ui/launcher_wnd.h"

namespace {

namespace fs = std::filesystem;
using lau::LauncherWndCtrl;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, which the
// cache comparisons below rely on when no cache exists.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A zip of the entries (name -> bytes), written with libarchive, hostile names included.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The folder lives only for this call, so the archive is read back into memory before it goes
    // and the caller gets bytes, not a path.
    testkit::TempDir dir;
    const fs::path path = dir.path() / "z.zip";
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_open_filename(writer, path.string().c_str());
    // Entries are written in the given order, and each name goes in exactly as given, so names
    // such as "../../../escaped.png" reach the archive unchanged.
    for (const auto& [name, bytes] : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size is declared before the header so that the data call below can write all of the
        // entry's bytes.
        archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, bytes.data(), bytes.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory; the file is read only after this, so the
    // returned bytes form a complete archive.
    archive_write_close(writer);
    archive_write_free(writer);
    return ReadAll(path);
}

// Builds count entries named prefix + i + ".png" for i from 1; for example, Frames(3, "frame")
// gives frame1.png to frame3.png, holding "frame 1" to "frame 3".
std::vector<std::pair<std::string, std::string>> Frames(int count, const std::string& prefix) {
    std::vector<std::pair<std::string, std::string>> frames;
    for (int i = 1; i <= count; ++i) {
        frames.emplace_back(prefix + std::to_string(i) + ".png", "frame " + std::to_string(i));
    }
    return frames;
}

// Every file below root, relative, except those below the two folders the controller may write
// (temp/launcher and save).
std::set<std::string> FilesOutsideContent(const fs::path& root) {
    // Names are taken apart from the disk (lexically): the settings writer's temporary files in save/ come
    // and go while the walk runs.
    std::set<std::string> files;
    // For example, resource/cer/cacert.pem is listed together with its folders "resource" and
    // "resource/cer", while anything below temp/launcher is not; the last test expects exactly
    // that set.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // The walk does not descend into save, so files that vanish mid-walk are never opened;
        // "save" itself is not listed either.
        if (rel == "save") {
            it.disable_recursion_pending();
        } else if (rel != "temp" && rel.rfind("temp/launcher", 0) != 0 && rel.rfind("save", 0) != 0) {
            files.insert(rel);
        }
    }
    return files;
}

// The fixture is built with 3, matching the three loopback hosts that the configuration cases
// switch between.
class LauncherWndCtrlTest : public home_testing::HomeCtrlFixture {
protected:
    LauncherWndCtrlTest() : HomeCtrlFixture(3) {}

    // The stored "en" background record is removed so that a record left by an earlier test cannot
    // satisfy the "same package" check. The network manager is then bound to this test's pool
    // before the controller is built.
    void SetUp() override {
        HomeCtrlFixture::SetUp();
        CSettingMgr::GetInstance().RemoveBgImgInfo("en");
        net_.Init(pool_);
        UseHosts(3);
    }
    // The pool is stopped first so that no queued task runs while the record is removed and the
    // fixture is torn down.
    void TearDown() override {
        pool_->stop(false);
        CSettingMgr::GetInstance().RemoveBgImgInfo("en");
        HomeCtrlFixture::TearDown();
    }

    // The default domains are the first n publisher hosts; the policy address starts on the first.
    void UseHosts(std::size_t n) {
        // The policy path is the policy URL with host 0's base cut off, so the same path can be
        // served and looked up on every host.
        SetDomains(n);
        policy_path_ = options_->GetPolicyUrl().substr(pub_->BaseUrl(0).size());
        // The controller's runner queues each task on pool_ and reports true; a runner that
        // reports false stands for "no pool", as the sequence test shows at its end.
        ctrl_ = MakeCtrl([this](std::function<void()> task) {
            pool_->enqueue(std::move(task));
            return true;
        });
    }
    // The path starts with a slash; callers drop it with substr(1) when writing the file into the
    // publisher root.
    std::string ResConfigPath() const { return policy_path_ + "res_config.json"; }

    // Runs DownloadResConfig and answers the values its completion got once the pool is idle.
    std::vector<bool> RunResConfig() {
        // The completion may come on a pool thread, so the values are collected under a mutex.
        std::mutex mutex;
        std::vector<bool> seen;
        ctrl_->DownloadResConfig([&](bool ok) {
            std::lock_guard lock(mutex);
            seen.push_back(ok);
        });
        EXPECT_TRUE(testkit::WaitUntil([&] {
            std::lock_guard lock(mutex);
            return !seen.empty();
        }));
        // The stopped pool cannot be reused, so a test that calls this more than once first makes
        // a new pool, as the case loop does.
        pool_->stop(false);  // the sequence has ended: no second call can come
        std::lock_guard lock(mutex);
        return seen;
    }

    // Loads a configuration whose background record is bg (a JSON object) straight from the save folder.
    void LoadBgConfig(const std::string& bg) {
        // Because ASSERT_TRUE inside a void helper returns only from the helper, a failed Init
        // marks the test failed while the caller goes on.
        testkit::WriteFile(program_.path() / "save" / "res_config.json", R"({"bg_img": )" + bg + "}");
        ASSERT_TRUE(CResConfigMgr::GetInstance().Init("en"));
    }
    // Runs DownloadBgImage on this thread; -1 when done was not called.
    int RunBgImage() {
        // The value is read as soon as the call returns, so a completion that arrived later on
        // another thread would show as -1.
        int result = -1;
        ctrl_->DownloadBgImage([&](bool ok) {
            EXPECT_EQ(result, -1) << "done called twice";
            result = ok ? 1 : 0;
        });
        return result;
    }
    // For example, version "1.0" and digest m give temp/launcher/1.0/m below the program folder.
    fs::path ContentDir(const std::string& version, const std::string& md5) const {
        return program_.path() / "temp" / "launcher" / version / md5;
    }

    // Two worker threads; the first test replaces this pool for each case because RunResConfig
    // stops it.
    std::shared_ptr<tqn::utils::ThreadPool> pool_ = std::make_shared<tqn::utils::ThreadPool>(2);
    std::string policy_path_;
};

const char* const kGoodConfig = R"({"bg_img": {"download_url": "https://x.example/bg.png", "md5": "m"}})";

// Trace of "two domains": GETs go to hosts .1, .2 and .1; each is cut, so the run fails. switched
// is 3, and 3 % 2 = 1, so the policy URL ends on host .2 even though the last request went to .1.
TEST_F(LauncherWndCtrlTest, ResConfigTriesThreeTimesAndSwitchesHostOnlyAfterACutTransfer) {
    struct Case {
        const char* name;
        std::size_t hosts;
        const char* body;
        int cut_times;  // requests cut short after a few bytes
        bool online;
        std::vector<std::string> expected_hosts;
        bool expected;
        const char* log;  // a line the run must log
    };
    const Case cases[] = {
        {"cut twice: hosts 1 and 2",
         3,
         kGoodConfig,
         2,
         true,
         {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
         true,
         "download res_config file finish.url: "},
        {"two domains: back to the first",
         2,
         kGoodConfig,
         3,
         true,
         {"127.0.0.1", "127.0.0.2", "127.0.0.1"},
         false,
         "code: 10028"},
        {"offline: one attempt", 3, kGoodConfig, 3, false, {"127.0.0.1"}, false, "netwark is not connetion."},
        {"not JSON: three downloads, same host",
         3,
         "not json at all",
         0,
         true,
         {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
         false,
         "json format illegal."},
        {"loaded at once", 3, kGoodConfig, 0, true, {"127.0.0.1"}, true, "code: 0"},
    };
    // Each case starts from a new pool, a new controller and a cleared log and faults, so request
    // counts and logs belong to that case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool_ = std::make_shared<tqn::utils::ThreadPool>(2);
        net_.Init(pool_);
        UseHosts(c.hosts);
        pub_->log().Clear();
        pub_->faults().ClearAll();
        // The leading slash is dropped because Write takes a path relative to the publisher root.
        pub_.Write(ResConfigPath().substr(1), c.body);
        if (c.cut_times > 0) {
            // The first cut_times GETs of the configuration are closed after 5 bytes; later GETs
            // get the whole body.
            pub_->faults().Set(
                ResConfigPath(),
                {.method = "GET", .times = c.cut_times, .close_after_bytes = 5, .ignore_range = true});
        }
        // The probe answers the case's connectivity; the offline case expects a single GET, made
        // before any retry.
        PULIB::ScopedConnectivityProbe probe([online = c.online] { return online; });
        timber::ScopedMemoryTree logs;

        // Exactly one completion is expected, carrying the case's result.
        EXPECT_EQ(RunResConfig(), std::vector<bool>{c.expected});

        std::vector<std::string> hosts;
        // Only GETs count, in request order, so the list shows the host of each attempt.
        for (const auto& request : pub_->log().ForPath(ResConfigPath())) {
            if (request.method == "GET") {
                hosts.push_back(request.host);
            }
        }
        EXPECT_EQ(hosts, c.expected_hosts);
        EXPECT_TRUE(logs->contains(c.log)) << c.log;
        // The policy address follows the last switch: after the n-th cut attempt to the domain at index n.
        const std::size_t switched = c.online ? static_cast<std::size_t>(c.cut_times) : 0;
        EXPECT_EQ(options_->GetPolicyUrl().rfind(pub_->BaseUrl(switched % c.hosts), 0), 0u)
            << options_->GetPolicyUrl();
    }
}

// This test is about how requests that overlap a running sequence are queued and answered.
TEST_F(LauncherWndCtrlTest, ARequestDuringASequenceRunsOnceAfterItAndAnEarlierWaitingOneIsAnsweredFalse) {
    pub_.Write(ResConfigPath().substr(1), kGoodConfig);
    std::deque<std::function<void()>> tasks;
    // Tasks are held in a deque rather than run on the pool, so the test decides when the sequence
    // runs and can check the state in between.
    ctrl_ = MakeCtrl([&](std::function<void()> task) {
        tasks.push_back(std::move(task));
        return true;
    });
    std::vector<std::string> seen;
    ctrl_->DownloadResConfig(
        [&](bool ok) { seen.push_back(std::string("start ") + (ok ? "true" : "false")); });
    ctrl_->DownloadResConfig(
        [&](bool ok) { seen.push_back(std::string("first ") + (ok ? "true" : "false")); });
    ctrl_->DownloadResConfig(
        [&](bool ok) { seen.push_back(std::string("second ") + (ok ? "true" : "false")); });
    // Only the first call queued a task. The second waited, and the third took its place, which
    // answered the second's completion false at once.
    ASSERT_EQ(tasks.size(), 1u) << "one sequence at a time";
    EXPECT_EQ(seen, std::vector<std::string>{"first false"});
    // The loop drains until empty because finishing the first sequence queues the waiting
    // request's task during the loop. That gives the two GETs counted below.
    while (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"first false", "start true", "second true"}));
    EXPECT_EQ(pub_->log().Count(ResConfigPath()), 2u);

    // Without a pool the request is answered at once, and the next one may start.
    ctrl_ = MakeCtrl([](std::function<void()>) { return false; });
    seen.clear();
    ctrl_->DownloadResConfig([&](bool ok) { seen.push_back(ok ? "true" : "false"); });
    ctrl_->DownloadResConfig([&](bool ok) { seen.push_back(ok ? "true" : "false"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"false", "false"}));
}

// Later fields have defaults, so short cases such as "no URL" can leave them out.
struct BgCase {
    const char* name;
    std::string url_path;  // served path and query, "" for no URL
    std::string served;    // bytes served at the path
    int display_mode = 0;
    std::string md5;  // "" the served bytes' digest
    int expected = 0;
    std::string expected_name;  // the recorded image's path below the content folder; "" nothing recorded
    int expected_frames = 0;
    bool package_kept = false;  // the downloaded file is still in the content folder
};

// Traces: "query string" serves /bg/q.png and records q.png, without the query. "upper-case
// extension" treats frames.ZIP as a plain image and keeps it. "ten frames" records
// launcher_bg_frame10.png with ten frames and removes the zip. "damaged archive" with display mode
// 0 keeps the file but records nothing.
TEST_F(LauncherWndCtrlTest, TheBackgroundPackageIsStoredOnlyWhenItsImageIsThere) {
    const std::string png = "\x89PNG pretend image";
    const std::string frames = Zip(Frames(10, "launcher_bg_frame"));
    const BgCase cases[] = {
        {"no URL", "", "", 0, "", 0, ""},
        {"an image", "/bg/bg.png", png, 0, "", 1, "bg.png", 0, true},
        {"ten frames", "/bg/frames.zip", frames, 1, "", 1, "launcher_bg_frame10.png", 10},
        {"frames not named as such", "/bg/other.zip", Zip(Frames(3, "frame")), 1, "", 0, ""},
        {"upper-case extension is no archive", "/bg/frames.ZIP", frames, 1, "", 1, "frames.ZIP", 0, true},
        {"query string", "/bg/q.png?v=3", png, 0, "", 1, "q.png", 0, true},
        {"MD5 mismatch", "/bg/bad.png", png, 0, "0123456789abcdef0123456789abcdef", 0, ""},
        {"damaged archive", "/bg/broken.zip", "PK\x03\x04 not really a zip", 0, "", 0, "", 0, true},
    };
    for (const BgCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSettingMgr::GetInstance().RemoveBgImgInfo("en");
        // The query is cut off; the remaining path is used both to serve the bytes and to find the
        // package's file name in the content folder.
        const std::string path = c.url_path.substr(0, c.url_path.find('?'));
        if (!path.empty()) {
            pub_.Write(path.substr(1), c.served);
        }
        // Only the mismatch case supplies a digest; every other case uses the served bytes'
        // digest, so its check passes.
        const std::string md5 = c.md5.empty() ? md5_hex(c.served) : c.md5;
        const std::string url = c.url_path.empty() ? "" : pub_->Url(c.url_path, 1);
        // The record must carry frames 25 from the configuration whatever number of frames the
        // archive yields.
        LoadBgConfig(R"({"download_url": ")" + url + R"(", "md5": ")" + md5 +
                     R"(", "version": "1.0", "display_mode": )" + std::to_string(c.display_mode) +
                     R"(, "frames": 25})");

        EXPECT_EQ(RunBgImage(), c.expected);

        const CachedResInfo record = CSettingMgr::GetInstance().GetBgImgInfo("en");
        const fs::path folder = ContentDir("1.0", md5);
        if (c.expected_name.empty()) {
            // A default CachedResInfo stands for "no record stored".
            EXPECT_EQ(record, CachedResInfo{});
        } else {
            EXPECT_EQ(record.path_, (folder / c.expected_name).string());
            EXPECT_EQ(record.md5_, md5);
            EXPECT_EQ(record.version_, "1.0");
            EXPECT_EQ(record.display_mode_, c.display_mode);
            EXPECT_EQ(record.frames_, 25);
            EXPECT_EQ(record.frames_count_, c.expected_frames);
            EXPECT_TRUE(fs::is_regular_file(record.path_));
        }
        if (!path.empty()) {
            EXPECT_EQ(fs::exists(folder / fs::path(path).filename()), c.package_kept);
        }
    }
}

// The first run fetches a.png. The second run has the same digest with the image in place, so it
// returns 0 and the publisher still counts one request.
TEST_F(LauncherWndCtrlTest, TheSamePackageIsNotFetchedAgainAndANewOneGoesBesideTheOld) {
    const std::string first = "first image";
    const std::string second = "second image";
    pub_.Write("bg/a.png", first);
    pub_.Write("bg/b.png", second);
    LoadBgConfig(R"({"download_url": ")" + pub_->Url("/bg/a.png") + R"(", "md5": ")" + md5_hex(first) +
                 R"(", "version": "2"})");
    ASSERT_EQ(RunBgImage(), 1);
    EXPECT_EQ(RunBgImage(), 0) << "same md5, image present";
    EXPECT_EQ(pub_->log().Count("/bg/a.png"), 1u);

    // A new digest gives a new content folder beside the old one; the record moves to b.png, and
    // a.png stays on disk.
    LoadBgConfig(R"({"download_url": ")" + pub_->Url("/bg/b.png") + R"(", "md5": ")" + md5_hex(second) +
                 R"(", "version": "2"})");
    ASSERT_EQ(RunBgImage(), 1);
    EXPECT_TRUE(fs::is_regular_file(ContentDir("2", md5_hex(first)) / "a.png")) << "the old folder stays";
    EXPECT_EQ(CSettingMgr::GetInstance().GetBgImgInfo("en").path_,
              (ContentDir("2", md5_hex(second)) / "b.png").string());

    // A configuration without a background keeps the one stored.
    LoadBgConfig(R"({"download_url": ""})");
    // An empty URL returns 0 and leaves the record of b.png stored.
    EXPECT_EQ(RunBgImage(), 0);
    EXPECT_EQ(CSettingMgr::GetInstance().GetBgImgInfo("en").md5_, md5_hex(second));
}

// Every case must return 0, store no record, and leave the files outside temp/launcher and save as
// they were before the loop.
TEST_F(LauncherWndCtrlTest, HostileBackgroundRecordsAndPackagesStoreNothingAndWriteNothingElsewhere) {
    const std::string png = "image";
    pub_.Write("bg/img.png", png);
    std::vector<std::pair<std::string, std::string>> many;
    // The loop runs from 0 to the cap inclusive, so the archive holds kMaxArchiveEntries + 1
    // entries, one over the cap.
    for (int i = 0; i <= static_cast<int>(LauncherWndCtrl::kMaxArchiveEntries); ++i) {
        many.emplace_back("launcher_bg_frame" + std::to_string(i) + ".png", "");
    }
    // The archive also holds one properly named frame, so the whole package must be refused for
    // its one climbing entry.
    pub_.Write("bg/escape.zip", Zip({{"../../../escaped.png", "x"}, {"launcher_bg_frame1.png", "y"}}));
    pub_.Write("bg/many.zip", Zip(many));
    const std::string good_url = pub_->Url("/bg/img.png");
    struct Case {
        const char* name;
        std::string url;
        std::string md5;
        std::string version;
        int display_mode;
    };
    const Case cases[] = {
        {"plain http", "http://127.0.0.1:1/bg/img.png", md5_hex(png), "1", 0},
        {"no md5", good_url, "", "1", 0},
        {"md5 not hex", good_url, "../../../../../../tmp/zz0123456789abcdef0123456", "1", 0},
        {"version climbs out", good_url, md5_hex(png), "../../..", 0},
        {"version with a folder", good_url, md5_hex(png), "a/b", 0},
        {"file name is a dot-dot", pub_->Url("/bg/.."), md5_hex(png), "1", 0},
        {"archive entry climbs out", pub_->Url("/bg/escape.zip"),
         md5_hex(ReadAll(pub_.root() / "bg/escape.zip")), "1", 1},
        {"too many entries", pub_->Url("/bg/many.zip"), md5_hex(ReadAll(pub_.root() / "bg/many.zip")), "1",
         1},
    };
    // The snapshot is taken once; every case is compared with it.
    const auto before = FilesOutsideContent(program_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadBgConfig(R"({"download_url": ")" + c.url + R"(", "md5": ")" + c.md5 + R"(", "version": ")" +
                     c.version + R"(", "display_mode": )" + std::to_string(c.display_mode) + "}");
        EXPECT_EQ(RunBgImage(), 0);
        EXPECT_EQ(CSettingMgr::GetInstance().GetBgImgInfo("en"), CachedResInfo{});
        EXPECT_EQ(FilesOutsideContent(program_.path()), before);
    }
    // No case that points at img.png fetched it, so the URL, digest, version and file-name checks
    // all come before the download.
    EXPECT_EQ(pub_->log().Count("/bg/img.png"), 0u) << "refused before anything was fetched";
    EXPECT_FALSE(fs::exists(ContentDir("1", md5_hex(ReadAll(pub_.root() / "bg/many.zip")))))
        << "a package over a cap leaves no folder";
    // The unpacked size is capped the same way, already from the total the archive announces.
    EXPECT_FALSE(ctrl_->OnProgress(LauncherWndCtrl::kMaxArchiveBytes + 1, 0));
}

// The controller is destroyed while its download is still in flight.
TEST_F(LauncherWndCtrlTest, AControllerGoneDuringTheDownloadStoresNothing) {
    const std::string png = "image";
    // The image is answered only once the controller is gone, so it goes while the download runs.
    publisher::HeldAnswer answer(pub_.server(), "/bg/slow.png", {200, "image/png", png, {}});
    LoadBgConfig(R"({"download_url": ")" + pub_->Url("/bg/slow.png") + R"(", "md5": ")" + md5_hex(png) +
                 R"(", "version": "1"})");
    timber::ScopedMemoryTree logs;
    // The raw pointer starts the download; ctrl_ itself is reset on the other thread.
    LauncherWndCtrl* raw = ctrl_.get();
    std::thread dropper([&] {
        // The controller goes once this thread reads the trace of the transfer's start, which the test's
        // thread writes after its last use of the controller (the log's lock orders the two).
        EXPECT_TRUE(testkit::WaitUntil([&] {
            for (const timber::MemoryRecord& record : logs->records()) {
                // The first log record from NetMgr::Download marks the start of the transfer.
                if (record.function.find("NetMgr::Download") != std::string::npos) {
                    return true;
                }
            }
            return false;
        }));
        // The controller is dropped before the answer is released, so the completion finds it
        // gone.
        ctrl_.reset();
        answer.Release();
    });
    int result = -1;
    raw->DownloadBgImage([&](bool ok) { result = ok ? 1 : 0; });
    dropper.join();
    // done is called with false; the weak-pointer log line is written, and no record is stored.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(logs->contains("DownloadBgImage fail,weak ptr LauncherWndCtrl catched"));
    EXPECT_EQ(CSettingMgr::GetInstance().GetBgImgInfo("en"), CachedResInfo{});
}

TEST_F(LauncherWndCtrlTest, TheExtractorsLastFileNameIsKeptAndFailuresAreLogged) {
    timber::ScopedMemoryTree logs;
    // Only the latest name is kept: "dir/b.png" replaces "a.png", and the wide name comes back as
    // a narrow string.
    ctrl_->OnFileName(L"a.png", 2, 1);
    ctrl_->OnFileName(L"dir/b.png", 2, 2);
    EXPECT_EQ(ctrl_->GetExtractFileName(), "dir/b.png");
    // Both codes and the message appear in the logged line exactly as given.
    ctrl_->OnException(L"failed file: x", 23, 23);
    EXPECT_TRUE(logs->contains("Extract file failed,nativeCode: 23, lresultCode: 23, msg: failed file: x."));
}

// ---- announcements ----

const char* const kAnnRoute = sdkservice::kAnnouncementPath;

// An answer with one banner type whose images are the paths given (served by the publisher) and one caption.
std::string AnnAnswerOf(const std::vector<std::string>& images) {
    // Items are joined with commas, and an empty list gives an empty items array. The same list
    // always yields the same bytes, so md5_hex of an answer can be compared with the stored
    // digest.
    std::string items;
    for (const auto& image : images) {
        items += std::string(items.empty() ? "" : ",") + R"({"img_anchor": {"img_src": ")" + image +
                 R"(", "href": "https://h/x"}})";
    }
    return R"({"scenario": {"ann_type_ids": ["b", "t"]},
  "ann_types": {"b": {"ann_tmpl": "at_img_anchor"},
                "t": {"ann_tmpl": "at_text_anchor", "render_metas": [{"lang_code": "en", "stand_for": "News"}]}},
  "announcements": {"b": {"items": [)" +
           items + R"(]}, "t": {"items": [{"text_anchor": {"text": "Patch", "href": "https://h/p"}}]}}})";
}

// What the announcement cache holds after a case: its bytes untouched, the case's answer (written again,
// with a fresh scramble, also when it equals the last one), or no file.
enum class AnnCache { kKept, kAnswer, kGone };

// A second CAnnInfoMgr object, apart from the one GetInstance returns, used to parse an expected
// answer without changing the shared one.
struct AnnQueryStore : CAnnInfoMgr {};

// Start-up with cached home content that cannot be loaded (a toolbar file that is no data file, a link file
// that is gone, an announcement cache that cannot be read): the two records are dropped and the
// announcement digest cleared, so the next answer replaces the cache even when it is the same.
TEST_F(LauncherWndCtrlTest, CachedContentThatCannotBeLoadedAtStartIsForgotten) {
    // Both records point at files that cannot be loaded, and a digest is stored, so all three must
    // be cleared.
    CSettingMgr& settings = CSettingMgr::GetInstance();
    const fs::path save = program_.path() / "save";
    testkit::WriteFile(save / "toolbar" / "en.dat", "not a data file");
    testkit::WriteFile(save / "kdw" / "en_ann_info.dat", "not a data file");
    settings.SaveToolbarNode("en",
                             {"https://x.example/t.zip", "t", (save / "toolbar" / "en.dat").string(), ""});
    settings.SaveNavigationLinkNode(
        "en", {"https://x.example/n.zip", "n", (save / "links" / "gone.dat").string(), ""});
    settings.SaveAnnInfoMd5("digest");

    GAMELAUNCHER::LauncherWndHost host;
    // The window object is built but never created, so LoadCachedContent runs with nothing shown.
    GAMELAUNCHER::CLauncherWnd wnd(options_, host);  // never created: nothing is shown
    ctrl_->LoadCachedContent(wnd);

    const SettingValues values = settings.GetValues();
    EXPECT_EQ(values.toolbar_node_map_.count("en"), 0u);
    EXPECT_EQ(values.navigationlink_node_map_.count("en"), 0u);
    EXPECT_EQ(values.ann_info_md5_, "");
    // Waits for the settings file to be written, so the cleared values also reach disk before
    // teardown.
    ASSERT_TRUE(settings.WaitSaved());
}

// These tests exercise the announcement query against a service installed on the publisher's
// server.
class AnnQueryTest : public LauncherWndCtrlTest {
protected:
    // The shared announcement manager gets this test's options. The CA bundle is written where the
    // program looks for it, and the service is installed on the publisher's server.
    void SetUp() override {
        LauncherWndCtrlTest::SetUp();
        CAnnInfoMgr::GetInstance().SetOptions(options_);
        // The POST trusts the program's bundle.
        testkit::WriteFile(program_.path() / "resource/cer/cacert.pem", ReadAll(pub_.ca_file()));
        sdk_.Install(pub_.server());
    }
    // The shared manager and the stored digest and display type are reset so the next test starts
    // without a cached announcement.
    void TearDown() override {
        CAnnInfoMgr::GetInstance().Clear();
        CSettingMgr::GetInstance().SaveAnnInfoMd5("");
        CSettingMgr::GetInstance().SaveAnnDisplayType(0);
        LauncherWndCtrlTest::TearDown();
    }
    void Serve(int status, std::string answer) {
        sdk_.SetAnnouncement({.status = status, .body = std::move(answer)});
    }
    // An empty host leaves the announcement unconfigured, which is the switch-off case.
    void LoadAnnConfig(const std::string& host, std::int64_t display) {
        testkit::WriteFile(
            program_.path() / "save" / "res_config.json",
            R"({"announcement": {"host": ")" + host +
                R"(", "anchor_id": "anchor", "scenario_identity": "launcher", "carousel_display": )" +
                std::to_string(display) + "}}");
        ASSERT_TRUE(CResConfigMgr::GetInstance().Init("en"));
    }
    // Runs PostAnnInfo and waits for its completion; -1 when it never came.
    int RunAnn() {
        // The completion comes on another thread, so the result is atomic; it is polled for up to
        // 60 seconds.
        std::atomic<int> result{-1};
        ctrl_->PostAnnInfo([&](bool ok) { result = ok ? 1 : 0; });
        testkit::WaitUntil([&] { return result.load() != -1; }, {}, std::chrono::seconds(60));
        return result.load();
    }
    fs::path CacheFile() const { return program_.path() / "save/kdw/en_ann_info.dat"; }
    fs::path ImageFile(const std::string& name) const {
        // Banner images are stored under temp/launcher/ann_image_temp by file name.
        return program_.path() / "temp/launcher/ann_image_temp" / name;
    }
    std::vector<std::string> Bodies() { return sdk_.AnnouncementBodies(); }

    sdkservice::SdkService sdk_;
};

TEST_F(AnnQueryTest, TheRequestIsOneCompactBodyAndFailedStatusesAreTriedAgain) {
    LoadAnnConfig(pub_->BaseUrl(0), 0);
    Serve(200, AnnAnswerOf({}));
    // The first three POSTs get 500, and the fourth succeeds, giving the count of 4. The faulted
    // requests do not reach the service, so it records a single body.
    pub_->faults().Set(kAnnRoute, {.method = "POST", .times = 3, .status = 500});
    timber::ScopedMemoryTree logs;
    EXPECT_EQ(RunAnn(), 1);
    EXPECT_EQ(
        Bodies(),
        std::vector<std::string>{
            R"({"selectors":["pc"],"kdw_anchor_id":"anchor","scenario_identity":"launcher","lang":"en"})"});
    EXPECT_EQ(pub_->log().Count(kAnnRoute), 4u);
    EXPECT_TRUE(logs->contains("announcement host: " + pub_->BaseUrl(0) + kAnnRoute + "."));
    // Success stores the digest of the exact answer bytes.
    EXPECT_EQ(CSettingMgr::GetInstance().GetAnnInfoMd5(), md5_hex(AnnAnswerOf({})));
}

// Traces: "unchanged" has the stored digest, so done is false, yet the cache is written again.
// "carousel change alone" has the same bytes but display 0 against the stored 1, so done is true
// and the type becomes 0. "failed image" keeps the old digest and returns false, even though the
// cache already holds the new answer.
TEST_F(AnnQueryTest, TheOutcomeDecidesDoneDigestDisplayTypeAndCache) {
    pub_.Write("ann/a.png", "image a");
    pub_.Write("ann/b.png", "image b");
    pub_.Write("ann/c.png", "image c");
    const std::string a_url = pub_->Url("/ann/a.png");
    const std::string good = AnnAnswerOf({a_url});
    struct Case {
        const char* name;
        bool configured;
        std::int64_t display;  // carousel_display of the configuration; the stored one is 1
        int status;
        std::string answer;
        int expected;
        bool digest_kept;  // the previous digest stays (else: the answer's, or "" for none)
        std::int64_t expected_display;
        AnnCache cache;
        std::vector<std::string> fetched;  // image paths requested
    };
    const std::vector<Case> cases = {
        {"switch-off", false, 1, 200, good, 1, false, 0, AnnCache::kGone, {}},
        {"non-200", true, 1, 503, good, 0, true, 1, AnnCache::kKept, {}},
        {"empty body", true, 1, 200, "", 1, false, 1, AnnCache::kGone, {}},
        {"unparsable", true, 1, 200, "not json", 0, true, 1, AnnCache::kKept, {}},
        {"unchanged", true, 1, 200, good, 0, true, 1, AnnCache::kAnswer, {}},
        {"carousel change alone", true, 0, 200, good, 1, false, 0, AnnCache::kAnswer, {}},
        {"whitespace change", true, 1, 200, good + " ", 1, false, 1, AnnCache::kAnswer, {}},
        {"two banners one url",
         true,
         1,
         200,
         AnnAnswerOf({pub_->Url("/ann/b.png"), pub_->Url("/ann/b.png")}),
         1,
         false,
         1,
         AnnCache::kAnswer,
         {"/ann/b.png", "/ann/b.png"}},
        {"failed image",
         true,
         1,
         200,
         AnnAnswerOf({pub_->Url("/ann/missing.png")}),
         0,
         true,
         1,
         AnnCache::kAnswer,
         {"/ann/missing.png"}},
        {"all fetched",
         true,
         1,
         200,
         AnnAnswerOf({a_url, pub_->Url("/ann/c.png")}),
         1,
         false,
         1,
         AnnCache::kAnswer,
         {"/ann/c.png"}},
    };
    // Each case starts from the same state: answer good cached with a.png on disk, its digest, and
    // display type 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last good answer is stored with its image and display type 1.
        fs::remove_all(program_.path() / "temp/launcher/ann_image_temp");
        testkit::WriteFile(ImageFile("a.png"), "image a");
        ASSERT_TRUE(CAnnInfoMgr::GetInstance().Save(good));
        CSettingMgr::GetInstance().SaveAnnInfoMd5(md5_hex(good));
        CSettingMgr::GetInstance().SaveAnnDisplayType(1);
        const std::string cache_before = ReadAll(CacheFile());
        if (c.configured) {
            LoadAnnConfig(pub_->BaseUrl(0), c.display);
        } else {
            LoadAnnConfig("", c.display);
        }
        Serve(c.status, c.answer);
        pub_->log().Clear();

        EXPECT_EQ(RunAnn(), c.expected);

        // An empty answer or an unconfigured host leaves no digest; otherwise the answer's own
        // digest is stored, unless the case keeps the previous one.
        const std::string expected_digest =
            c.digest_kept ? md5_hex(good) : (c.answer.empty() || !c.configured ? "" : md5_hex(c.answer));
        EXPECT_EQ(CSettingMgr::GetInstance().GetAnnInfoMd5(), expected_digest);
        EXPECT_EQ(CSettingMgr::GetInstance().GetAnnDisplayType(), c.expected_display);
        switch (c.cache) {
            case AnnCache::kKept:
                EXPECT_EQ(ReadAll(CacheFile()), cache_before);
                break;
            case AnnCache::kGone:
                EXPECT_FALSE(fs::exists(CacheFile()));
                EXPECT_TRUE(CAnnInfoMgr::GetInstance().GetBannerList().empty());
                break;
            case AnnCache::kAnswer: {
                // The expected banners come from parsing the answer in a separate object. The
                // shared manager is reloaded from the cache file, so the comparison checks what is
                // on disk.
                AnnQueryStore expected;
                expected.SetOptions(options_);
                ASSERT_TRUE(expected.Parse(c.answer));
                ASSERT_TRUE(CAnnInfoMgr::GetInstance().Init());
                EXPECT_EQ(CAnnInfoMgr::GetInstance().GetBannerList(), expected.GetBannerList());
                break;
            }
        }
        std::vector<std::string> fetched;
        // Only GETs are banner fetches; in "all fetched", a.png is already on disk, so only c.png
        // is requested.
        for (const auto& request : pub_->log().Entries()) {
            if (request.method == "GET") {
                fetched.push_back(request.path);
            }
        }
        EXPECT_EQ(fetched, c.fetched);
        for (const auto& path : c.fetched) {
            if (c.expected == 1) {
                // substr(5) drops "/ann/"; for example, "/ann/c.png" checks ImageFile("c.png").
                EXPECT_TRUE(fs::exists(ImageFile(path.substr(5)))) << path;
            }
        }
    }
}

// What the setting file's writes showed when one of them first carried the watched digest: whether every
// banner stood whole under its own name, and the cache file held the answer, at that moment.
struct AnnDigestOrder {
    std::mutex mutex;
    std::string digest;
    fs::path cache;
    std::string answer;
    std::vector<fs::path> banners;
    std::size_t banner_size = 0;
    int writes_with_digest = 0;
    bool banners_in_place = false;
};
// Global because the write hook is a plain function pointer that carries no context.
AnnDigestOrder g_ann_digest_order;

// Called with the temporary path of each atomic write; files whose names do not start with
// setting.dat are ignored.
void NoteAnnDigestWrite(const char* temp_path) {
    if (fs::path(temp_path).filename().string().rfind("setting.dat", 0) != 0)
        return;
    const std::string bytes = ReadAll(temp_path);
    PULIB::CByteBuffer plain;
    if (!PULIB::IEncryptedFile::DecodeBuffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<std::uint32_t>(bytes.size()), plain))
        return;
    // Parsing without exceptions gives a discarded value on bad input; it is not an object, so
    // such writes are skipped.
    const auto json = nlohmann::json::parse(reinterpret_cast<const char*>(plain.data), nullptr, false);
    std::lock_guard lock(g_ann_digest_order.mutex);
    if (!json.is_object() || json.value("ann_info_md5_", "") != g_ann_digest_order.digest)
        return;
    // Every write carrying the digest is counted, but the disk state is checked only at the first
    // one.
    if (g_ann_digest_order.writes_with_digest++ == 0) {
        bool all = true;
        for (const fs::path& banner : g_ann_digest_order.banners) {
            std::error_code error;
            // A missing banner sets the error and fails the size comparison, so it counts as not
            // in place.
            all = all && fs::file_size(banner, error) == g_ann_digest_order.banner_size;
        }
        const std::string cache = ReadAll(g_ann_digest_order.cache);
        PULIB::CByteBuffer cached;
        all = all &&
              PULIB::IEncryptedFile::DecodeBuffer(reinterpret_cast<const unsigned char*>(cache.data()),
                                                  static_cast<std::uint32_t>(cache.size()), cached) &&
              std::string(reinterpret_cast<const char*>(cached.data)) == g_ann_digest_order.answer;
        g_ann_digest_order.banners_in_place = all;
    }
}

// Three banners of 100000 bytes each, with a distinct byte each, make a write before the banners
// are complete show up as a size mismatch.
TEST_F(AnnQueryTest, TheDigestReachesTheSettingFileOnlyAfterEveryBannerAndTheCache) {
    std::vector<std::string> urls;
    std::vector<fs::path> banners;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "order" + std::to_string(i) + ".png";
        pub_.Write("ann/" + name, std::string(100000, static_cast<char>('a' + i)));
        urls.push_back(pub_->Url("/ann/" + name));
        banners.push_back(ImageFile(name));
    }
    const std::string answer = AnnAnswerOf(urls);
    {
        std::lock_guard lock(g_ann_digest_order.mutex);
        g_ann_digest_order.digest = md5_hex(answer);
        g_ann_digest_order.cache = CacheFile();
        g_ann_digest_order.answer = answer;
        g_ann_digest_order.banners = banners;
        g_ann_digest_order.banner_size = 100000;
        g_ann_digest_order.writes_with_digest = 0;
    }
    LoadAnnConfig(pub_->BaseUrl(0), 1);
    Serve(200, answer);
    // The hook is installed before the query starts, so it sees the first write that carries the
    // digest.
    PULIB::SetAtomicWriteHookForTesting(&NoteAnnDigestWrite);
    EXPECT_EQ(RunAnn(), 1);
    EXPECT_EQ(CSettingMgr::GetInstance().GetAnnInfoMd5(), md5_hex(answer));
    // The file follows memory without the caller waiting for it.
    EXPECT_TRUE(testkit::WaitUntil([&] {
        std::lock_guard lock(g_ann_digest_order.mutex);
        return g_ann_digest_order.writes_with_digest > 0;
    }));
    PULIB::SetAtomicWriteHookForTesting(nullptr);
    std::lock_guard lock(g_ann_digest_order.mutex);
    // A second write with the same digest would mean the digest and the display type were saved
    // separately.
    EXPECT_EQ(g_ann_digest_order.writes_with_digest, 1) << "digest and display type are one save";
    EXPECT_TRUE(g_ann_digest_order.banners_in_place);
}

// The cache is written while the banners download: a write that fails still keeps the digest back.
TEST_F(AnnQueryTest, ACacheThatCannotBeWrittenKeepsTheDigest) {
    pub_.Write("ann/w.png", "image w");
    const std::string answer = AnnAnswerOf({pub_->Url("/ann/w.png")});
    CAnnInfoMgr::GetInstance().Clear();
    CSettingMgr::GetInstance().SaveAnnInfoMd5("before");
    // A plain file stands where the cache folder should be, so the cache cannot be written.
    testkit::WriteFile(CacheFile().parent_path(), "a file where the cache folder belongs");
    LoadAnnConfig(pub_->BaseUrl(0), 0);
    Serve(200, answer);
    timber::ScopedMemoryTree logs;
    EXPECT_EQ(RunAnn(), 0);
    EXPECT_TRUE(logs->contains("save info failed."));
    EXPECT_EQ(CSettingMgr::GetInstance().GetAnnInfoMd5(), "before");
    // The file is removed so that later tests can create the cache folder.
    fs::remove(CacheFile().parent_path());
}

// Each case must leave the cache bytes and the stored digest exactly as saved here.
TEST_F(AnnQueryTest, HostileAnswersAndHostsChangeNothingStored) {
    const std::string good = AnnAnswerOf({});
    ASSERT_TRUE(CAnnInfoMgr::GetInstance().Save(good));
    CSettingMgr::GetInstance().SaveAnnInfoMd5(md5_hex(good));
    const std::string cache_before = ReadAll(CacheFile());
    struct Case {
        const char* name;
        std::string host;  // "" the publisher
        std::string answer;
        int expected;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"plain http host", "http://127.0.0.1:1", good, 0, "announcement host refused"},
        {"host with a path", pub_->BaseUrl(0) + "/x?", good, 0, "announcement host refused"},
        {"answer over 1 MiB", "", std::string(LauncherWndCtrl::kAnnAnswerMaxSize + 1, ' '), 0,
         "post ann info failed. code: -1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadAnnConfig(c.host.empty() ? pub_->BaseUrl(0) : c.host, 0);
        Serve(200, c.answer);
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(RunAnn(), c.expected);
        EXPECT_TRUE(logs->contains(c.log)) << c.log;
        EXPECT_EQ(ReadAll(CacheFile()), cache_before);
        EXPECT_EQ(CSettingMgr::GetInstance().GetAnnInfoMd5(), md5_hex(good));
    }

    // Banners: plain http, no usable file name, and past the seventh are neither fetched nor written.
    std::vector<std::string> images = {"http://127.0.0.1/x.png", pub_->Url("/ann/..")};
    // The list has 10 entries: the http one, "/ann/..", then n0 to n7. Only the first seven are
    // considered, the first two of them are refused, and so n0 to n4 are fetched.
    for (int i = 0; i < 8; ++i) {
        const std::string name = "ann/n" + std::to_string(i) + ".png";
        pub_.Write(name, "image");
        images.push_back(pub_->Url("/" + name));
    }
    LoadAnnConfig(pub_->BaseUrl(0), 0);
    Serve(200, AnnAnswerOf(images));
    pub_->log().Clear();
    timber::ScopedMemoryTree logs;
    EXPECT_EQ(RunAnn(), 1);
    EXPECT_TRUE(logs->contains("banner image refused: http://127.0.0.1/x.png"));
    std::size_t gets = 0;
    for (const auto& request : pub_->log().Entries()) {
        gets += request.method == "GET" ? 1 : 0;
    }
    EXPECT_EQ(gets, 5u) << "banners 3 to 7 of the list";
    EXPECT_TRUE(fs::exists(ImageFile("n4.png")));
    EXPECT_FALSE(fs::exists(ImageFile("n5.png")));
    // Apart from the CA bundle written in SetUp, the query wrote nothing outside temp/launcher and
    // save.
    EXPECT_EQ(FilesOutsideContent(program_.path()),
              (std::set<std::string>{"resource", "resource/cer", "resource/cer/cacert.pem"}));
}

}  // namespace
