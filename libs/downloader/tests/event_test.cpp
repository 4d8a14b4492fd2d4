#include "downloader/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace DOWNLOADER {
namespace {

TEST(EventTest, ManualResetSemantics) {
    Event event;
    EXPECT_FALSE(event.isSetted());
    EXPECT_FALSE(event.wait(0));  // answers at once
    EXPECT_FALSE(event.wait(-5));
    event.set();
    EXPECT_TRUE(event.isSetted());
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(60000));  // already set: no waiting
    EXPECT_TRUE(event.isSetted());   // a wait does not consume it
    event.unset();
    EXPECT_FALSE(event.isSetted());
    EXPECT_TRUE(Event(true).isSetted());
}

TEST(EventTest, SetFromAnotherThreadEndsEveryPendingWait) {
    Event event;
    bool first = false;
    bool second = false;
    // The time-outs are far beyond the test's time-out: only the set can end these waits.
    std::thread a([&] { first = event.wait(3600 * 1000); });
    std::thread b([&] { second = event.wait(3600 * 1000); });
    event.set();
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

}  // namespace
}  // namespace DOWNLOADER
