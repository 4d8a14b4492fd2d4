// The index keeper: batches, the cap on unrecorded bytes, and durable saves that never hold up the writer.

#include "index_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

namespace DOWNLOADER {
namespace {

TEST(IndexKeeperTest, TheWriterNeverRunsMoreThanTheCapAheadOfTheLastSave) {
    constexpr uint64_t kChunk = 256 * 1024;
    constexpr uint64_t kBatch = 1 << 20;
    constexpr uint64_t kCap = 3 << 20;
    std::atomic<uint64_t> returned{0};  // bytes whose Written call has returned
    std::atomic<uint64_t> recorded{0};  // what the last completed save had seen when it began
    std::atomic<int> saves{0};
    IndexKeeper::Work work;
    work.save = [&] {
        const uint64_t seen = returned;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow disk: the cap has to hold
        recorded = seen;
        ++saves;
    };
    work.durable_save = [] {};
    IndexKeeper keeper(kBatch, kCap, std::move(work));
    for (int i = 0; i < 80; ++i) {
        keeper.Written(kChunk);
        returned += kChunk;
        // What a save began with counts bytes whose Written returned before; the call that just returned
        // may have gone past the cap by its own size.
        ASSERT_LE(returned - recorded, kCap + 2 * kChunk) << "after chunk " << i;
    }
    keeper.Stop();
    EXPECT_GE(saves, 1);
    keeper.Written(100 << 20);  // after Stop nothing waits
}

TEST(IndexKeeperTest, ADurableSaveRunsBesideTheWriterAndIsWaitedForByTicket) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> durable{0};
    std::atomic<int> saves{0};
    IndexKeeper::Work work;
    work.save = [&] { ++saves; };
    work.durable_save = [&] {
        if (durable++ == 0) {
            entered.set_value();
            released.wait();  // the disk takes its time with the first one
        }
    };
    IndexKeeper keeper(1024, 4096, std::move(work));
    const uint64_t first = keeper.RequestDurableSave();
    entered.get_future().wait();
    // The writer goes on while the durable save waits for the disk: far past the cap, since the keeper's
    // own saves keep up.
    for (int i = 0; i < 64; ++i) {
        keeper.Written(1024);
    }
    const uint64_t second = keeper.RequestDurableSave();
    EXPECT_GT(second, first);
    release.set_value();
    keeper.WaitDurableSave(second);
    EXPECT_EQ(durable, 2);  // the one asked for while the first ran came after it
    EXPECT_GE(saves, 1);
}

TEST(IndexKeeperTest, TheWritebackRunsBesideTheWriterAndNeverHoldsItUp) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> writebacks{0};
    std::atomic<int> saves{0};
    const std::thread::id writer = std::this_thread::get_id();
    std::atomic<bool> on_writer{false};
    IndexKeeper::Work work;
    work.save = [&] { ++saves; };
    work.durable_save = [] {};
    work.writeback = [&] {
        on_writer = on_writer || std::this_thread::get_id() == writer;
        if (writebacks++ == 0) {
            entered.set_value();
            released.wait();  // the disk's queue is full: starting its writeback waits
        }
    };
    work.batches_per_writeback = 2;
    IndexKeeper keeper(1024, 4096, std::move(work));
    // Batches that come while a save runs are merged into one: write until the writeback has begun.
    std::future<void> begun = entered.get_future();
    for (int i = 0; i < 100000 && begun.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
         ++i) {
        keeper.Written(1024);
    }
    ASSERT_EQ(begun.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The writer goes on far past the cap while the writeback waits: the keeper's saves keep up.
    for (int i = 0; i < 64; ++i) {
        keeper.Written(1024);
    }
    const int saves_meanwhile = saves;
    EXPECT_GE(saves_meanwhile, 1);
    release.set_value();
    keeper.Stop();
    EXPECT_GE(writebacks, 1);
    EXPECT_FALSE(on_writer);
}

}  // namespace
}  // namespace DOWNLOADER
