// The game upgrade manager: its factory, the continuations of its entry points, its bus handling and its
// stop, with recording upgraders and a probe that tests replace.

#include "upgraders/game_upgrade_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pulib/strings.h"
#include "timber/memory_tree.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgraders_fixture.h"

namespace upgraders_test {
namespace {

using um::GameUpgraderKind;

class GameUpgradeMgrTest : public UpgradersTest {
protected:
    // Every entry point runs this probe before any upgrader is made. The probe records whether a
    // full package was asked for, forces the manager's update type to probe_type_, and then calls
    // next. Without that call the upgrader would never be created.
    GameUpgradeMgrTest() {
        mgr_->SetProbe([this](um::CGameUpgradeMgr& mgr, std::function<void()> next, bool full_package) {
            probe_full_.push_back(full_package);
            mgr.SetUpdateType(probe_type_);
            next();
        });
    }
    // Collects only the message names, in publish order, so that tests can compare the sequence of
    // checks without their payloads.
    std::vector<std::string> Published() const {
        std::vector<std::string> names;
        for (const auto& [name, payload] : host_->published())
            names.push_back(name);
        return names;
    }

    // The update type the probe reports. Tests set it before calling an entry point.
    int probe_type_ = 0;
    std::vector<bool> probe_full_;  // written on the worker, read after a drain
};

TEST_F(GameUpgradeMgrTest, FactoryPicksTheUpgraderAndTheMethodCode) {
    // One case per row. The first five fields are inputs; kind, code and type_after are what the
    // factory must produce. For example, {11, false, ...} expects a direct upgrader with code 1
    // and the type reset to 0, because repair type 11 without allow_diff falls back to a full
    // package.
    struct Row {
        int type;
        bool allow_diff;
        bool has_url;
        int from_prompt;
        bool installed;
        GameUpgraderKind kind;
        int code;
        int type_after;
    };
    const Row rows[] = {
        {1, false, true, 0, true, GameUpgraderKind::kDiff, 3, 1},
        {1, false, true, 1, true, GameUpgraderKind::kDiff, 5, 1},
        {2, false, true, 0, true, GameUpgraderKind::kPatch, 7, 2},
        {2, false, true, 1, false, GameUpgraderKind::kPatch, 8, 2},
        {11, true, true, 1, true, GameUpgraderKind::kRepair, 1, 11},
        {11, false, true, 1, true, GameUpgraderKind::kDirect, 1, 0},
        {0, false, true, 0, false, GameUpgraderKind::kDirect, 1, 0},
        {0, false, true, 0, true, GameUpgraderKind::kDirect, 4, 0},
        {0, false, true, 1, true, GameUpgraderKind::kDirect, 6, 0},
        {0, true, true, 0, true, GameUpgraderKind::kDirect, 4, 0},
        {0, true, false, 0, true, GameUpgraderKind::kDiff, 4, 1},
        {0, true, false, 1, false, GameUpgraderKind::kDiff, 1, 1},
        {7, false, true, 1, true, GameUpgraderKind::kDirect, 6, 7},
        {7, true, false, 0, true, GameUpgraderKind::kDiff, 4, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << row.type << " allow " << row.allow_diff << " url " << row.has_url
                     << " prompt " << row.from_prompt << " installed " << row.installed);
        // Each row starts from a fresh target, so earlier rows cannot leave allow_diff or a
        // cleared URL behind.
        UpgradePackInfo target = Target();
        target.allow_diff_update = row.allow_diff;
        if (!row.has_url)
            target.download_url.clear();
        mgr_->SetPackInfo(target);
        // A stored version code of 110 stands for an installed game, and -1 for none. Between
        // them, these rows show the method code differing for the same type and prompt flag.
        stores_->Edit([&](um::FakeStoreValues& values) { values.game_ver_code = row.installed ? 110 : -1; });
        probe_type_ = row.type;
        ASSERT_TRUE(mgr_->Start(row.from_prompt));
        // The upgrader is made on the worker, so every check below must follow a drain.
        ASSERT_TRUE(DrainWorker());
        ASSERT_FALSE(made_kinds().empty());
        EXPECT_EQ(made_kinds().back(), row.kind);
        ASSERT_NE(made(), nullptr);
        EXPECT_EQ(made()->method(), row.code);
        // The factory's only call on the new upgrader is StartWith. Nothing else has been invoked
        // on it yet.
        EXPECT_EQ(made()->names(), std::vector<std::string>{"StartWith"});
        EXPECT_EQ(mgr_->update_type(), row.type_after);
        // The manager keeps the upgrader it made, which later bus steps rely on.
        EXPECT_EQ(mgr_->upgrader(), made());
    }
}

TEST_F(GameUpgradeMgrTest, ContinuationsPassTheirCodesAndFailWithoutUpgrader) {
    UpgradePackInfo target = Target();
    target.allow_diff_update = true;
    mgr_->SetPackInfo(target);
    // A probe type of 1 would normally choose the diff upgrader. The forced path below ignores it.
    probe_type_ = 1;

    ASSERT_TRUE(mgr_->ForceUpgradeGame());
    ASSERT_TRUE(DrainWorker());
    EXPECT_EQ(made_kinds().back(),
              GameUpgraderKind::kDirect);  // forced: full package whatever the probe said
    EXPECT_EQ(made()->method(), 4);

    UpgradePackInfo saved = Target();
    saved.version_code = 130;
    saved.allow_diff_update = true;
    // Recover reads this saved process record, not the current pack info. The kind follows the
    // saved type, the code 7 passes through, and the saved version 130 replaces the manager's pack
    // info.
    CUpgradeProcessMgr::GetInstance().Begin(saved, 7, 2, "GameUpgradeStart");
    ASSERT_TRUE(mgr_->Recover());
    ASSERT_TRUE(DrainWorker());
    EXPECT_EQ(made_kinds().back(), GameUpgraderKind::kPatch);  // the saved type
    EXPECT_EQ(made()->method(), 7);
    EXPECT_EQ(mgr_->pack_info().version_code, 130);

    ASSERT_TRUE(mgr_->RepairGame(9));
    ASSERT_TRUE(DrainWorker());
    EXPECT_EQ(made_kinds().back(), GameUpgraderKind::kRepair);
    EXPECT_EQ(made()->method(), 9);
    // Only the forced upgrade asks the probe for a full package. Recover and RepairGame pass
    // false.
    EXPECT_EQ(probe_full_, (std::vector<bool>{true, false, false}));
    // Each entry point publishes its check message before the probe runs. The repair path
    // publishes RepairCheck instead of UpgradeCheck.
    EXPECT_EQ(Published(), (std::vector<std::string>{"UpgradeCheck", "UpgradeCheck", "RepairCheck"}));
    EXPECT_EQ(Options().launcher_state.load(), GAMELAUNCHER::CHECK_FILE_RESOURCES);

    // Without an upgrader: logged, the state before the check comes back, the idle flag is set.
    timber::ScopedMemoryTree logs;
    // The fixture stops creating upgraders, so the next factory call fails and the manager must
    // undo the check's state changes.
    make_upgraders_ = false;
    Options().SetLauncherState(GAMELAUNCHER::GAME_CHECK_UPDATE);
    Options().idle = true;
    ASSERT_TRUE(mgr_->ForceUpgradeGame());
    ASSERT_TRUE(DrainWorker());
    EXPECT_TRUE(logs->contains("game upgrader create failed."));
    EXPECT_EQ(mgr_->upgrader(), nullptr);
    EXPECT_EQ(Options().launcher_state.load(), GAMELAUNCHER::GAME_CHECK_UPDATE);
    EXPECT_TRUE(Options().idle.load());
}

TEST_F(GameUpgradeMgrTest, ChecksMessagesSetStateAndProgress) {
    Options().idle = true;
    // An UpgradeCheck clears the idle flag, moves the launcher into the policy-checking state, and
    // shows 0% for that state.
    host_->bus().Broadcast(um::kUpgradeMessageId, "UpgradeCheck", nullptr);
    EXPECT_FALSE(Options().idle.load());
    EXPECT_EQ(Options().launcher_state.load(), GAMELAUNCHER::GAME_CHECKING_POLICY);
    EXPECT_EQ(progress().back(), std::make_pair(std::wstring(L"GAME_CHECKING_POLICY: 0%"), 0));
    // A progress payload of 7 is shown as the current state's label with "7%" and the value 7.
    host_->bus().Broadcast(um::kUpgradeMessageId, "GameUpgradeProgress", GAMELAUNCHER::MakePayload(7));
    EXPECT_EQ(progress().back(), std::make_pair(std::wstring(L"GAME_CHECKING_POLICY: 7%"), 7));
    const std::size_t shown = progress().size();
    host_->bus().Broadcast(um::kUpgradeMessageId, "GameUpgradeProgress", GAMELAUNCHER::MakePayload(7));
    EXPECT_EQ(progress().size(), shown);  // nothing changed: not shown again
    host_->bus().Broadcast(um::kUpgradeMessageId, "RepairCheck", nullptr);
    EXPECT_EQ(Options().launcher_state.load(), GAMELAUNCHER::CHECK_FILE_RESOURCES);
    // A step without an upgrader is dropped.
    host_->bus().Broadcast(um::kUpgradeMessageId, "GameUpgradeDownload", nullptr);
    EXPECT_EQ(Options().launcher_state.load(), GAMELAUNCHER::CHECK_FILE_RESOURCES);
}

TEST_F(GameUpgradeMgrTest, TargetChecksRefuseBeforeAnythingIsQueued) {
    // The OS is reported as 32-bit while the target needs 64-bit. Start must refuse on the calling
    // thread with one hint box and queue nothing.
    mgr_->SetIs64BitOs([] { return false; });
    UpgradePackInfo target = Target();
    target.system_bit = 64;
    mgr_->SetPackInfo(target);
    EXPECT_FALSE(mgr_->Start(0));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, L"HINT");
    EXPECT_EQ(boxes()[0].text, L"WINDOW_SYSTEM_NOT_SUPPORT");
    // A 32-bit target is still accepted on the same OS.
    EXPECT_TRUE(mgr_->IsSupportGameInstall(32));

    target = Target();
    // An empty version makes both Start and ForceUpgradeGame refuse.
    target.version.clear();
    mgr_->SetPackInfo(target);
    EXPECT_FALSE(mgr_->Start(0));
    EXPECT_FALSE(mgr_->ForceUpgradeGame());
    EXPECT_EQ(boxes().size(), 1u);  // back door off: no box
    // Once the endpoint flag is on, a failed version check shows a prompt with its error code.
    endpoints_->Edit([](um::FakeEndpointValues& values) { values.game_on = true; });
    target = Target();
    // A version code of 0 is enough to make the target invalid.
    target.version_code = 0;
    EXPECT_FALSE(mgr_->CheckGameVersionValid(target));
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].title, L"UPDATE_PROMPT");
    EXPECT_EQ(boxes()[1].text, L"GAME_CHECK_FAILED ( 2002001_10031 b=1 )");

    // No manifest read yet: the repair refuses and changes nothing.
    EXPECT_FALSE(mgr_->RepairGame());
    EXPECT_TRUE(host_->published().empty());
    EXPECT_TRUE(made_kinds().empty());
}

TEST_F(GameUpgradeMgrTest, LeftWorkFolderIsDeletedOnlyThroughTheSandboxRule) {
    const std::filesystem::path game = temp_.Sub("games/Title/game");
    std::filesystem::create_directories(game);
    stores_->Edit([&](um::FakeStoreValues& values) { values.game_path = game.wstring(); });
    // The sandbox must be initialised after the game path is set, so that GetDstDir resolves under
    // that path.
    um::CUpgradeSandbox::Init();
    const std::filesystem::path inside = PULIB::WideToUtf8(um::CUpgradeSandbox::GetDstDir());
    const std::filesystem::path user = temp_.Sub("games/Title/my_saves");
    std::filesystem::create_directories(inside);
    std::filesystem::create_directories(user);
    mgr_->SetPackInfo(Target());

    // The user folder is tried first and the sandbox folder second. Each pass leaves a saved
    // process in the download stage pointing at that folder.
    for (const std::filesystem::path& folder : {user, inside}) {
        CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
        process.Begin(Target(), 1, 0, "GameUpgradeStart");
        process.SetStage("GameUpgradeDownload");
        process.SetTempDirectory(folder.string());
        ASSERT_TRUE(mgr_->Start(0));
        ASSERT_TRUE(DrainWorker());
        // Start clears the saved process whether or not the folder was deleted.
        EXPECT_FALSE(process.CheckValid()) << folder;
    }
    // A folder outside the sandbox destination survives. Only the sandbox folder is removed.
    EXPECT_TRUE(std::filesystem::exists(user));
    EXPECT_FALSE(std::filesystem::exists(inside));
}

TEST_F(GameUpgradeMgrTest, StopRunsWhatWasQueuedDropsLaterWorkAndEndsWaits) {
    timber::ScopedMemoryTree logs;
    std::vector<std::string> ran;  // written on the worker only until Stop returns
    // A throwing task is logged, and the tasks queued after it still run.
    ASSERT_TRUE(mgr_->PostTask([] { throw std::runtime_error("task broke"); }));
    ASSERT_TRUE(mgr_->PostTask([&] {
        // Blocks until Stop has begun, then queues a step that must never run.
        EXPECT_TRUE(mgr_->WaitFor([&] { return mgr_->IsStopping(); }, 10s));
        ran.push_back("first");
        // Once stopping has begun, PostTask refuses new work.
        EXPECT_FALSE(mgr_->PostTask([&] { ran.push_back("late"); }));
    }));
    ASSERT_TRUE(mgr_->PostTask([&] { ran.push_back("second"); }));
    // A check that waits for a flag nobody sets ends at once on Stop.
    std::promise<bool> wait_result;
    // This probe replaces the fixture's. It waits 120s for a flag that is never set, so only Stop
    // can end the wait early.
    mgr_->SetProbe([&](um::CGameUpgradeMgr& mgr, std::function<void()> next, bool) {
        wait_result.set_value(mgr.WaitFor([] { return false; }, 120s));
        next();
    });
    mgr_->SetPackInfo(Target());
    // The check is queued behind the blocked task, so it is still pending when Stop begins.
    ASSERT_TRUE(mgr_->Start(0));

    // Stop runs the tasks already queued, ends waits with false, and returns only after the worker
    // is done. That is why ran can be read safely here.
    mgr_->Stop();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(logs->contains("task broke"));
    std::future<bool> waited = wait_result.get_future();
    ASSERT_EQ(waited.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    EXPECT_TRUE(made_kinds().empty());  // no upgrade starts while stopping

    // Start after Stop: true, and nothing happens.
    const std::size_t published = host_->published().size();
    // Start still returns true after Stop, but it publishes nothing and queues nothing.
    EXPECT_TRUE(mgr_->Start(0));
    EXPECT_EQ(host_->published().size(), published);
    EXPECT_FALSE(mgr_->PostTask([] {}));
}

}  // namespace
}  // namespace upgraders_test
