/*
 * Checks how MessageBus routes ids. Ids that have a registered handler go to that handler through
 * Execute, Post or Broadcast, and a Broadcast of any other id reaches the subscribers in the order
 * they subscribed. Most tests use the CommandBus fixture, which fills the bus through RegisterCmds
 * with the built-in commands. The fixture also sets up a FakeUpgrade controller that records its
 * calls, a FakeXdgOpen that records the addresses handed to xdg-open, and a product config holding
 * both agreement addresses. Recorder and Reentrant are handlers that write into a shared journal
 * or call back into the bus, so a test can see what reached whom, and that reentry or a throw
 * neither deadlocks the bus nor escapes it.
 */
#include "app/message_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_cmds.h"
#include "app_test_support.h"
#include "testkit/fake_xdg_open.h"
#include "timber/memory_tree.h"

namespace {

using namespace GAMELAUNCHER;

// Appends one line per controller call, so a test can compare the exact sequence of calls;
// ShowRepairGameDialogBox always answers true.
class FakeUpgrade : public IUpgradeCommands {
public:
    void CheckForcedUpdateLauncher(int mode) override { Record("launcher " + std::to_string(mode)); }
    void CheckForcedUpdateGame(int mode) override { Record("game " + std::to_string(mode)); }
    bool ShowRepairGameDialogBox() override {
        Record("repair");
        return true;
    }
    std::vector<std::string> calls() const {
        // Returns a copy taken under the lock, so the test can read it while another thread may
        // still be recording.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Records every operation that reaches it into a shared journal.
class Recorder : public IMsgHandler {
public:
    // Holds the journal by reference, so the journal must outlive the recorder; several recorders
    // share one vector, which keeps the order across subscribers visible.
    Recorder(std::string name, std::vector<std::string>& journal)
        : name_(std::move(name)), journal_(journal) {}
    bool Execute(std::shared_ptr<IUpgradeCommands>, const std::string& p1, const std::string&) override {
        journal_.push_back(name_ + " execute " + p1);
        return true;
    }
    bool Process(int id, const std::string& name, MsgPayload payload) override {
        // A payload that is absent or holds no int is written as "-", as the null-payload
        // GameUpgradeStart broadcast shows.
        const int* value = PayloadAs<int>(payload);
        journal_.push_back(name_ + " process " + std::to_string(id) + " " + name + " " +
                           (value ? std::to_string(*value) : "-"));
        return true;
    }

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

class CommandBus : public ::testing::Test {
protected:
    CommandBus() {
        // These are the addresses the built-in agreement commands hand to xdg-open;
        // SetProductConfig("{}") later removes them.
        app_test::SetProductConfig(
            R"({"user_agreement": "https://agree.test/user", "privacy_agreement": "https://agree.test/privacy"})");
        // The controller goes in as a weak reference, which is why the orphan bus below, given an
        // empty one, refuses the update ids.
        EXPECT_TRUE(RegisterCmds(bus_, upgrade_));
    }

    // Declared before bus_, so it is built before the bus and destroyed after it.
    testkit::FakeXdgOpen xdg_open_;
    std::shared_ptr<FakeUpgrade> upgrade_ = std::make_shared<FakeUpgrade>();
    MessageBus bus_;
};

TEST_F(CommandBus, BuiltInIdsThroughEachOperation) {
    struct Case {
        int id;
        bool execute, post, broadcast;
    };
    // Update checks answer Post and Broadcast but refuse Execute; repair and the address commands
    // answer only Execute; CMD_NONE takes Post and Broadcast.
    const Case cases[] = {
        {CMD_CHECK_UPDATE_LAUNCHER, false, true, true},
        {CMD_CHECK_UPDATE_GAME, false, true, true},
        {CMD_REPAIR_GAME, true, false, false},
        {CMD_OPEN_USER_AGREEMENT, true, false, false},
        {CMD_OPEN_PRIVACY_AGREEMENT, true, false, false},
        {CMD_OPEN_URL, true, false, false},
        {CMD_NONE, false, true, true},
    };
    std::vector<std::string> journal;
    const auto subscriber = std::make_shared<Recorder>("s", journal);
    bus_.Subscribe(subscriber);
    for (const Case& c : cases) {
        // Every id gets all three operations with the same arguments, so only the table row
        // decides the outcome; the streamed id names the failing row.
        EXPECT_EQ(bus_.Execute(c.id, upgrade_, "https://h.test/x", ""), c.execute) << c.id;
        EXPECT_EQ(bus_.Post(c.id, MakePayload(2)), c.post) << c.id;
        EXPECT_EQ(bus_.Broadcast(c.id, "UpgradeCheck", MakePayload(3)), c.broadcast) << c.id;
    }
    // Every id in the table has a built-in handler, so even Broadcast stops there and never
    // reaches the subscriber.
    EXPECT_TRUE(journal.empty()) << "a registered id never reaches the subscribers";
    // Traced: the launcher check gets mode 2 from Post and then 3 from Broadcast, the game check
    // gets the same pair, and repair is called once from Execute.
    EXPECT_EQ(upgrade_->calls(),
              (std::vector<std::string>{"launcher 2", "launcher 3", "game 2", "game 3", "repair"}));

    // xdg-open runs asynchronously, so each address is awaited; exactly three newlines in the
    // final log mean exactly these three openings, one line each.
    xdg_open_.WaitForCall("1|https://agree.test/user");
    xdg_open_.WaitForCall("1|https://agree.test/privacy");
    const std::string log = xdg_open_.WaitForCall("1|https://h.test/x");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST_F(CommandBus, HandlersRefuseWhatTheyCannotServe) {
    timber::ScopedMemoryTree logs;
    // Ids 0 and 1 need an int mode; id 3 a controller.
    EXPECT_FALSE(bus_.Post(CMD_CHECK_UPDATE_LAUNCHER, nullptr));
    EXPECT_FALSE(bus_.Post(CMD_CHECK_UPDATE_GAME, MakePayload(std::string("1"))));
    EXPECT_FALSE(bus_.Execute(CMD_REPAIR_GAME, nullptr, "", ""));
    EXPECT_TRUE(upgrade_->calls().empty());
    // A count of 2 matches the two refused Posts, the null payload and the string payload.
    EXPECT_EQ(logs->count("the payload is not an int mode"), 2u);

    // Without a living controller ids 0 and 1 do nothing.
    MessageBus orphan;
    // An empty weak_ptr leaves this bus without a controller, so the update ids refuse even a
    // valid int mode.
    RegisterCmds(orphan, std::weak_ptr<IUpgradeCommands>());
    EXPECT_FALSE(orphan.Post(CMD_CHECK_UPDATE_LAUNCHER, MakePayload(1)));
    EXPECT_FALSE(orphan.Post(CMD_CHECK_UPDATE_GAME, MakePayload(1)));

    // Id 7 opens only http and https addresses; empty agreements open nothing.
    EXPECT_FALSE(bus_.Execute(CMD_OPEN_URL, upgrade_, "", ""));
    EXPECT_FALSE(bus_.Execute(CMD_OPEN_URL, upgrade_, "file:///etc/passwd", ""));
    // The refusal is logged with the whole address.
    EXPECT_TRUE(logs->contains("cannot open the address file:///etc/passwd"));
    // With an empty config the agreement commands have no address, and the address passed to
    // Execute is not used in its place.
    app_test::SetProductConfig("{}");
    EXPECT_FALSE(bus_.Execute(CMD_OPEN_USER_AGREEMENT, upgrade_, "https://h.test/ignored", ""));
    EXPECT_FALSE(bus_.Execute(CMD_OPEN_PRIVACY_AGREEMENT, upgrade_, "", ""));
    EXPECT_TRUE(bus_.Execute(CMD_OPEN_URL, upgrade_, "https://h.test/x", ""));
    const std::string log = xdg_open_.WaitForCall("1|https://h.test/x");
    // The log holds only this line, so none of the refused commands above reached xdg-open.
    EXPECT_EQ(log, "1|https://h.test/x\n");
}

TEST(CommandBusWithoutBrowser, AnAddressNothingOpensIsAWarningInTheLog) {
    // xdg-open ends with 3 on a desktop without a browser: the click shows nothing, so the log must say.
    timber::ScopedMemoryTree logs;
    testkit::FakeXdgOpen xdg_open(3);
    MessageBus bus;
    RegisterCmds(bus, std::weak_ptr<IUpgradeCommands>());
    // Execute answers true once the launch is handed off; the exit status comes later, so a
    // failure shows only in the log.
    EXPECT_TRUE(bus.Execute(CMD_OPEN_URL, nullptr, "https://h.test/news", ""));
    const std::string wanted = "xdg-open could not open https://h.test/news (exit code 3)";
    // The wait is bounded; on a timeout the xdg-open log is printed to show whether it ran at all.
    ASSERT_TRUE(logs->waitFor(wanted, std::chrono::seconds(60))) << xdg_open.Log();
    for (const timber::MemoryRecord& record : logs->records()) {
        if (record.message.find(wanted) != std::string::npos) {
            EXPECT_EQ(record.level, 4) << record.text;
        }
    }
}

TEST_F(CommandBus, FirstRegistrationStaysUntilUnregistered) {
    std::vector<std::string> journal;
    const auto mine = std::make_shared<Recorder>("mine", journal);
    // The built-in CMD_OPEN_URL handler keeps its id, so registering over it is refused.
    EXPECT_FALSE(bus_.RegisterCmd(CMD_OPEN_URL, mine));
    // Recorder would have answered true, so false here shows that the built-in handler, which
    // refuses an empty address, is still the one answering.
    EXPECT_FALSE(bus_.Execute(CMD_OPEN_URL, upgrade_, "", "")) << "the built-in handler answers";
    // A null handler is refused and leaves id 12 free for the registration that follows.
    EXPECT_FALSE(bus_.RegisterCmd(12, nullptr));
    EXPECT_TRUE(bus_.RegisterCmd(12, mine));
    EXPECT_TRUE(bus_.Execute(12, nullptr, "a", ""));
    bus_.UnregisterCmd(12);
    // After UnregisterCmd, id 12 has no handler, so "b" never reaches the journal.
    EXPECT_FALSE(bus_.Execute(12, nullptr, "b", ""));
    EXPECT_EQ(journal, std::vector<std::string>{"mine execute a"});
}

TEST(MessageBus, BroadcastReachesLivingSubscribersInOrder) {
    MessageBus bus;
    std::vector<std::string> journal;
    const auto a = std::make_shared<Recorder>("a", journal);
    auto b = std::make_shared<Recorder>("b", journal);
    const auto c = std::make_shared<Recorder>("c", journal);
    bus.Subscribe(a);
    bus.Subscribe(b);
    bus.Subscribe(c);
    // A null subscriber is ignored.
    bus.Subscribe(nullptr);
    // Dropping the only strong reference to b keeps it out of the journal, so the bus does not
    // keep subscribers alive.
    b.reset();
    // Id 4 has no registered handler on this bare bus; Broadcast answers false even though both
    // living subscribers return true.
    EXPECT_FALSE(bus.Broadcast(4, "GameUpgradeProgress", MakePayload(7)));
    EXPECT_FALSE(bus.Broadcast(4, "GameUpgradeStart", nullptr));
    EXPECT_FALSE(bus.Post(4, MakePayload(1))) << "Post never reaches subscribers";
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "a process 4 GameUpgradeProgress 7", "c process 4 GameUpgradeProgress 7",
                           "a process 4 GameUpgradeStart -", "c process 4 GameUpgradeStart -"}));
}

// A handler that uses the bus, one that subscribes while a message goes round, and one that throws.
class Reentrant : public IMsgHandler {
public:
    explicit Reentrant(MessageBus& bus) : bus_(bus) {}
    // Calls back into the bus while it dispatches id 20; posted being true shows that this nested
    // Post of CMD_NONE was answered.
    bool Handle(int, MsgPayload) override { return bus_.Post(CMD_NONE, nullptr); }
    bool Process(int id, const std::string& name, MsgPayload) override {
        ++processed;
        if (name == "outer") {
            // Subscribes a new handler in the middle of the outer round and then starts a nested
            // round; the counts in the test show that only the nested round reaches it.
            bus_.Subscribe(late);
            bus_.Broadcast(id, "inner", nullptr);
        }
        return true;
    }
    bool Execute(std::shared_ptr<IUpgradeCommands>, const std::string&, const std::string&) override {
        // The bus catches this, logs it with the id and the message, and its Execute returns
        // false.
        throw std::runtime_error("boom");
    }
    MessageBus& bus_;
    std::shared_ptr<Reentrant> late;
    int processed = 0;
};

TEST(MessageBus, HandlersMayUseTheBusAndExceptionsStayInside) {
    MessageBus bus;
    RegisterCmds(bus, std::weak_ptr<IUpgradeCommands>());
    const auto handler = std::make_shared<Reentrant>(bus);
    handler->late = std::make_shared<Reentrant>(bus);
    ASSERT_TRUE(bus.RegisterCmd(20, handler));
    bus.Subscribe(handler);
    timber::ScopedMemoryTree logs;

    // Runs on another thread so that the bounded wait below can report a deadlock.
    auto done = std::async(std::launch::async, [&] {
        const bool posted = bus.Post(20, nullptr);
        bus.Broadcast(4, "outer", nullptr);
        const bool executed = bus.Execute(20, nullptr, "", "");
        // True only if the nested Post succeeded and the throwing Execute came back as false.
        return posted && !executed;
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the bus deadlocked";
    EXPECT_TRUE(done.get());
    // "outer" then "inner" on the first subscriber; "inner" reached the late one, "outer" did not.
    EXPECT_EQ(handler->processed, 2);
    EXPECT_EQ(handler->late->processed, 1);
    EXPECT_TRUE(logs->contains("message handler Execute for id 20 failed: boom"));
}

}  // namespace
