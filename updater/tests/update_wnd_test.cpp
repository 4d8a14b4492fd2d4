// The updater window's flow headless, in process: the installer downloaded from a TLS publisher with three
// loopback hosts, a recording stand-in as installer, launcher and other platform, a registry of its own, and
// a recording telemetry hub.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/track_mgr_v2.h"
#include "downloader/downloader.h"
#include "duilib/duilib.h"
#include "duilib/input.h"
#include "publisher/test_server.h"
#include "pulib/md5.h"
#include "pulib/network.h"
#include "pulib/process.h"
#include "pulib/registry.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "updater/msg_box.h"
#include "updater/update_wnd.h"
#include "updater_testing/shipped_skin.h"
#include "winmsg/loop.h"
#include "winmsg/target.h"
#include "winmsg/timer.h"

namespace {

namespace fs = std::filesystem;
using namespace DuiLib;

// Path of the installer on the publisher; the URL, the request log filter and, without its leading
// slash, the file written in SetUp all use it.
constexpr const char* kPackPath = "/launcher/1.1.0/qds_setup";
// Uninstall key of the installed launcher; InstallLauncher fills it, the success test expects it
// kept, and the handover test expects it gone once the platform started.
constexpr wchar_t kWndLauncherKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{prod1}_is1";
// Key of the platform the handover starts; its DisplayIcon names that program, and the handover
// test sets channel_name to "chan", the key's middle part.
constexpr wchar_t kWndZqvKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQV_chan_is1";

class WndHub : public CTrackMgrV2 {};

// One event the hub handed to the sink, its content parsed from the JSON text; Actions and EventOf
// read its "action" field.
struct SeenEvent {
    std::string name;
    nlohmann::json content;
};

// What AnswerBox read from a box before clicking it: the message label, whether cancel was shown,
// and the OK button's text.
struct SeenBox {
    std::wstring text;
    bool cancel_visible = false;
    std::wstring ok_text;
};

// A missing file leaves the stream failed, so the loop never runs and the result is empty;
// Recorded depends on this before the stub has written anything.
std::vector<std::string> ReadLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class UpdateWndTest : public ::testing::Test {
protected:
    // Skin and downloader are set up once for the whole suite, not per test.
    static void SetUpTestSuite() {
        ASSERT_TRUE(updater_testing::LoadShippedSkin(VANTOR_RESOURCE_DIR));
        DOWNLOADER::Downloader::GlobalInit();
    }

    // Serves the stub program as the installer, points the registry and the stub's record at this
    // test's temp folder, and installs the launcher before building the config.
    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        stub_ = testkit::ReadFile(VANTOR_STUB_PROGRAM);
        ASSERT_FALSE(stub_.empty());
        // Write takes the path without its leading slash, while the URL and the request log use it
        // with the slash.
        pub_.Write(std::string(kPackPath).substr(1), stub_);
        for (const fs::path& folder : {program_, install_, desktop_, elsewhere_})
            fs::create_directories(folder);
        setenv("VANTOR_REGISTRY_DIR", (dir_.path() / "registry").c_str(), 1);
        setenv("VANTOR_STUB_RECORD", record_.c_str(), 1);
        // Tests set these stub behaviours before Start; clearing them here keeps one test's
        // setting out of the next.
        unsetenv("VANTOR_STUB_EXIT");
        unsetenv("VANTOR_STUB_SLEEP_MS");
        InstallLauncher(install_);

        config_.version = "1.1.0";
        config_.version_code = 110;
        // The download starts on host 0, which is why the hosts asked begin at 127.0.0.1.
        config_.url = pub_.Url(kPackPath, 0);
        // Size and digest match the served bytes exactly; the digest test breaks one or the other
        // to get 10029 or 10036.
        config_.pack_size = static_cast<std::int64_t>(stub_.size());
        config_.pack_md5 = PULIB::FileMd5Hex(fs::path(VANTOR_STUB_PROGRAM).wstring());
        // One download host per loopback host, in order; on failures the window moves through this
        // list.
        config_.cdn_hosts = {pub_->BaseUrl(0), pub_->BaseUrl(1), pub_->BaseUrl(2)};
        config_.ca_path = pub_.ca_file();
        config_.program_dir = program_.wstring();
        config_.vorn_env_id = "prod1";
        config_.game_id = "42";
        // Exit only raises a flag, so the test process survives the window's exit and RunToExit
        // can wait on it.
        config_.exit = [this] { exited_ = true; };
        // The shortcut lives in the temp desktop, so the handover test can see whether it is
        // removed.
        config_.desktop_dir = [this] { return desktop_.wstring(); };
        config_.install_settle_ms = 0;
        NewRun();
    }

    // Resets the fake clock that the install-bar test sets and kills any launcher copies a test
    // left running.
    void TearDown() override {
        EndRun();
        winmsg::SetThreadClock({});
        for (const auto& pid : kill_)
            kill(pid, SIGKILL);
    }

    // A fresh hub and record for the next run of a table.
    void NewRun() {
        // The previous run's window, answering target and hub are ended first, so none of them can
        // act on the new run.
        EndRun();
        hub_ = std::make_unique<WndHub>();
        // Tests that restore config_ from a saved copy must set hub again, because the copy still
        // points at the earlier hub.
        config_.hub = hub_.get();
        events_.clear();
        boxes_.clear();
        // Cleared so the first box of this run is answered even if it gets the same window handle
        // as a box from the last run.
        answered_ = HWND{};
        exited_ = false;
        // Removing the record means Recorded shows only what this run started.
        fs::remove(record_);
        pub_->log().Clear();
        // The sink appends under events_mutex_, the same lock Actions and EventOf take to read
        // events_.
        ASSERT_TRUE(hub_->Init(
            [this](const std::string& name, const std::string& content) {
                std::lock_guard<std::mutex> lock(events_mutex_);
                events_.push_back({name, nlohmann::json::parse(content)});
            },
            "prod1", "1.0.0", 100, "1.0.0.1", "", "", 0, false));
    }
    // Can be called any number of times: it clears actor_ and wnd_, and destroys the window only
    // if its handle is still a live window.
    void EndRun() {
        if (actor_ != winmsg::Handle{})
            winmsg::DestroyTarget(actor_);
        actor_ = {};
        if (wnd_ && IsWindow(wnd_->GetHWND()))
            DestroyWindow(wnd_->GetHWND());
        wnd_.reset();
        // Stop flushes the hub, so no event from this run reaches a later one.
        if (hub_)
            hub_->Stop();
    }

    // The launcher installed in install_ as its installer records it, its icon the program in icon_folder,
    // with its uninstaller and a desktop shortcut.
    void InstallLauncher(const fs::path& icon_folder) {
        // Both programs are copies of the stub, so starting either one writes its name to the
        // record.
        PlaceProgram(install_ / "vantorLauncher");
        PlaceProgram(install_ / "unins000");
        testkit::WriteFile(desktop_ / "Vantor.desktop", "[Desktop Entry]\n");
        WriteKey(kWndLauncherKey, L"InstallLocation", install_.wstring());
        WriteKey(kWndLauncherKey, L"LauncherName", L"vantorLauncher");
        WriteKey(kWndLauncherKey, L"LinkName", L"Vantor");
        // Pointing DisplayIcon at another folder is how the handover test checks that the install
        // folder's launcher is kept in that case.
        WriteKey(kWndLauncherKey, L"DisplayIcon", (icon_folder / "vantorLauncher").wstring());
        // Quoted because install_ contains a space ("install dir").
        WriteKey(kWndLauncherKey, L"UninstallString", L"\"" + (install_ / "unins000").wstring() + L"\"");
    }
    // A copy from an earlier run of a table may still be running: writing over it fails with ETXTBSY,
    // while unlinking it first leaves the running copy its own file.
    void PlaceProgram(const fs::path& path) {
        fs::remove(path);
        fs::copy_file(VANTOR_STUB_PROGRAM, path);
        // Made executable so it can be started; the handover test drops the platform copy to 0644
        // to make it unstartable.
        chmod(path.c_str(), 0755);
    }
    static void WriteKey(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
        PULIB::CRegistry registry;
        // ASSERT inside a void helper returns only from the helper; the failure is recorded, but
        // the test goes on.
        ASSERT_EQ(registry.WriteValue(key, name, value, PULIB::kRegSz), 0u);
    }
    static bool KeyExists(const std::wstring& key) { return PULIB::CRegistry().KeyExists(key); }

    // Opens the window (its start posts the download) and answers the boxes that come with `answers`
    // (true: the OK button, false: cancel), recording each box.
    void Start(std::deque<bool> answers = {}) {
        // Answers are used front first, one per new box; once they run out, further boxes are left
        // open.
        answers_ = std::move(answers);
        // Every message to this target, in practice its 20 ms timer, tries AnswerBox, so boxes are
        // answered from the same Pump loop that drives the window.
        actor_ = winmsg::CreateTarget([this](winmsg::Handle, winmsg::MsgId, winmsg::WParam, winmsg::LParam) {
            AnswerBox();
            return winmsg::LResult{0};
        });
        winmsg::SetTimer(actor_, 1, std::chrono::milliseconds(20));
        // Tests change config_ before Start; the window is built from whatever config_ holds at
        // this point.
        wnd_ = std::make_shared<CUpdateWnd>(config_);
        ASSERT_TRUE(IsWindow(wnd_->Create(HWND{}, L"update", WS_POPUP | WS_VISIBLE, 0, 100, 80, 560, 320)));
    }
    void AnswerBox() {
        CMsgBox* box = wnd_ ? wnd_->current_box() : nullptr;
        // A box is known by its window: the next box may be made where the last one was freed.
        if (box == nullptr || box->GetHWND() == answered_ || answers_.empty())
            return;
        // Marked before the click, so a timer tick during the click's handling does not answer the
        // same box twice.
        answered_ = box->GetHWND();
        // Runs while the box is shown, before it is read and clicked; the retry test sends Alt+F4
        // from here.
        if (on_box_)
            on_box_();
        CPaintManagerUI& pm = box->GetPaintManager();
        // Pending paint-manager work runs first, so the texts and the button position read below
        // are current.
        pm.RunLoopTurnWork();
        boxes_.push_back({pm.FindControl(L"lbMsg")->GetText(), pm.FindControl(L"btnCancel")->IsVisible(),
                          pm.FindControl(L"btnOk")->GetText()});
        CControlUI* button = pm.FindControl(answers_.front() ? L"btnOk" : L"btnCancel");
        answers_.pop_front();
        const RECT rc = button->GetPos();
        // The click lands at the button's centre; for example, left 100, right 200, top 40 and
        // bottom 70 give the point (150, 55).
        InjectClick(box->GetHWND(), POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
    }
    // Drains every pending message; a quit message is dropped rather than dispatched, and
    // before_dispatch_ sees each message just before the window handles it.
    void Pump() {
        winmsg::Message m;
        while (winmsg::PeekMessage(&m)) {
            if (m.id == winmsg::kQuit)
                continue;
            if (before_dispatch_)
                before_dispatch_(m);
            winmsg::DispatchMessage(m);
        }
    }
    // A 90-second default, since runs include real downloads and installer processes.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds timeout = std::chrono::seconds(90)) {
        return testkit::WaitUntil(
            done, [this] { Pump(); }, timeout);
    }
    // Runs the flow to the window's exit, then flushes the hub.
    void RunToExit() {
        ASSERT_TRUE(PumpUntil([this] { return exited_.load(); }));
        // The flush makes every event of the run visible to Actions and EventOf.
        hub_->Stop();
    }
    // An event without an "action" field shows up as an empty string.
    std::vector<std::string> Actions() {
        std::lock_guard<std::mutex> lock(events_mutex_);
        std::vector<std::string> actions;
        for (const auto& e : events_)
            actions.push_back(e.content.value("action", ""));
        return actions;
    }
    // Returns the first event with that action, or an empty JSON value when there is none, so
    // expectations on its fields then fail.
    nlohmann::json EventOf(const std::string& action) {
        std::lock_guard<std::mutex> lock(events_mutex_);
        for (const auto& e : events_)
            if (e.content.value("action", "") == action)
                return e.content;
        return {};
    }
    // The hosts the pack was asked from, one entry per run of requests to the same host.
    std::vector<std::string> HostsAsked() {
        std::vector<std::string> hosts;
        for (const auto& r : pub_->log().ForPath(kPackPath))
            if (hosts.empty() || hosts.back() != r.host)
                hosts.push_back(r.host);
        return hosts;
    }
    std::vector<std::string> Recorded() { return ReadLines(record_); }
    bool NoDownloadLeft() {
        // The download lands under the version code, 110, and may leave .tmp and .dlindex files
        // beside it; all three must be gone.
        const fs::path target = program_ / "temp/launcher/110/qds_setup";
        return !fs::exists(target) && !fs::exists(target.string() + ".tmp") &&
               !fs::exists(target.string() + ".dlindex");
    }
    std::string InstallerLine() const {
        // The stub records its name and its arguments, separated by tabs; this is the line an
        // install run is expected to write.
        return "qds_setup\t--silent=1\t--install_path=" + install_.string() + "\t--source=launcher";
    }

    publisher::TestServer pub_{{.addresses = publisher::LoopbackHosts(3), .tls = true}};
    testkit::TempDir dir_;
    fs::path program_ = dir_.path() / "program";
    fs::path install_ = dir_.path() / "install dir";
    fs::path desktop_ = dir_.path() / "desktop";
    fs::path elsewhere_ = dir_.path() / "elsewhere";
    fs::path record_ = dir_.path() / "record.txt";
    std::string stub_;
    UpdateWndConfig config_;
    std::unique_ptr<WndHub> hub_;
    std::mutex events_mutex_;
    std::vector<SeenEvent> events_;
    // Atomic because it is set by the exit callback and read from wait predicates and on_box_.
    std::atomic<bool> exited_{false};
    std::shared_ptr<CUpdateWnd> wnd_;
    winmsg::Handle actor_{};
    std::deque<bool> answers_;
    HWND answered_{};
    std::vector<SeenBox> boxes_;
    // Neither hook is cleared by NewRun, so a value set in a table test stays in force for all its
    // later cases.
    std::function<void(const winmsg::Message&)> before_dispatch_;
    std::function<void()> on_box_;
    // Processes started directly by a test, killed in TearDown.
    std::vector<pid_t> kill_;
};

TEST_F(UpdateWndTest, ASuccessfulUpdateInstallsStartsTheNewLauncherAndReportsInOrder) {
    bool open_disabled_before_finish = false;
    // Reads the Open button's state at the moment the finish message is about to be handled.
    before_dispatch_ = [&](const winmsg::Message& m) {
        if (m.id == CUpdateWnd::WM_UPDATE_FINISH)
            open_disabled_before_finish = !wnd_->GetPaintManager().FindControl(L"btnOpen")->IsEnabled();
    };
    Start();
    RunToExit();
    EXPECT_TRUE(open_disabled_before_finish);
    // The first host served the whole pack, so no other host was asked.
    EXPECT_EQ(HostsAsked(), std::vector<std::string>{"127.0.0.1"});
    ASSERT_TRUE(testkit::WaitUntil([&] { return Recorded().size() == 2; }));  // the launcher runs on its own
    // The installer runs first, then the launcher it leaves behind.
    EXPECT_EQ(Recorded(), (std::vector<std::string>{InstallerLine(), "vantorLauncher"}));
    EXPECT_EQ(Actions(), (std::vector<std::string>{"page_update", "click_launch_update_launcher",
                                                   "get_launcher_update_result",
                                                   "get_launcher_transfer_result", "click_update_open"}));
    const nlohmann::json result = EventOf("get_launcher_update_result");
    EXPECT_EQ(result["result"], 0);
    EXPECT_EQ(result["reason"], "");
    EXPECT_EQ(result["update_source"], 2);
    EXPECT_EQ(result["dest_app_version_code"], 110);
    EXPECT_EQ(EventOf("get_launcher_transfer_result")["transfer_source"], 1);
    EXPECT_TRUE(NoDownloadLeft());
    // After a plain update the launcher's key stays; only the platform handover removes it.
    EXPECT_TRUE(KeyExists(kWndLauncherKey));
}

TEST_F(UpdateWndTest, FileInformationFailuresMoveThroughTheHostsOnlyWhileOnline) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts;  // the configured download hosts, by publisher host
        bool online;
        std::vector<std::string> asked;
    };
    // Every request gets a 404: three hosts are each asked once, two hosts wrap back to the first
    // for the third attempt, and offline stays on the first host.
    const std::vector<Case> cases = {
        {"three hosts", {"0", "1", "2"}, true, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
        {"two hosts", {"0", "1"}, true, {"127.0.0.1", "127.0.0.2", "127.0.0.1"}},
        {"offline", {"0", "1", "2"}, false, {"127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewRun();
        pub_->faults().Set(kPackPath, {.status = 404});
        config_.cdn_hosts.clear();
        for (const auto& h : c.hosts)
            config_.cdn_hosts.push_back(pub_->BaseUrl(std::stoul(h)));
        // The probe answers the connectivity check for this scope with the case's online value.
        PULIB::ScopedConnectivityProbe probe([online = c.online] { return online; });
        // The single download-failure box is answered with cancel, which ends the run.
        Start({false});
        RunToExit();
        EXPECT_EQ(HostsAsked(), c.asked);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, CResourceManager::GetInstance()->GetText(L"DOWNLOAD_FAILED_TIPS"));
        EXPECT_TRUE(boxes_[0].cancel_visible);
        EXPECT_EQ(boxes_[0].ok_text, L"Retry");
        const nlohmann::json result = EventOf("get_launcher_update_result");
        EXPECT_EQ(result["result"], 10031);
        EXPECT_EQ(result["reason"], "download launcher package failed.");
        // The reported URL is the last host asked: (3-1)%3=2 picks host 2 for three hosts,
        // (3-1)%2=0 picks host 0 for two hosts, and (1-1)%3=0 picks host 0 offline.
        EXPECT_EQ(result["extend"],
                  pub_->BaseUrl(std::stoul(c.hosts[(c.asked.size() - 1) % c.hosts.size()])) + kPackPath);
        EXPECT_TRUE(Recorded().empty());
        EXPECT_TRUE(NoDownloadLeft());
    }
}

TEST_F(UpdateWndTest, RetryStartsAgainAtTheFirstHostAndAltF4IsSwallowedUnderTheBox) {
    pub_->faults().Set(kPackPath, {.status = 404});
    bool exited_under_box = false;
    // Alt+F4 is sent while each box is shown, and any exit before the box is answered is
    // remembered.
    on_box_ = [&] {
        wnd_->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
        exited_under_box = exited_under_box || exited_;
    };
    // The first box is answered Retry and the second cancel, giving two full rounds over the three
    // hosts.
    Start({true, false});
    RunToExit();
    EXPECT_FALSE(exited_under_box);
    EXPECT_EQ(HostsAsked(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.1",
                                                      "127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(boxes_.size(), 2u);
    // Two failures still yield a single result event.
    EXPECT_EQ(Actions(), (std::vector<std::string>{"page_update", "click_launch_update_launcher",
                                                   "get_launcher_update_result"}));
}

TEST_F(UpdateWndTest, AWrongDigestOrSizeIsTriedThriceOnOneUrlAndNothingRuns) {
    struct Case {
        const char* name;
        bool wrong_md5;
        int code;
    };
    // Each case restores this copy, so the two breakages never stack.
    const UpdateWndConfig good = config_;
    for (const Case& c : {Case{"md5", true, 10029}, Case{"size", false, 10036}}) {
        SCOPED_TRACE(c.name);
        NewRun();
        config_ = good;
        config_.hub = hub_.get();
        if (c.wrong_md5)
            config_.pack_md5 = "0123456789abcdef0123456789abcdef";
        else
            config_.pack_size += 1;
        Start({false});
        RunToExit();
        // Repeated tries on one host collapse into one entry in HostsAsked.
        EXPECT_EQ(HostsAsked(), std::vector<std::string>{"127.0.0.1"});
        EXPECT_EQ(EventOf("get_launcher_update_result")["result"], c.code);
        EXPECT_TRUE(Recorded().empty());
        EXPECT_TRUE(NoDownloadLeft());
    }
}

// Servers that are not ours: one that ignores Range, one that compresses when asked and ones that refuse
// HEAD (serving only GET, or a signed URL's store) still deliver the exact installer; one that drips its
// body ends each attempt at the time limit and the run in the download failure box with 10037, on the one
// host (an attempt is no host fault).
TEST_F(UpdateWndTest, TheInstallerComesWholeFromRealServersAndADripEndsInTheFailureBox) {
    struct Case {
        const char* name;
        publisher::Fault fault;
        int code;
    };
    const UpdateWndConfig good = config_;
    // Five servers that deliver the installer, and one that drips.
    for (const Case& c : {Case{"ignores Range", {.ignore_range = true}, 0},
                          Case{"compresses when asked", {.gzip_when_asked = true}, 0},
                          Case{"refuses HEAD with 405", {.refuse_head = 405}, 0},
                          Case{"refuses HEAD with 501", {.refuse_head = 501}, 0},
                          Case{"refuses HEAD with 403", {.refuse_head = 403}, 0},
                          Case{"drips", {.method = "GET", .throttle_bytes_per_second = 64}, 10037}}) {
        SCOPED_TRACE(c.name);
        NewRun();
        config_ = good;
        config_.hub = hub_.get();
        // A one-second limit per attempt, so the 64 bytes-per-second drip ends each attempt at the
        // limit while the other cases finish within it.
        config_.download_time_limit_seconds = 1;
        // Faults from the previous case are cleared before this case's fault is set.
        pub_->faults().ClearAll();
        pub_->faults().Set(kPackPath, c.fault);
        Start({false});
        RunToExit();
        EXPECT_EQ(EventOf("get_launcher_update_result")["result"], c.code);
        EXPECT_EQ(HostsAsked(), std::vector<std::string>{"127.0.0.1"});
        if (c.code == 0) {
            EXPECT_TRUE(boxes_.empty());
            // Two lines, because the launcher started after the install runs on its own.
            ASSERT_TRUE(testkit::WaitUntil([&] { return Recorded().size() == 2; }));
            EXPECT_EQ(Recorded().front(), InstallerLine());
        } else {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text, CResourceManager::GetInstance()->GetText(L"DOWNLOAD_FAILED_TIPS"));
            EXPECT_TRUE(Recorded().empty());
            EXPECT_TRUE(NoDownloadLeft());
        }
    }
}

TEST_F(UpdateWndTest, InstallFailuresShowTheExitBoxAndReportTheirCode) {
    struct Case {
        const char* name;
        int code;
        std::function<void(const fs::path&)> spoil;  // runs on the installer before the install
        bool ran;
    };
    // The stub exits with 3 and reports that code; a deleted or altered installer is never run and
    // reports 999.
    const std::vector<Case> cases = {
        {"exit status 3", 3, {}, true},
        {"deleted", 999, [](const fs::path& p) { fs::remove(p); }, false},
        {"replaced", 999,
         [](const fs::path& p) {
             std::string bytes = testkit::ReadFile(p);
             // XOR with 0x55 always changes the byte, so the file's contents surely differ.
             bytes[bytes.size() / 2] ^= 0x55;
             testkit::WriteFile(p, bytes);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewRun();
        // Only this case makes the stub fail; the variable is unset again at the end of every
        // case.
        if (c.code == 3)
            setenv("VANTOR_STUB_EXIT", "3", 1);
        // The installer file is spoiled just before the window handles the install message.
        before_dispatch_ = [&](const winmsg::Message& m) {
            if (m.id == CUpdateWnd::WM_UPDATE_INSTALL && c.spoil)
                c.spoil(program_ / "temp/launcher/110/qds_setup");
        };
        // The exit box's single button is OK ("Exit").
        Start({true});
        RunToExit();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, CResourceManager::GetInstance()->GetText(L"LAUNCHER_UPDATE_FAILED_TIPS"));
        EXPECT_FALSE(boxes_[0].cancel_visible);
        EXPECT_EQ(boxes_[0].ok_text, L"Exit");
        const nlohmann::json result = EventOf("get_launcher_update_result");
        EXPECT_EQ(result["result"], c.code);
        EXPECT_EQ(result["reason"], "run update package failed.");
        EXPECT_EQ(Recorded(), c.ran ? std::vector<std::string>{InstallerLine()} : std::vector<std::string>{});
        EXPECT_TRUE(NoDownloadLeft());
        EXPECT_EQ(Actions().size(), 3u);  // no transfer, no open
        unsetenv("VANTOR_STUB_EXIT");
    }
}

TEST_F(UpdateWndTest, TheInstallBarMovesOnTimerOneAndAlt4IsSwallowedWhileInstalling) {
    // A fake clock starting at 1000 ms, shared with the clock function so the test can move it.
    auto now = std::make_shared<std::atomic<long long>>(1000);
    winmsg::SetThreadClock([now] { return std::chrono::milliseconds(now->load()); });
    // The installer sleeps four seconds, so it is still running while the clock is stepped.
    setenv("VANTOR_STUB_SLEEP_MS", "4000", 1);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return !Recorded().empty(); }));  // the installer runs
    auto* bar = static_cast<CProgressUI*>(wnd_->GetPaintManager().FindControl(L"progressInstall"));
    // Each step of one install-timer period fires the timer once and moves the bar by one: 1, 2,
    // 3.
    for (int i = 1; i <= 3; ++i) {
        *now += CUpdateWnd::kInstallTimerMs;
        Pump();
        EXPECT_EQ(bar->GetValue(), i);
    }
    // Alt+F4 while installing must not end the flow.
    wnd_->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
    Pump();
    EXPECT_FALSE(exited_);
    RunToExit();
    // On finish the bar jumps to full.
    EXPECT_EQ(bar->GetValue(), 100);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Recorded().size() == 2; }));
    EXPECT_EQ(Recorded(), (std::vector<std::string>{InstallerLine(), "vantorLauncher"}));
}

// The program ends (a signal reaches the window as WM_UPDATE_EXIT) while its installer runs: the end waits
// for the installer, and its file goes once it has ended, though the finish never runs.
TEST_F(UpdateWndTest, AnEndWhileTheInstallerRunsLeavesNoInstaller) {
    setenv("VANTOR_STUB_SLEEP_MS", "4000", 1);  // long enough that the end comes while it runs
    Start();
    ASSERT_TRUE(PumpUntil([&] { return !Recorded().empty(); }));  // the installer runs
    // Posted, not sent, so the exit is handled inside the pump loop like any other message.
    wnd_->PostMessage(CUpdateWnd::WM_UPDATE_EXIT);
    RunToExit();
    EXPECT_EQ(Recorded(), (std::vector<std::string>{InstallerLine()}));  // no launcher started
    EXPECT_TRUE(NoDownloadLeft());
    // The whole version folder is gone, not just the installer file.
    EXPECT_FALSE(fs::exists(program_ / "temp/launcher/110"));
}

TEST_F(UpdateWndTest, AltF4EndsTheDownloadPageInSecondsButNotUnderABox) {
    // At 1000 bytes a second on GET, the body is still arriving when Alt+F4 comes.
    pub_->faults().Set(kPackPath, {.method = "GET", .throttle_bytes_per_second = 1000});
    Start();
    // Waits until a GET is logged, so the close lands during the body transfer.
    ASSERT_TRUE(PumpUntil([this] {
        for (const auto& r : pub_->log().ForPath(kPackPath))
            if (r.method == "GET")
                return true;
        return false;
    }));
    const auto asked = std::chrono::steady_clock::now();
    wnd_->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
    ASSERT_TRUE(PumpUntil([this] { return exited_.load(); }, std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
    // Flushed by hand, since RunToExit is not used here.
    hub_->Stop();
    // Closed before any result: no result event at all.
    EXPECT_EQ(Actions(), (std::vector<std::string>{"page_update", "click_launch_update_launcher"}));
    EXPECT_TRUE(NoDownloadLeft());
}

TEST_F(UpdateWndTest, ALauncherOfTheInstallFolderIsEndedFirstAndOneElsewhereIsNot) {
    PlaceProgram(elsewhere_ / "vantorLauncher");
    // Set before starting the copies so both inherit it and keep running unless killed; unset
    // afterwards so this run's installer and launcher do not sleep.
    setenv("VANTOR_STUB_SLEEP_MS", "120000", 1);
    int error = 0;
    PULIB::ProcessHandle inside = PULIB::StartProcess((install_ / "vantorLauncher").string(), {}, "", &error);
    PULIB::ProcessHandle outside =
        PULIB::StartProcess((elsewhere_ / "vantorLauncher").string(), {}, "", &error);
    ASSERT_TRUE(inside && outside);
    kill_ = {inside.Pid(), outside.Pid()};
    unsetenv("VANTOR_STUB_SLEEP_MS");
    // Both copies have started once the record shows two lines.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Recorded().size() == 2; }));
    Start();
    RunToExit();
    EXPECT_EQ(inside.Wait(10000), PULIB::ProcessHandle::WaitResult::kExited);
    // A zero wait that times out means the copy outside the install folder still runs.
    EXPECT_EQ(outside.Wait(0), PULIB::ProcessHandle::WaitResult::kTimedOut);
}

// The launcher that started the update is still on its way out (saving what it holds) when the installer
// is ready: it is left to end by itself, not killed.
TEST_F(UpdateWndTest, ALauncherThatEndsOnItsOwnIsLeftToEnd) {
    // The launcher lives three seconds, so it is still running when the flow reaches the install.
    setenv("VANTOR_STUB_SLEEP_MS", "3000", 1);
    int error = 0;
    PULIB::ProcessHandle launcher =
        PULIB::StartProcess((install_ / "vantorLauncher").string(), {}, "", &error);
    ASSERT_TRUE(launcher);
    kill_ = {launcher.Pid()};
    unsetenv("VANTOR_STUB_SLEEP_MS");
    // One line means the launcher has started.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Recorded().size() == 1; }));
    Start();
    RunToExit();
    ASSERT_EQ(launcher.Wait(10000), PULIB::ProcessHandle::WaitResult::kExited);
    std::uint32_t code = 1;
    ASSERT_TRUE(launcher.GetExitCode(&code));
    // Exit code 0 means it ended normally, not by being killed.
    EXPECT_EQ(code, 0u) << "ended by a signal";
}

TEST_F(UpdateWndTest, TheHandOverRetiresTheOldLauncherOnlyOnceThePlatformStarted) {
    struct Case {
        const char* name;
        bool installed;     // the platform's key and file exist
        bool executable;    // its file can be started
        bool icon_outside;  // DisplayIcon names a launcher outside the install folder
        bool started;
    };
    // Only a platform that starts retires the old launcher; with DisplayIcon outside, the install
    // folder's launcher file is kept.
    const std::vector<Case> cases = {
        {"started", true, true, false, true},
        {"missing", false, true, false, false},
        {"unstartable", true, false, false, false},
        {"DisplayIcon outside", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewRun();
        // The copy outside the install folder must survive every case.
        PlaceProgram(elsewhere_ / "vantorLauncher");
        // Re-run each case to restore the files, shortcut and key that a started case removed.
        InstallLauncher(c.icon_outside ? elsewhere_ : install_);
        // Clears the value left by an earlier case, so the "missing" case finds no platform.
        PULIB::CRegistry().Delete(kWndZqvKey, L"DisplayIcon", false);
        if (c.installed) {
            PlaceProgram(elsewhere_ / "zqv");
            if (!c.executable)
                chmod((elsewhere_ / "zqv").c_str(), 0644);
            WriteKey(kWndZqvKey, L"DisplayIcon", (elsewhere_ / "zqv").wstring());
        }
        config_.channel_name = "chan";
        // The path contains a space, yet it is recorded as a single argument.
        config_.game_path = "/games/my game";
        Start();
        // Starts the handover directly, right after the window opens.
        wnd_->RunZqvProcess();
        if (c.started) {
            ASSERT_TRUE(testkit::WaitUntil([&] { return !Recorded().empty(); }));  // it runs on its own
        }
        EXPECT_EQ(Recorded(),
                  c.started ? std::vector<std::string>{"zqv\t--source=1\t--gameId=42\t--gamePath=/games/my "
                                                       "game\t--envId=prod1"}
                            : std::vector<std::string>{});
        EXPECT_EQ(fs::exists(desktop_ / "Vantor.desktop"), !c.started);
        // For example, "DisplayIcon outside" has started true and icon_outside true, so the
        // install folder's launcher is expected to remain.
        EXPECT_EQ(fs::exists(install_ / "vantorLauncher"), !c.started || c.icon_outside);
        EXPECT_EQ(fs::exists(install_ / "unins000"), !c.started);
        EXPECT_TRUE(fs::exists(elsewhere_ / "vantorLauncher"));
        EXPECT_EQ(KeyExists(kWndLauncherKey), !c.started);
    }
}

}  // namespace
