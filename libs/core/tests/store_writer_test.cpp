// The stores' writer against files in a temp folder: coalescing while a write runs, the order of writes and
// removals, failures, and the writes still waiting at destruction.

#include "tqn/store_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pulib/atomic_file.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the writer's thread just before it renames, so the test can hand over more meanwhile. The hook
// is process-wide, hence the globals.
struct RenameGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    int waiting = 0;
    std::vector<std::thread::id> threads;  // of every rename
};
RenameGate g_gate;

void HoldAtGate(const char*) {
    std::unique_lock lock(g_gate.mutex);
    g_gate.threads.push_back(std::this_thread::get_id());
    ++g_gate.waiting;
    g_gate.changed.notify_all();
    g_gate.changed.wait(lock, [] { return !g_gate.closed; });
    --g_gate.waiting;
}

class StoreWriterTest : public ::testing::Test {
protected:
    StoreWriterTest() {
        std::lock_guard lock(g_gate.mutex);
        g_gate.closed = false;
        g_gate.threads.clear();
        PULIB::SetAtomicWriteHookForTesting(&HoldAtGate);
    }
    ~StoreWriterTest() override {
        Open();
        PULIB::SetAtomicWriteHookForTesting(nullptr);
    }

    static void Close() {
        std::lock_guard lock(g_gate.mutex);
        g_gate.closed = true;
    }
    static void Open() {
        {
            std::lock_guard lock(g_gate.mutex);
            g_gate.closed = false;
        }
        g_gate.changed.notify_all();
    }
    static bool WaitForHeldWrite() {
        std::unique_lock lock(g_gate.mutex);
        return g_gate.changed.wait_for(lock, 10s, [] { return g_gate.waiting > 0; });
    }
    static std::vector<std::thread::id> Renames() {
        std::lock_guard lock(g_gate.mutex);
        return g_gate.threads;
    }

    std::string Read(const std::string& path) const { return testkit::ReadFile(fs::path(path)); }

    testkit::TempDir temp_;
    const std::string a_ = temp_.Sub("a.dat");
    const std::string b_ = temp_.Sub("b.dat");
};

TEST_F(StoreWriterTest, SnapshotsHandedOverDuringAWriteCoalesceIntoTheNewest) {
    tqn::StoreWriter writer;
    Close();
    auto first = writer.Schedule(a_, "1");
    ASSERT_TRUE(WaitForHeldWrite());  // "1" is being written
    std::vector<std::shared_future<int>> later;
    for (const char* text : {"2", "3", "4"})
        later.push_back(writer.Schedule(a_, text));
    Open();
    EXPECT_EQ(first.get(), 0);
    for (const auto& saved : later)
        EXPECT_EQ(saved.get(), 0);
    EXPECT_EQ(Read(a_), "4");
    const auto renames = Renames();
    EXPECT_EQ(renames.size(), 2u) << "1, then 4 in place of 2, 3 and 4";
    for (const auto& id : renames)
        EXPECT_EQ(id, writer.thread_id());
    EXPECT_NE(writer.thread_id(), std::this_thread::get_id());
}

TEST_F(StoreWriterTest, WritesAndRemovalsKeepTheirOrderAcrossFiles) {
    tqn::StoreWriter writer;
    Close();
    writer.Schedule(b_, "held");
    ASSERT_TRUE(WaitForHeldWrite());
    writer.Schedule(a_, "old");
    writer.ScheduleRemove(a_);               // replaces the waiting write of a
    writer.Schedule(b_, "b");                // another file between: nothing merges across it
    auto last = writer.Schedule(a_, "new");  // after the removal
    Open();
    EXPECT_EQ(last.get(), 0);
    EXPECT_EQ(Read(a_), "new");
    EXPECT_EQ(Read(b_), "b");
    EXPECT_EQ(writer.ScheduleRemove(a_).get(), 0);
    EXPECT_FALSE(fs::exists(a_));
    EXPECT_EQ(writer.ScheduleRemove(a_).get(), 0) << "a missing file is no error";
}

// A hand-over that names another writer's save runs only once that save has ended: the record's removal
// waits on its writer's thread (never the caller's) for the settings it depends on, and a later hand-over of
// the same writer waits behind it.
TEST_F(StoreWriterTest, AHandOverNamingAnotherWritersSaveRunsOnlyOnceThatSaveEnded) {
    tqn::StoreWriter settings;
    tqn::StoreWriter record;
    ASSERT_EQ(record.Schedule(b_, "record").get(), 0);
    Close();
    const std::shared_future<int> version = settings.Schedule(a_, "version");
    ASSERT_TRUE(WaitForHeldWrite());
    // What the record's writer sees when it asks for the save it depends on.
    bool asked = false;
    bool record_there = false;
    const std::shared_future<int> after = std::async(std::launch::deferred, [&] {
                                              asked = true;
                                              record_there = fs::exists(b_);
                                              return version.get();
                                          }).share();
    const std::shared_future<int> removed = record.ScheduleRemove(b_, after);
    EXPECT_EQ(removed.wait_for(0s), std::future_status::timeout);
    Open();
    EXPECT_EQ(removed.get(), 0);
    EXPECT_EQ(record.WaitIdle(), 0);
    EXPECT_TRUE(asked) << "the removal did not wait for the save it depends on";
    EXPECT_TRUE(record_there);
    EXPECT_EQ(Read(a_), "version");
    EXPECT_FALSE(fs::exists(b_));
}

// A hand-over that needs the other save to succeed is dropped when that save failed, and only it: the file
// keeps what it held, the sink hears why, and a write of the same file waiting before it (never merged with
// it) and one after it still happen. When the other save succeeded it runs as any other.
TEST_F(StoreWriterTest, AHandOverThatNeedsTheOtherSaveIsDroppedWhenThatSaveFailed) {
    for (const int saved : {0, 112}) {
        SCOPED_TRACE(saved);
        std::vector<std::string> sunk;
        std::mutex sunk_mutex;
        tqn::StoreWriter writer([&](const std::string& path, bool removal, int error) {
            std::lock_guard lock(sunk_mutex);
            sunk.push_back(path + (removal ? " removal " : " write ") + std::to_string(error));
        });
        ASSERT_EQ(writer.Schedule(b_, "record").get(), 0);
        std::promise<int> other;
        Close();
        writer.Schedule(a_, "held");
        ASSERT_TRUE(WaitForHeldWrite());
        const std::shared_future<int> note = writer.Schedule(b_, "note");  // waits behind "held"
        const std::shared_future<int> removed = writer.ScheduleRemove(b_, other.get_future().share(), true);
        const std::shared_future<int> later = writer.Schedule(a_, "later");
        Open();
        other.set_value(saved);
        EXPECT_EQ(note.get(), 0);
        EXPECT_EQ(later.get(), 0);
        EXPECT_EQ(Read(a_), "later");
        std::lock_guard lock(sunk_mutex);
        if (saved == 0) {
            EXPECT_EQ(removed.get(), 0);
            EXPECT_FALSE(fs::exists(b_));
            EXPECT_TRUE(sunk.empty());
        } else {
            EXPECT_EQ(removed.get(), tqn::StoreWriter::kDependencyFailed);
            EXPECT_EQ(Read(b_), "note");
            EXPECT_EQ(sunk, (std::vector<std::string>{b_ + " removal " +
                                                      std::to_string(tqn::StoreWriter::kDependencyFailed)}));
        }
        fs::remove(b_);
    }
}

TEST_F(StoreWriterTest, FailureReachesTheWaiterAndTheSinkWithNoLockHeld) {
    std::vector<std::string> failed;
    std::mutex failed_mutex;
    tqn::StoreWriter* self = nullptr;
    tqn::StoreWriter writer([&](const std::string& path, bool removal, int error) {
        // Handing over from the sink would deadlock were the writer's lock held here.
        self->Schedule(a_, "after the failure");
        std::lock_guard lock(failed_mutex);
        failed.push_back(path + (removal ? " removal " : " write ") + std::to_string(error));
    });
    self = &writer;
    const std::string nowhere = temp_.Sub("missing/folder/c.dat");
    const int outcome = writer.Schedule(nowhere, "x").get();
    EXPECT_EQ(outcome, 3) << "the path is not found: ERROR_PATH_NOT_FOUND";
    fs::create_directory(temp_.Sub("folder"));
    EXPECT_NE(writer.ScheduleRemove(temp_.Sub("folder")).get(), 0);
    EXPECT_EQ(writer.WaitIdle(), 0);
    EXPECT_EQ(Read(a_), "after the failure");
    std::lock_guard lock(failed_mutex);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0], nowhere + " write 3");
    EXPECT_EQ(failed[1].rfind(temp_.Sub("folder") + " removal ", 0), 0u) << failed[1];
}

TEST_F(StoreWriterTest, DestructionWritesWhatWasHandedOverBeforeIt) {
    {
        tqn::StoreWriter writer;
        Close();
        writer.Schedule(a_, "1");
        ASSERT_TRUE(WaitForHeldWrite());
        writer.Schedule(a_, "2");
        writer.Schedule(b_, "b");
        Open();
    }
    EXPECT_EQ(Read(a_), "2");
    EXPECT_EQ(Read(b_), "b");
    for (const auto& entry : fs::directory_iterator(temp_.path()))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace
