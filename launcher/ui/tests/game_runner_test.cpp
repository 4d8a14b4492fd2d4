/*
 * Tests CGameRunner against real processes. A shell stub written into a temporary game folder
 * records its arguments and both pids, then starts a child that lives until a stop file appears.
 * The fixture installs fake upgrade host, stores and endpoints, and hands the runner fixed launch
 * values. It captures the option's running and message-box callbacks under a mutex and reads login
 * results and logout types from the host's tracked events. The tests check launcher state, the
 * idle flag, process lifetimes, monitor watching, and BuildGameParameters' quoting and refusal
 * rules.
 */
#include "ui/game_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/game_start.h"
#include "app/launcher_option.h"
#include "app/process_monitor.h"
#include "pulib/command_line.h"
#include "testkit/wait.h"
#include "ui_test_support.h"

namespace {

using namespace GAMELAUNCHER;
namespace fs = std::filesystem;

// A host whose RunGame really starts the program, as the application's does.
class StartingHost : public um::FakeUpgradeHost {
public:
    StartingHost() : um::FakeUpgradeHost(1) {}
    PULIB::ProcessHandle RunGame(const std::wstring& path, const std::wstring& parameters,
                                 const std::wstring& folder, int* error) override {
        // The fake records the request first; the returned handle is then the one from really
        // starting the program with the same arguments and error out-parameter.
        um::FakeUpgradeHost::RunGame(path, parameters, folder, error);
        return GAMELAUNCHER::runGame(path, parameters, folder, error);
    }
};

// The state letter follows the last ')' and a space, because the command name in parentheses may
// itself hold spaces or ')'. A zombie ('Z') counts as not alive, and so does an unreadable stat
// file.
bool ProcessAlive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto close = line.rfind(')');
    // The bound check guards the index. For example, in "123 (sh) S ..." the ')' is at 7 and the
    // state 'S' is at 9.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool WaitFor(const std::function<bool()>& done) {
    return testkit::WaitUntil(done);
}

class GameRunnerTest : public ui_test::UiTest {
protected:
    void SetUp() override {
        host_ = std::make_shared<StartingHost>();
        stores_ = std::make_shared<um::FakeUpgradeStores>(PULIB::Utf8ToWide(dir_.Sub("program")));
        endpoints_ = std::make_shared<um::FakeUpgradeEndpoints>();
        um::SetUpgradeHost(host_);
        um::SetUpgradeStores(stores_);
        um::SetUpgradeEndpoints(endpoints_);
        // The space in the folder name makes every run go through a path that needs quoting.
        game_dir_ = dir_.Sub("N Game/game");
        fs::create_directories(game_dir_);
        values_.exe_path = PULIB::Utf8ToWide(game_dir_ + "/game.sh");
        values_.game_dir = PULIB::Utf8ToWide(game_dir_);
        values_.env_id = "e1";
        // A version holding a space checks that one value reaches the game as one argument.
        values_.version = "1.2 beta";
        values_.env = "prod";
        // Runs start from the installed state, which every test expects to see again once the game
        // ends or fails to start.
        option().launcher_state.store(GAME_INSTALL_SUCC);
        option().on_game_running = [this](bool running) {
            std::lock_guard lock(mutex_);
            running_calls_.push_back(running);
        };
        option().on_msg_box = [this](const tagMsgBoxInfo& info) {
            std::lock_guard lock(mutex_);
            boxes_.push_back(info);
        };
        // The provider always answers values_, so a test changes what is launched by editing
        // values_ before RunGame.
        runner_ =
            std::make_shared<CGameRunner>(&monitor_, [this](const tagLauncherOption&) { return values_; });
    }
    void TearDown() override {
        // Ends any game a failed test left running, before the monitor is stopped.
        monitor_.TerminateAll();
        monitor_.Stop();
        // A start task holds the host while it ends: one still ending would drop the last reference on the
        // host's own worker, which cannot join itself.
        EXPECT_TRUE(host_->WaitIdle(std::chrono::seconds(10)));
        UiTest::TearDown();
    }

    // The stub game: records its arguments, starts a child from the game folder, waits for it. The child
    // runs until the file "stop" appears.
    void WriteStubGame() {
        // The child runs from a copy of /bin/sh inside the game folder, so its executable lives
        // where the monitor is expected to look.
        fs::copy_file("/bin/sh", game_dir_ + "/child");
        // Inside the child's -c script, $0 is the folder passed after it, so the loop polls
        // <game>/stop. The stub writes its own pid and the child's ($$ $!) and then waits, so the
        // game process lives exactly as long as the child.
        std::ofstream(game_dir_ + "/game.sh")
            << "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "printf '%s\\n' \"$@\" > \"$d/args.txt\"\n"
               "\"$d/child\" -c 'while [ ! -e \"$0/stop\" ]; do sleep 0.02; done' "
               "\"$d\" &\n"
               "echo $$ $! > \"$d/pids.txt\"\n"
               "wait\n";
        // Without execute permission the start would fail for a reason other than the one under
        // test.
        fs::permissions(game_dir_ + "/game.sh", fs::perms::owner_all);
    }
    // Polls until pids.txt holds both numbers; on timeout it records a failure and returns {0, 0}.
    std::pair<int, int> Pids() {
        std::pair<int, int> pids{0, 0};
        EXPECT_TRUE(WaitFor([&] {
            std::ifstream in(game_dir_ + "/pids.txt");
            return static_cast<bool>(in >> pids.first >> pids.second);
        }));
        return pids;
    }
    std::vector<bool> RunningCalls() {
        std::lock_guard lock(mutex_);
        return running_calls_;
    }
    // Gives each logout event as "<action> <type>", using -1 for a missing type. The tests expect
    // type 3 after a natural exit and the shutdown reason after ShutdownGame.
    std::vector<std::string> ExitTypes() {
        std::vector<std::string> seen;
        for (const auto& track : host_->tracks()) {
            if (track.event_name == "launcher_game_logout")
                seen.push_back(track.json.value("action", "") + " " +
                               std::to_string(track.json.value("type", -1)));
        }
        return seen;
    }
    // Gives the result of each login event, -1 when absent; the tests expect 0 after a start and
    // the failure code otherwise.
    std::vector<int> PlayResults() {
        std::vector<int> seen;
        for (const auto& track : host_->tracks()) {
            if (track.event_name == "launcher_game_login")
                seen.push_back(track.json.value("result", -1));
        }
        return seen;
    }

    std::string game_dir_;
    GameLaunchValues values_;
    ProcessMonitor monitor_;
    std::shared_ptr<CGameRunner> runner_;
    std::mutex mutex_;
    std::vector<bool> running_calls_;
    std::vector<tagMsgBoxInfo> boxes_;
};

TEST(GameParameters, ValuesAreQuotedGidOptionalAndLineBreaksRefused) {
    GameLaunchValues values;
    values.env_id = "e1";
    values.version = "1.0.3";
    values.env = "prod";
    std::wstring parameters;
    ASSERT_TRUE(BuildGameParameters(values, &parameters));
    // Each value becomes " --name=value" in a fixed order, and with no gid set no --gid appears.
    EXPECT_EQ(parameters, L" --env_id=e1 --version=1.0.3 --env=prod");

    values.version = "1 --evil";
    values.gid = "g\"7";
    ASSERT_TRUE(BuildGameParameters(values, &parameters));
    // Splitting the result back shows that a value with spaces or a double quote stays one
    // argument, so "1 --evil" cannot add an option.
    EXPECT_EQ(
        PULIB::SplitCommandLine(parameters),
        (std::vector<std::wstring>{L"--env_id=e1", L"--version=1 --evil", L"--env=prod", L"--gid=g\"7"}));

    // The explicit length keeps the embedded NUL in the third string. A newline, a carriage return
    // or a NUL in gid must fail the build and leave the output string unchanged.
    for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        values.gid = bad;
        std::wstring untouched = L"x";
        EXPECT_FALSE(BuildGameParameters(values, &untouched));
        EXPECT_EQ(untouched, L"x");
    }
}

TEST_F(GameRunnerTest, GameRunsHiddenAndTheLauncherReturnsWhenAllItsProcessesEnd) {
    WriteStubGame();
    values_.gid = "g 1";
    // The call answers false here even though the game starts; the start is observed through the
    // pids, the host and the callbacks.
    EXPECT_FALSE(runner_->RunGame());
    const auto [game, child] = Pids();
    ASSERT_TRUE(host_->WaitIdle(std::chrono::seconds(10)));
    EXPECT_EQ(option().launcher_state.load(), GAME_RUNNING);
    EXPECT_FALSE(option().idle.load());
    EXPECT_EQ(RunningCalls(), std::vector<bool>{true});
    EXPECT_EQ(testkit::ReadFile(game_dir_ + "/args.txt"),
              "--env_id=e1\n--version=1.2 beta\n--env=prod\n--gid=g 1\n");
    EXPECT_EQ(PlayResults(), std::vector<int>{0});
    // The child must be watched too, since the launcher returns only when all of the game's
    // processes end.
    ASSERT_TRUE(WaitFor([&] { return monitor_.IsWatched(static_cast<std::uint32_t>(child)); }));

    // Creating stop ends the child's loop, then the stub's wait returns, so both processes end.
    std::ofstream(game_dir_ + "/stop") << "";
    ASSERT_TRUE(WaitFor([&] { return RunningCalls().size() == 2; }));
    EXPECT_EQ(RunningCalls(), (std::vector<bool>{true, false}));
    ASSERT_TRUE(WaitFor([&] { return !ExitTypes().empty(); }));
    EXPECT_EQ(ExitTypes(), std::vector<std::string>{"game_exit 3"});
    // Once the last process is gone the state goes back to GAME_INSTALL_SUCC and idle is set
    // again.
    EXPECT_EQ(option().launcher_state.load(), GAME_INSTALL_SUCC);
    EXPECT_TRUE(option().idle.load());
    EXPECT_FALSE(ProcessAlive(game));
    EXPECT_FALSE(ProcessAlive(child));
}

TEST_F(GameRunnerTest, StopFromTheOptionButtonEndsTheGameAndItsChild) {
    WriteStubGame();
    runner_->RunGame();
    const auto [game, child] = Pids();
    ASSERT_TRUE(WaitFor([&] { return monitor_.IsWatched(static_cast<std::uint32_t>(child)); }));

    runner_->ShutdownGame(2);
    // The logout record is checked right after ShutdownGame with no wait, while the process deaths
    // are polled for.
    EXPECT_EQ(ExitTypes(), std::vector<std::string>{"game_exit 2"});
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(game) && !ProcessAlive(child); }));
    EXPECT_TRUE(option().idle.load());
}

TEST_F(GameRunnerTest, FailedStartsShowTheFailureTextAndNeverLeaveTheLauncherHidden) {
    struct Case {
        const char* name;
        bool write_game;
        std::string gid;
        int code;
    };
    // The first case writes no script at all; the second has a script but a gid the parameters
    // refuse. Each must show one message box carrying its code and never run the script, so
    // args.txt never appears.
    for (const Case& c :
         {Case{"missing program", false, "", 999}, Case{"line break in gid", true, "a\nb", 87}}) {
        SCOPED_TRACE(c.name);
        if (c.write_game && !fs::exists(game_dir_ + "/game.sh"))
            WriteStubGame();
        values_.gid = c.gid;
        boxes_.clear();
        running_calls_.clear();
        runner_->RunGame();
        // Waiting for idle makes sure the failure callbacks have run before the captured vectors
        // are read.
        ASSERT_TRUE(host_->WaitIdle(std::chrono::seconds(10)));
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].style, 1);
        EXPECT_NE(boxes_[0].text.find(L"3003001_" + std::to_wstring(c.code) + L" )"), std::wstring::npos)
            << PULIB::WideToUtf8(boxes_[0].text);
        // The last running callback must be false, so the launcher is shown again after a failed
        // start.
        EXPECT_EQ(RunningCalls().back(), false);
        EXPECT_EQ(PlayResults().back(), c.code);
        EXPECT_EQ(option().launcher_state.load(), GAME_INSTALL_SUCC);
        EXPECT_TRUE(option().idle.load());
        EXPECT_FALSE(fs::exists(game_dir_ + "/args.txt"));
    }
}

}  // namespace
