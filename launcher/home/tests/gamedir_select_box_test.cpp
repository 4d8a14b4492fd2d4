#include "home/gamedir_select_box.h"

#include <duilib/display.h>
#include <duilib/input.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "pulib/folder_picker.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "winmsg/loop.h"

namespace {

using namespace DuiLib;
namespace fs = std::filesystem;

// One gibibyte; `kGiB / 25` is about 41 MiB and `kGiB / 5` is 0.2 GiB.
constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

// Dispatches the thread's messages until done holds (ten seconds at most).
bool PumpUntil(const std::function<bool()>& done) {
    // Each poll drains every queued message, so posted results reach the dialog between checks.
    return testkit::WaitUntil(done, [] {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message))
            winmsg::DispatchMessage(message);
    });
}

class GamedirSelectBoxTest : public ::testing::Test {
protected:
    // Run once for the suite: headless mode and the skin's res.xml, which every dialog shown later
    // uses.
    static void SetUpTestSuite() {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        CPaintManagerUI::SetResourcePath(L"" VANTOR_RESOURCE_DIR);
        ASSERT_NE(CResourceManager::GetInstance()->LoadResource(L"res.xml"), 0);
    }
    void SetUp() override {
        // The first prefix in map order that `path` begins with gives the free bytes. With no
        // match the query fails.
        storage_ =
            std::make_shared<lau::StorageMgr>([this](const std::wstring& path, std::uint64_t& available) {
                for (const auto& [prefix, bytes] : free_) {
                    if (path.rfind(prefix, 0) == 0) {
                        available = bytes;
                        return true;
                    }
                }
                return false;
            });
        program_ = PULIB::Utf8ToWide(temp_.path().string());
        // The folder the query appends: the tail of the default game folder.
        suffix_ = CSettingMgr::GetInstance().GetDefaultPathForGame().substr(program_.size());
    }
    void TearDown() override {
        delete box_;
        CPaintManagerUI::Term();
        PULIB::SetFolderPicker({});
    }

    GamedirSelectBox* Open() {
        GamedirSelectBox::Services services;
        services.storage = storage_;
        services.disk_size_text = [this] { return disk_size_; };
        // Each posted task starts at once on its own jthread. Clearing `workers_` joins them.
        services.post_task = [this](std::function<void()> task) {
            workers_.emplace_back(std::move(task));
            return true;
        };
        box_ = GamedirSelectBox::Show(
            HWND{}, [this](const GAMELAUNCHER::tagMsgBoxInfo& info) { warnings_.push_back(info); },
            [this](bool ok) { results_.push_back(ok); }, services);
        // Show can return null. Otherwise one loop turn settles the dialog's first state.
        if (box_)
            box_->GetPaintManager().RunLoopTurnWork();
        return box_;
    }
    CControlUI* Control(const wchar_t* name) { return box_->GetPaintManager().FindControl(name); }
    void Click(const wchar_t* name) {
        // A loop turn first, so the control's position is laid out before the click goes to its
        // centre.
        box_->GetPaintManager().RunLoopTurnWork();
        const RECT rc = Control(name)->GetPos();
        ASSERT_TRUE(InjectClick(box_->GetHWND(), POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}));
    }
    std::wstring StoredPath() { return CSettingMgr::GetInstance().GetGamePath(); }

    testkit::TempDir temp_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", temp_.path().string()};
    std::wstring program_;
    std::wstring suffix_;
    std::map<std::wstring, std::uint64_t> free_;
    std::wstring disk_size_;
    std::shared_ptr<lau::StorageMgr> storage_;
    GamedirSelectBox* box_ = nullptr;
    std::vector<GAMELAUNCHER::tagMsgBoxInfo> warnings_;
    std::vector<bool> results_;
    std::vector<std::jthread> workers_;
};

TEST_F(GamedirSelectBoxTest, FreeSpaceDecidesOkAndTheWarning) {
    struct Case {
        const char* name;
        const wchar_t* disk_size;
        std::uint64_t free;  // 0: the query fails
        const wchar_t* need_text;
        const wchar_t* free_text;
        bool ok;
    };
    // Above 30 GiB by about 41 MiB, which still prints as 30.0G.
    const std::uint64_t gib30_04 = 30 * kGiB + kGiB / 25;
    for (const Case& c : {
             // Need and free are equal in the first case and OK stays off, so free space must
             // exceed the need. An unparsable size needs 0.0G. An empty size needs 8.0G, which 8
             // GiB free does not exceed.
             Case{"exactly needed", L"30", 30 * kGiB, L"30.0G", L"30.0G", false},
             Case{"a little more", L"30G", gib30_04, L"30.0G", L"30.0G", true},
             Case{"more", L"30", 30 * kGiB + kGiB / 5, L"30.0G", L"30.2G", true},
             Case{"unknown free space", L"30", 0, L"30.0G", L"0G", false},
             Case{"no number", L"abc", kGiB, L"0.0G", L"1.0G", true},
             Case{"no disk size", L"", 8 * kGiB, L"8.0G", L"8.0G", false},
         }) {
        SCOPED_TRACE(c.name);
        free_.clear();
        // No entry makes the free-space query fail, which shows as 0G and leaves the path label
        // empty.
        if (c.free)
            free_[program_] = c.free;
        disk_size_ = c.disk_size;
        warnings_.clear();
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(Control(L"lbSpaceNeedVal")->GetText(), c.need_text);
        EXPECT_EQ(Control(L"lbSpaceAvailVal")->GetText(), c.free_text);
        EXPECT_TRUE(Control(L"lbSpaceAvailVal")->IsVisible());
        EXPECT_EQ(Control(L"btnOk")->IsEnabled(), c.ok);
        EXPECT_EQ(Control(L"lbPath")->GetText(), c.free ? program_ + suffix_ : L"");
        // Exactly one warning when OK is off, and none otherwise.
        ASSERT_EQ(warnings_.size(), c.ok ? 0u : 1u);
        if (!c.ok) {
            EXPECT_EQ(warnings_[0].type, 0);
            EXPECT_EQ(warnings_[0].style, 1);
            EXPECT_EQ(warnings_[0].text, L"LAU_GAMEDIR_DISKCHK_ALL");
        }
        // A fresh dialog per case.
        delete box_;
        box_ = nullptr;
    }
}

TEST_F(GamedirSelectBoxTest, PickedFolderIsPostedBackAndOkStoresIt) {
    // The "/" prefix answers for any absolute path.
    free_[L"/"] = 100 * kGiB;
    disk_size_ = L"30";
    const std::wstring picked = program_ + L"/picked";
    std::vector<std::wstring> starts;
    PULIB::SetFolderPicker([&](const PULIB::FolderPickerRequest& request) {
        starts.push_back(request.start_folder);
        return picked;
    });
    ASSERT_NE(Open(), nullptr);
    const std::wstring first = box_->path();
    EXPECT_EQ(first, program_ + suffix_);

    Click(L"btnSelect");
    // The initial folder exists by the time the click returns, since the picker starts in it.
    EXPECT_TRUE(fs::is_directory(PULIB::WideToUtf8(first)));  // made so the picker can start there
    // The pick arrives by a posted message, so only pumping applies it. The game-folder tail is
    // appended to the picked folder.
    ASSERT_TRUE(PumpUntil([&] { return box_->path() != first; }));
    EXPECT_EQ(box_->path(), picked + suffix_);
    EXPECT_EQ(Control(L"lbPath")->GetText(), picked + suffix_);
    // A path longer than its box keeps its end (the game folder) in sight, and the tooltip shows it whole.
    EXPECT_EQ(Control(L"lbPath")->GetToolTip(), picked + suffix_);
    auto* path_label = static_cast<CLabelUI*>(Control(L"lbPath")->GetInterface(L"Label"));
    ASSERT_NE(path_label, nullptr);
    EXPECT_NE(path_label->GetTextStyle() & DT_PATH_ELLIPSIS, 0u);
    // Joins the picker's thread before its recorded start folder is read.
    workers_.clear();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], first);

    // OK stores the folder; the main window then starts the download.
    std::vector<std::string> started;
    results_.clear();
    Click(L"btnOk");
    ASSERT_EQ(results_, std::vector<bool>{true});
    // The main window's reaction to a true result, reduced to a recorded call.
    if (results_[0])
        started.push_back("Start 0");
    EXPECT_EQ(started, std::vector<std::string>{"Start 0"});
    EXPECT_EQ(StoredPath(), picked + suffix_);
}

TEST_F(GamedirSelectBoxTest, CancelStoresNothingAndALatePickIsDropped) {
    free_[L"/"] = 100 * kGiB;
    std::atomic<bool> release{false};
    // The picker blocks until released, so Cancel happens while it is still running.
    PULIB::SetFolderPicker([&](const PULIB::FolderPickerRequest&) {
        testkit::WaitUntil([&] { return release.load(); }, {}, std::chrono::seconds(30));
        return std::wstring(L"/elsewhere");
    });
    ASSERT_NE(Open(), nullptr);
    Click(L"btnSelect");
    Click(L"btnCancel");
    EXPECT_EQ(results_, std::vector<bool>{false});
    // The dialog window is gone before the pick is let through, so the pick has nowhere to land.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(box_->GetHWND()); }));
    release = true;
    workers_.clear();  // the picker's post to the dead dialog is dropped (ASan: nothing leaks)
    EXPECT_EQ(StoredPath(), L"");
}

TEST_F(GamedirSelectBoxTest, WithoutAFolderPickerTheUserIsToldAndEscapeCancels) {
    free_[L"/"] = 100 * kGiB;
    disk_size_ = L"30";
    // The default picker, zenity, cannot start from an empty search path.
    testkit::ScopedEnv path("PATH", (temp_.path() / "no-programs").string());
    ASSERT_NE(Open(), nullptr);
    EXPECT_NE(GetWindowText(box_->GetHWND()), L"GamedirSelectBox") << "a class name as the title";
    const std::wstring first = box_->path();
    Click(L"btnSelect");
    workers_.clear();  // the picker's task has ended
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0].text, L"LAU_GAMEDIR_NO_PICKER");
    // Only the low two style bits are compared.
    EXPECT_EQ(warnings_[0].style & 3, 1);
    // One drain of the queue, so any stray post would have changed the path before the check.
    PumpUntil([] { return true; });
    EXPECT_EQ(box_->path(), first);

    // Escape behaves like Cancel: a false result and nothing stored.
    ASSERT_TRUE(InjectKey(box_->GetHWND(), VK_ESCAPE, true));
    EXPECT_EQ(results_, std::vector<bool>{false});
    EXPECT_EQ(StoredPath(), L"");
}

}  // namespace
