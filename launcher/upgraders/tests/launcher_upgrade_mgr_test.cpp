/*
 * Tests the launcher upgrade manager against a local publisher on three loopback hosts, with fake
 * host, stores, endpoints and texts installed as globals, a replaceable connectivity probe and a
 * manual clock. SetUp installs the fakes and TearDown destroys the manager, waits for the host's
 * pool to drain, then removes the fakes in reverse order. Most tests start a check through
 * RunCheck, wait for the host to go idle, and then inspect the recorded callbacks, message boxes
 * and the publisher's request log. A derived fixture installs a copy of APP_STUB_PLATFORM as the
 * updater and reads back the arguments it writes. A standalone test calls BuildUpdaterArguments
 * directly.
 */
#include "upgraders/launcher_upgrade_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_option.h"
#include "publisher/test_server.h"
#include "pulib/network.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_host.h"
#include "upgrade/testing/fake_upgrade_stores.h"
#include "upgraders/testing/fake_upgrade_texts.h"

namespace {

using namespace std::chrono_literals;

// Upper bound for every wait on the host pool, the publisher log or a file, so a stuck test fails
// instead of hanging.
constexpr auto kWait = 20s;
// Thirty-two lowercase hex digits, the form the md5 check accepts; the argument test below refuses
// 16 digits and a non-hex letter.
constexpr const char* kMd5 = "0123456789abcdef0123456789abcdef";

// Builds a JSON array whose first entry is release 10203 with full pack details and whose second
// entry is an older one with only version and code. Tests expect a check to report 10203. The url
// parameter lets the updater tests vary download_url.
std::string Manifest(const std::string& url = "https://127.0.0.1/launcher/setup.bin") {
    return R"([{"version": "1.2.3", "version_code": 10203, "pack_size": 12345, "pack_md5": ")" +
           std::string(kMd5) + R"(", "download_url": ")" + url +
           R"("}, {"version": "1.2.2", "version_code": 10202}])";
}

class LauncherUpgradeMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every route and fault below needs the publisher, so a failed start ends SetUp here.
        ASSERT_TRUE(pub_.ok());
        // Downloaded manifests are written to save/launcher.json under the program folder, so this
        // folder must exist first.
        std::filesystem::create_directories(program_.path() / "save");
        um::SetUpgradeHost(host_);
        um::SetUpgradeStores(stores_);
        um::SetUpgradeEndpoints(endpoints_);
        um::SetUpgradeTexts(texts_);
        // The probe reads online_, so a case can switch to offline without touching the network;
        // the previous probe is kept for TearDown.
        old_probe_ = PULIB::SetConnectivityProbe([this] { return online_.load(); });

        GAMELAUNCHER::tagLauncherOption& option = host_->Options();
        // Policy URLs now start with BaseUrl(0), which ManifestPath relies on when it strips the
        // base.
        option.ApplyEnv(pub_->BaseUrl(0));
        option.SetLanguage("en-US");
        // Tests assert that a check sets this again, so it starts cleared.
        option.launcher_checked = false;
        // Message boxes may arrive from pool threads, hence the lock around boxes_.
        option.on_msg_box = [this](const GAMELAUNCHER::tagMsgBoxInfo& box) {
            std::lock_guard<std::mutex> lock(mutex_);
            boxes_.push_back(box);
        };
        endpoints_->Edit([this](um::FakeEndpointValues& v) {
            v.domains = {pub_->BaseUrl(0), pub_->BaseUrl(1), pub_->BaseUrl(2)};
        });
    }

    void TearDown() override {
        // The manager goes first so it ends before the pool is drained and before the fakes it
        // uses are removed.
        mgr_.reset();
        EXPECT_TRUE(host_->WaitIdle(kWait));
        PULIB::SetConnectivityProbe(old_probe_);
        um::SetUpgradeTexts(nullptr);
        um::SetUpgradeEndpoints(nullptr);
        um::SetUpgradeStores(nullptr);
        um::SetUpgradeHost(nullptr);
    }

    // The path (without host) of the manifest below policy_url (channel 0) or migrate_policy_url (1).
    std::string ManifestPath(int channel) {
        const GAMELAUNCHER::tagLauncherOption& option = host_->Options();
        // Only channels 0 and 1 are meaningful; any other value falls through to the migrate URL.
        const std::string base = channel == 0 ? option.GetPolicyUrl() : option.GetMigratePolicyUrl();
        // Assumes the policy URL begins with BaseUrl(0); the rest, plus the file name, is the
        // route path the publisher matches.
        return base.substr(pub_->BaseUrl(0).size()) + "launcher.json";
    }

    void Serve(int channel, const std::string& body) {
        // The body is captured by value because the handler runs on the server long after Serve
        // returns.
        pub_->routes().Add("GET", ManifestPath(channel), [body](const publisher::Request&) {
            return publisher::Response{200, "application/json", body};
        });
    }

    // Runs one check and waits until it has ended.
    void RunCheck(bool user_facing) {
        // Runs on a pool thread, so it appends under the same mutex the readers use.
        auto record = [this](UpgradePackInfo info) {
            std::lock_guard<std::mutex> lock(mutex_);
            callbacks_.push_back(std::move(info));
        };
        if (user_facing) {
            mgr_->CheckUpdate(record);
        } else {
            mgr_->CheckUpdateBySilent(record);
        }
        ASSERT_TRUE(host_->WaitIdle(kWait));
    }

    // Returns a copy taken under the lock, so callers can index it while workers keep appending.
    std::vector<UpgradePackInfo> Callbacks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_;
    }
    std::vector<GAMELAUNCHER::tagMsgBoxInfo> Boxes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }
    // host index and query of every request for the manifest.
    std::vector<std::pair<std::string, std::string>> Requests(int channel) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const publisher::Request& request : pub_->log().ForPath(ManifestPath(channel))) {
            out.emplace_back(request.host, request.query);
        }
        return out;
    }

    // Declaration order matters: program_ comes before program_env_ and stores_, which read its
    // path, and clock_ comes before mgr_, which takes it; members are destroyed in reverse.
    testkit::TempDir program_;
    // Points VANTOR_PROGRAM_DIR at the temporary folder; the updater tests expect Update to be
    // started from there.
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", program_.path().string()};
    publisher::TestServer pub_{{.addresses = publisher::LoopbackHosts(3)}};
    std::shared_ptr<um::FakeUpgradeHost> host_ = std::make_shared<um::FakeUpgradeHost>();
    std::shared_ptr<um::FakeUpgradeStores> stores_ =
        std::make_shared<um::FakeUpgradeStores>(program_.path().wstring());
    std::shared_ptr<um::FakeUpgradeEndpoints> endpoints_ = std::make_shared<um::FakeUpgradeEndpoints>();
    std::shared_ptr<um::FakeUpgradeTexts> texts_ = std::make_shared<um::FakeUpgradeTexts>();
    std::atomic<bool> online_{true};
    PULIB::ConnectivityProbe old_probe_;
    // The clock starts 29,000,000 minutes after the system clock epoch; user-facing checks are
    // expected to send that minute count as the manifest query.
    tqn::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::minutes(29'000'000))};
    std::unique_ptr<um::CLauncherUpgradeMgr> mgr_ = std::make_unique<um::CLauncherUpgradeMgr>(clock_);

    // Guards callbacks_ and boxes_, which pool threads fill while the test thread reads them.
    std::mutex mutex_;
    std::vector<UpgradePackInfo> callbacks_;
    std::vector<GAMELAUNCHER::tagMsgBoxInfo> boxes_;
};

TEST_F(LauncherUpgradeMgrTest, ManifestUrlByCheckMinuteAndChannel) {
    // Channel 0 is under policy_url and channel 1 under migrate_policy_url; both serve the same
    // manifest.
    Serve(0, Manifest());
    Serve(1, Manifest());
    // The silent check sends an empty query, and the user check sends the current minute,
    // "29000000".
    RunCheck(false);
    RunCheck(true);
    // Moving the clock one minute changes the next user check's query to "29000001".
    clock_.StepWall(std::chrono::minutes(1));
    RunCheck(true);
    const std::string minute = std::to_string(29'000'000);
    const std::string next = std::to_string(29'000'001);
    using Requests_t = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Requests(0), (Requests_t{{"127.0.0.1", ""}, {"127.0.0.1", minute}, {"127.0.0.1", next}}));

    // With channel_name "steam_cn", checks fetch from the migrate channel; channel 0 keeps its
    // three requests.
    endpoints_->Edit([](um::FakeEndpointValues& v) { v.channel_name = "steam_cn"; });
    RunCheck(false);
    RunCheck(true);
    // The clock has not moved since the step, so this user check sends "29000001" again.
    EXPECT_EQ(Requests(1), (Requests_t{{"127.0.0.1", ""}, {"127.0.0.1", next}}));
    EXPECT_EQ(Requests(0).size(), 3u);

    // Every manifest request named the launcher as its agent.
    for (const publisher::Request& request : pub_->log().ForPath(ManifestPath(1))) {
        EXPECT_EQ(request.Header("User-Agent"), "VantorLauncher/1.0 (Window; x86)");
    }
}

TEST_F(LauncherUpgradeMgrTest, AttemptsFollowTheDownloadResult) {
    const std::string path = ManifestPath(0);
    struct Case {
        const char* name;
        bool online;
        bool target_is_folder;  // the download cannot be moved onto its target: neither canceled nor 10028
        std::vector<std::string> hosts;
    };
    // Online, a 500 moves the attempts through all three domains; offline, one request ends the
    // download; a target that is a folder downloads fine but cannot be moved into place, so the
    // same host is asked three times.
    const std::vector<Case> cases = {
        {"10028 online moves through the domains", true, false, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
        {"10028 offline stops at once", false, false, {"127.0.0.1"}},
        {"another code keeps the url", true, true, {"127.0.0.1", "127.0.0.1", "127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared across cases, so its log, faults and routes start empty each time.
        pub_->log().Clear();
        pub_->faults().ClearAll();
        pub_->routes().Clear();
        online_ = c.online;
        const std::filesystem::path target = program_.path() / "save" / "launcher.json";
        std::filesystem::remove_all(target);
        if (c.target_is_folder) {
            Serve(0, Manifest());
            // A file inside makes the target a non-empty folder, which the finished download
            // cannot replace.
            testkit::WriteFile(target / "keep", "x");
        } else {
            // Every request for the manifest then answers 500.
            pub_->faults().Set(path, {.status = 500});
        }
        const std::string url = pub_->Url(path);
        // Every case ends in failure; only the sequence of hosts asked differs.
        EXPECT_FALSE(mgr_->DownloadLauncherFile(url, target.string(), nullptr, nullptr));
        std::vector<std::string> hosts;
        for (const publisher::Request& request : pub_->log().ForPath(path)) {
            hosts.push_back(request.host);
        }
        EXPECT_EQ(hosts, c.hosts);
        std::filesystem::remove_all(target);
    }
}

TEST_F(LauncherUpgradeMgrTest, StopEndsTheRunningDownloadAndEveryLaterOne) {
    // A long answer sent slowly: the request is logged before its body starts.
    Serve(0, Manifest() + std::string(64 * 1024, ' '));
    pub_->faults().Set(ManifestPath(0), {.throttle_bytes_per_second = 1024});
    mgr_->CheckUpdateBySilent([this](UpgradePackInfo info) {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.push_back(std::move(info));
    });
    // Waiting for the logged request makes sure Stop lands while the download is running.
    ASSERT_TRUE(pub_->log().WaitFor(ManifestPath(0), 1, kWait));
    mgr_->Stop();
    ASSERT_TRUE(host_->WaitIdle(kWait));
    ASSERT_EQ(Callbacks().size(), 1u);
    // A check ended by Stop reports version_code -1, as no record was ever stored.
    EXPECT_EQ(Callbacks()[0].version_code, -1);

    // Sticky: the next check starts no download, and still reports.
    pub_->faults().ClearAll();
    RunCheck(false);
    EXPECT_EQ(Callbacks().size(), 2u);
    EXPECT_EQ(pub_->log().Count(ManifestPath(0)), 1u);
    EXPECT_TRUE(host_->Options().launcher_checked.load());
}

TEST_F(LauncherUpgradeMgrTest, SilentCheckReportsOnceAlsoAfterAFailure) {
    Serve(0, Manifest());
    RunCheck(false);
    ASSERT_EQ(Callbacks().size(), 1u);
    EXPECT_EQ(Callbacks()[0].version_code, 10203);
    EXPECT_EQ(Callbacks()[0].version, "1.2.3");
    EXPECT_TRUE(host_->Options().launcher_checked.load());

    // Cleared so the test can see that the failing check sets it again.
    host_->Options().launcher_checked = false;
    // The fetch now fails, but the callback is expected to carry the record kept from the first
    // check.
    pub_->faults().Set(ManifestPath(0), {.status = 404});
    RunCheck(false);
    ASSERT_EQ(Callbacks().size(), 2u);
    EXPECT_EQ(Callbacks()[1].version_code, 10203);  // the earlier record
    EXPECT_TRUE(host_->Options().launcher_checked.load());
    // A silent check shows no box on failure, and the launcher state stays LAUNCHER_INIT.
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(host_->Options().launcher_state.load(), GAMELAUNCHER::LAUNCHER_INIT);
}

// Checks waiting for their turn wait in the manager, not on the pool's two workers, and a check's callback
// runs with no lock of the manager held: a callback that hands work to the pool and waits for it gets a
// worker while later checks wait.
TEST_F(LauncherUpgradeMgrTest, WaitingChecksLeaveThePoolFreeForACallback) {
    Serve(0, Manifest());
    auto record = [this](UpgradePackInfo info) {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.push_back(std::move(info));
    };
    std::atomic<int> handed_over{0};
    // The callback posts a task to the host and blocks up to kWait for it; handed_over becomes 1
    // if the task ran and -1 if it timed out.
    mgr_->CheckUpdateBySilent([this, record, &handed_over](UpgradePackInfo info) {
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        host_->PostTask([ran] { ran->set_value(); });
        handed_over = done.wait_for(kWait) == std::future_status::ready ? 1 : -1;
        // The record is expected to be stored before the callback runs, so reading it from inside
        // the callback returns 10203.
        EXPECT_EQ(mgr_->pack_info().version_code, 10203);
        record(std::move(info));
    });
    // Two more checks are queued behind the first, whose callback is still blocked.
    mgr_->CheckUpdateBySilent(record);
    mgr_->CheckUpdateBySilent(record);
    ASSERT_TRUE(host_->WaitIdle(kWait));
    EXPECT_EQ(handed_over, 1);
    EXPECT_EQ(Callbacks().size(), 3u);
    // Each check fetches the manifest itself, so three checks give three requests.
    EXPECT_EQ(Requests(0).size(), 3u) << "one fetch per check, one after the other";
}

TEST_F(LauncherUpgradeMgrTest, UserCheckOutcomes) {
    struct Case {
        const char* name;
        std::string body;  // empty: the manifest request fails
        std::int32_t installed;
        bool callback;
        std::wstring box;
    };
    // The installed code comes from the stores: 10202 is older than the manifest's 10203 and gives
    // a callback, while 10203 gives the no-update box. A failed fetch and an unreadable manifest
    // differ only in the digit after 1001001_.
    const std::vector<Case> cases = {
        {"newer launcher", Manifest(), 10202, true, L""},
        {"already newest", Manifest(), 10203, false, L"LAUNCHER_CHECK_NOUPDATE"},
        {"fetch failed", "", 10202, false, L"LAUNCHER_CHECK_FAILED ( 1001001_0 b=0 )"},
        {"manifest unreadable", "{not json", 10202, false, L"LAUNCHER_CHECK_FAILED ( 1001001_1 b=0 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pub_->routes().Clear();
        pub_->faults().ClearAll();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callbacks_.clear();
            boxes_.clear();
        }
        if (c.body.empty()) {
            pub_->faults().Set(ManifestPath(0), {.status = 503});
        } else {
            Serve(0, c.body);
        }
        // The installed version code the manager compares against the manifest's 10203.
        stores_->Edit([&](um::FakeStoreValues& v) { v.launcher_version_code = c.installed; });
        GAMELAUNCHER::tagLauncherOption& option = host_->Options();
        option.launcher_checked = false;
        // Every case starts in GAME_CHECK_UPDATE; afterwards the state is expected back there,
        // with LAUNCHER_CHECKING_POLICY as the previous state.
        GAMELAUNCHER::SetOptionState(&option, GAMELAUNCHER::GAME_CHECK_UPDATE);
        RunCheck(true);

        ASSERT_EQ(Callbacks().size(), c.callback ? 1u : 0u);
        if (c.callback) {
            EXPECT_EQ(Callbacks()[0].version_code, 10203);
            EXPECT_TRUE(Boxes().empty());
        } else {
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].title, L"HINT");
            EXPECT_EQ(Boxes()[0].text, c.box);
            EXPECT_EQ(Boxes()[0].style, 1);
        }
        EXPECT_TRUE(option.launcher_checked.load());
        EXPECT_TRUE(option.idle.load());
        // Whatever the outcome, a finished user check leaves the launcher idle at 100 percent.
        EXPECT_EQ(option.percent.load(), 100);
        EXPECT_EQ(option.launcher_state.load(), GAMELAUNCHER::GAME_CHECK_UPDATE);
        EXPECT_EQ(option.previous_state.load(), GAMELAUNCHER::LAUNCHER_CHECKING_POLICY);
    }
    // Only a newer launcher changes the record.
    EXPECT_EQ(mgr_->pack_info().version_code, 10203);
}

TEST_F(LauncherUpgradeMgrTest, BackDoorManifestReplacesTheFileWhole) {
    const std::filesystem::path target = program_.path() / "save" / "launcher.json";
    // The back-door answer wraps the manifest as {"code": 0, "data": [...]}; the test expects the
    // file to hold the whole wrapped body, yet the check still reads 10203 from it.
    const std::string wrapped = R"({"code": 0, "data": )" + Manifest() + "}";
    endpoints_->Edit([&](um::FakeEndpointValues& v) {
        v.launcher_on = true;
        v.launcher_version_url = "http://backdoor.test/launcher";
        v.rest_answer = {200, wrapped};
    });
    RunCheck(false);
    ASSERT_EQ(Callbacks().size(), 1u);
    EXPECT_EQ(Callbacks()[0].version_code, 10203);
    EXPECT_EQ(testkit::ReadFile(target), wrapped);
    // The back door is reached only through the endpoints' REST call, which logs each URL it is
    // given.
    EXPECT_EQ(endpoints_->Values().rest_urls, std::vector<std::string>{"http://backdoor.test/launcher"});

    // Another status writes nothing; the user-facing check names the back door in its box.
    endpoints_->Edit([](um::FakeEndpointValues& v) { v.rest_answer = {404, "missing"}; });
    // A non-200 answer returns false and leaves the earlier file as it was.
    EXPECT_FALSE(mgr_->DownloadFileByBackdoor("http://backdoor.test/launcher", target.string()));
    EXPECT_EQ(testkit::ReadFile(target), wrapped);
    RunCheck(true);
    ASSERT_EQ(Boxes().size(), 1u);
    // Here the box reads b=1, where the publisher path in UserCheckOutcomes reads b=0.
    EXPECT_EQ(Boxes()[0].text, L"LAUNCHER_CHECK_FAILED ( 1001001_0 b=1 )");

    // A write that fails is a failed fetch.
    endpoints_->Edit([&](um::FakeEndpointValues& v) { v.rest_answer = {200, wrapped}; });
    // The parent folder does not exist, so the write fails, and the call reports the same failure
    // as a failed fetch.
    EXPECT_FALSE(mgr_->DownloadFileByBackdoor("http://backdoor.test/launcher",
                                              (program_.path() / "missing" / "launcher.json").string()));
    EXPECT_TRUE(mgr_->DownloadFileByBackdoor("http://backdoor.test/launcher", target.string()));
    // The publisher saw no request at all: every fetch in this test went through the back door.
    EXPECT_TRUE(pub_->log().Entries().empty());
}

TEST_F(LauncherUpgradeMgrTest, HttpsManifestIsCheckedAgainstTheOptionsCaBundle) {
    // A separate TLS server whose CA is unknown until SetCaFile names it.
    publisher::TestServer tls({.tls = true});
    ASSERT_TRUE(tls.ok());
    GAMELAUNCHER::tagLauncherOption& option = host_->Options();
    option.ApplyEnv(tls->BaseUrl(0));
    const std::string path = option.GetPolicyUrl().substr(tls->BaseUrl(0).size()) + "launcher.json";
    tls->routes().Add("GET", path, [](const publisher::Request&) {
        return publisher::Response{200, "application/json", Manifest()};
    });
    endpoints_->Edit([&](um::FakeEndpointValues& v) { v.domains = {tls->BaseUrl(0)}; });

    // The handshake is refused, so this check reports -1.
    RunCheck(false);  // the test CA is unknown to the system store
    option.SetCaFile(tls.ca_file());
    RunCheck(false);
    ASSERT_EQ(Callbacks().size(), 2u);
    EXPECT_EQ(Callbacks()[0].version_code, -1);
    EXPECT_EQ(Callbacks()[1].version_code, 10203);
    // One request reached the route: the second check's; the first never got past the handshake.
    EXPECT_EQ(tls->log().Count(path), 1u);  // the refused handshakes never reached the route
}

TEST_F(LauncherUpgradeMgrTest, ProgressPercentage) {
    struct Case {
        std::int64_t total, done;
        std::int32_t percent;
    };
    std::vector<std::pair<std::wstring, int>> shown;
    host_->Options().on_progress = [&](const std::wstring& text, int percent) {
        shown.emplace_back(text, percent);
    };
    GAMELAUNCHER::SetOptionState(&host_->Options(), GAMELAUNCHER::LAUNCHER_CHECKING_POLICY);
    // Percent is done * 100 / total, truncated: 1 of 3 gives 33, 50 of 200 gives 25. Done above
    // total clamps to 100, and a total of 0 or below gives 0.
    for (const Case& c : {Case{1, 0, 0}, Case{3, 1, 33}, Case{200, 50, 25}, Case{100, 150, 100},
                          Case{0, 0, 0}, Case{-1, 5, 0}}) {
        mgr_->UpdateProgress(c.total, c.done);
        EXPECT_EQ(host_->Options().percent.load(), c.percent) << c.total << "/" << c.done;
        // The shown text is the state's text, a colon, the percent and a percent sign; the state
        // comes from SetOptionState above.
        EXPECT_EQ(shown.back(),
                  std::make_pair(L"LAUNCHER_CHECKING_POLICY: " + std::to_wstring(c.percent) + L"%",
                                 static_cast<int>(c.percent)));
    }
    // Each UpdateProgress call shows progress exactly once.
    EXPECT_EQ(shown.size(), 6u);
}

TEST_F(LauncherUpgradeMgrTest, NoHostPostsNothing) {
    // Without a host, none of these calls is expected to post a task, run a callback or change the
    // percent.
    um::SetUpgradeHost(nullptr);
    bool called = false;
    mgr_->CheckUpdateBySilent([&](UpgradePackInfo) { called = true; });
    mgr_->CheckUpdate([&](UpgradePackInfo) { called = true; });
    mgr_->SetUpgradeStatus(GAMELAUNCHER::LAUNCHER_CHECKING_POLICY);
    mgr_->UpdateProgress(10, 5);
    EXPECT_EQ(host_->posted_tasks(), 0);
    EXPECT_FALSE(called);
    EXPECT_EQ(host_->Options().percent.load(), 0);
    um::SetUpgradeHost(host_);
}

// ---- Starting the updater ----

class LauncherUpdaterStartTest : public LauncherUpgradeMgrTest {
protected:
    void InstallUpdater() {
        // The updater is expected at Update in the program folder; owner_all makes the copy
        // executable.
        const std::filesystem::path program = program_.path() / "Update";
        std::filesystem::copy_file(APP_STUB_PLATFORM, program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    // The stand-in's working folder and arguments, once it has written them.
    std::vector<std::string> WaitForArguments() {
        // The program writes each part followed by a NUL; text after the last NUL is dropped, and
        // a file that never appears gives an empty list.
        const std::filesystem::path file = program_.path() / "stub_platform_args";
        std::vector<std::string> parts;
        if (!testkit::WaitForFile(file, kWait)) {
            return parts;
        }
        const std::string text = testkit::ReadFile(file);
        std::string part;
        for (char ch : text) {
            if (ch == '\0') {
                parts.push_back(part);
                part.clear();
            } else {
                part.push_back(ch);
            }
        }
        return parts;
    }

    void CheckWith(const std::string& manifest) {
        // The updater can start only after a successful check has stored a pack record.
        Serve(0, manifest);
        RunCheck(false);
        ASSERT_EQ(Callbacks().size(), 1u);
    }
};

TEST_F(LauncherUpdaterStartTest, NineOptionsArriveAsNineArguments) {
    InstallUpdater();
    CheckWith(Manifest("https://cdn.example.test/setup.bin"));
    // Blanks, quotes and a trailing --lang=zz in the game path are expected to arrive as one
    // unchanged argument, with lang still en-US.
    stores_->Edit([](um::FakeStoreValues& v) { v.game_path = L"/games/Demo Game \"x\" --lang=zz"; });

    EXPECT_TRUE(mgr_->RunUpdateProcess());
    const std::vector<std::string> parts = WaitForArguments();
    // The first part is the canonical program folder the program ran in, followed by nine options
    // in a fixed order.
    const std::vector<std::string> expected = {
        std::filesystem::canonical(program_.path()).string(),
        "--version=1.2.3",
        "--version_code=10203",
        "--url=https://cdn.example.test/setup.bin",
        "--pack_size=12345",
        std::string("--pack_md5=") + kMd5,
        "--lang=en-US",
        "--is_backdoor=0",
        "--channel_name=",
        "--game_path=/games/Demo Game \"x\" --lang=zz",
    };
    EXPECT_EQ(parts, expected);
    // A successful start sends no tracking event and shows no box.
    EXPECT_TRUE(host_->tracks().empty());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(LauncherUpdaterStartTest, RefusedOrMissingUpdaterReportsTheCode) {
    enum Install { kProgram, kNone, kNotExecutable, kDanglingLink };
    struct Case {
        const char* name;
        Install install;
        std::string url;
        std::int32_t code;
    };
    // Each case pairs a setup with the result code expected in both the track and the box. The
    // quoted URL holds a backslash and a double quote.
    const std::vector<Case> cases = {
        {"url with a quote", kProgram, "https://cdn.example.test/a\\\" --lang=zz", 87},
        {"missing program", kNone, "https://cdn.example.test/setup.bin", 999},
        // A start counts only once the program image was executed.
        {"not executable", kNotExecutable, "https://cdn.example.test/setup.bin", 5},
        {"dangling link", kDanglingLink, "https://cdn.example.test/setup.bin", 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path program = program_.path() / "Update";
        // Any updater, folder entry or link left by the previous case is removed.
        std::filesystem::remove(program);
        if (c.install == kProgram) {
            InstallUpdater();
        } else if (c.install == kNotExecutable) {
            InstallUpdater();
            std::filesystem::permissions(
                program, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        } else if (c.install == kDanglingLink) {
            // The link points into a folder that does not exist.
            std::filesystem::create_symlink(program_.path() / "gone" / "Update", program);
        }
        pub_->routes().Clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callbacks_.clear();
            boxes_.clear();
        }
        CheckWith(Manifest(c.url));
        const std::size_t tracks_before = host_->tracks().size();

        EXPECT_FALSE(mgr_->RunUpdateProcess());
        // No case may get as far as the program writing its arguments.
        EXPECT_FALSE(std::filesystem::exists(program_.path() / "stub_platform_args"));
        const std::vector<um::FakeUpgradeHost::Track> tracks = host_->tracks();
        ASSERT_EQ(tracks.size(), tracks_before + 1);
        EXPECT_EQ(tracks.back().event_name, "launcher_update");
        // A failed start sends one launcher_update event whose result field carries the case's
        // code.
        EXPECT_EQ(tracks.back().json, (nlohmann::json{{"dest_app_version", ""},
                                                      {"dest_app_version_code", 0},
                                                      {"update_source", 1},
                                                      {"action", "get_launcher_update_result"},
                                                      {"extend", ""},
                                                      {"result", c.code},
                                                      {"reason", "run update process failed."}}));
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].title, L"RUN_PROMPT");
        // The box's title and text both come from RUN_PROMPT, followed by 3003002_ and the case's
        // code.
        EXPECT_EQ(Boxes()[0].text, L"RUN_PROMPT ( 3003002_" + std::to_wstring(c.code) + L" b=0 )");
    }
}

TEST(UpdaterArguments, RefusesValuesThatWouldChangeTheCommandLine) {
    // Accepted values include uppercase hex in the md5, a query in the https URL, an empty channel
    // and a blank in the game path.
    um::UpdaterValues good;
    good.version = "1.2.3";
    good.version_code = 10203;
    good.url = "https://cdn.example.test/setup.bin?a=1&b=2";
    good.pack_size = 12345;
    good.pack_md5 = "0123456789ABCDEF0123456789abcdef";
    good.lang = "zh_CN";
    good.channel_name = "";
    good.game_path = "/games/a b";
    std::vector<std::string> args;
    ASSERT_TRUE(um::BuildUpdaterArguments(good, &args));
    // Nine arguments, the same nine options the start test sees after the working folder.
    EXPECT_EQ(args.size(), 9u);

    struct Case {
        const char* name;
        void (*spoil)(um::UpdaterValues&);
    };
    // Each case spoils one field of the accepted values: a blank, a quote, a slash, a control
    // character, an md5 that is too short or not hexadecimal, or a URL that is not https or has no
    // host.
    const Case cases[] = {
        {"version with a blank", [](um::UpdaterValues& v) { v.version = "1.2 --url=x"; }},
        {"channel with a quote", [](um::UpdaterValues& v) { v.channel_name = "a\"b"; }},
        {"md5 too short", [](um::UpdaterValues& v) { v.pack_md5 = "0123456789abcdef"; }},
        {"md5 not hexadecimal",
         [](um::UpdaterValues& v) { v.pack_md5 = "0123456789abcdef0123456789abcdeg"; }},
        {"url of another scheme", [](um::UpdaterValues& v) { v.url = "file:///etc/passwd"; }},
        {"url in clear", [](um::UpdaterValues& v) { v.url = "http://cdn.example.test/setup.bin"; }},
        {"url with a blank", [](um::UpdaterValues& v) { v.url = "https://a/b c"; }},
        {"url with a control character", [](um::UpdaterValues& v) { v.url = "https://a/b\nc"; }},
        {"url without a host", [](um::UpdaterValues& v) { v.url = "https://"; }},
        {"lang with a slash", [](um::UpdaterValues& v) { v.lang = "en/US"; }},
    };
    for (const Case& c : cases) {
        um::UpdaterValues values = good;
        c.spoil(values);
        // Filled beforehand so the test can show that a refusal leaves the output unchanged.
        std::vector<std::string> out = {"untouched"};
        EXPECT_FALSE(um::BuildUpdaterArguments(values, &out)) << c.name;
        EXPECT_EQ(out, std::vector<std::string>{"untouched"}) << c.name;
    }
}

}  // namespace
