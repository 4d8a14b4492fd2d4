/*
 * Tests the typed key-value pool, the type-erasing Any it relies on, and the nston process-wide
 * singleton holder. The pool maps a string key to a shared object made by create<T>, and typed
 * reads answer only when both the key and the stored type match. The singleton test races threads
 * on first use, then shows that destroy lets the next instance() build afresh. The last test puts
 * a thread pool into the process-wide KVPool under a key and erases it, leaving that shared pool
 * as it found it.
 */
#include "n11/kv_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "n11/any.h"
#include "n11/nston.h"
#include "tqn/utils/thread_pool.h"

namespace kvtest {

struct Engine {
    explicit Engine(int power) : power(power) {}
    int power;
};
struct Wheel {};

}  // namespace kvtest

namespace {

TEST(KVPool, TypedAccessAnswersOnlyForTheStoredType) {
    n11::KVPool pool;
    testing::internal::CaptureStdout();
    // create passes the extra argument on to the Engine constructor, stores the object and returns
    // the shared pointer it keeps.
    auto engine = pool.create<kvtest::Engine>("engine", 90);
    EXPECT_TRUE(pool.contains<kvtest::Engine>("engine"));
    EXPECT_EQ(pool.get<kvtest::Engine>("engine"), engine);
    // Right key, other type; missing key: no entry, no message, no exception.
    EXPECT_FALSE(pool.contains<kvtest::Wheel>("engine"));
    EXPECT_EQ(pool.get<kvtest::Wheel>("engine"), nullptr);
    EXPECT_FALSE(pool.contains<kvtest::Engine>("missing"));
    EXPECT_EQ(pool.get<kvtest::Engine>("missing"), nullptr);
    // Capturing stdout shows that mismatched and missing lookups print nothing, unlike the failed
    // Any cast tested below.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Replacing keeps the old object alive for its holders.
    auto stronger = pool.create<kvtest::Engine>("engine", 120);
    // create under an existing key replaces the entry, while the first pointer still owns its own
    // object with power 90.
    EXPECT_EQ(engine->power, 90);
    EXPECT_EQ(pool.get<kvtest::Engine>("engine"), stronger);

    // Erasing an absent key leaves every other entry in place.
    pool.erase("missing");
    EXPECT_TRUE(pool.contains<kvtest::Engine>("engine"));
    pool.erase("engine");
    EXPECT_FALSE(pool.contains<kvtest::Engine>("engine"));
    // After erase the pool holds no reference, so the test's pointer is the only owner left.
    EXPECT_EQ(stronger.use_count(), 1);
}

TEST(KVPool, FailedCastIsPrintedAndThrown) {
    n11::Any value(std::make_shared<kvtest::Engine>(1));
    n11::Any copy = value;
    testing::internal::CaptureStdout();
    // A cast to the wrong type prints both type names to stdout, then throws std::bad_cast; the
    // copy made before keeps its value.
    EXPECT_THROW(value.cast<std::shared_ptr<kvtest::Wheel>>(), std::bad_cast);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can not cast std::shared_ptr<kvtest::Wheel> to std::shared_ptr<kvtest::Engine>\n");
    EXPECT_EQ(copy.cast<std::shared_ptr<kvtest::Engine>>()->power, 1);

    // Copies hold their own value.
    n11::Any text(std::string("first"));
    n11::Any other = text;
    // cast<T> returns a reference that can be assigned through, and the change stays in that copy.
    other.cast<std::string>() = "second";
    EXPECT_EQ(text.cast<std::string>(), "first");
}

// Counts constructions, to show that racing first calls make exactly one instance.
struct Counted {
    // One inline static atomic counter is shared by all threads, so concurrent constructions are
    // counted without a data race.
    static inline std::atomic<int> made{0};
    Counted() { ++made; }
};

TEST(KVPool, SingletonFirstUseFromManyThreadsMakesOneInstance) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::shared_ptr<Counted>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread counts itself ready and spins until all have started, so the calls to
        // instance() begin as close together as possible.
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            seen[i] = n11::nston::Object<Counted>::instance();
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Counted::made, 1);
    for (const auto& p : seen)
        EXPECT_EQ(p, seen[0]);

    // destroy drops only the holder's reference; the next use makes a new instance.
    n11::nston::Object<Counted> holder;
    // A default-constructed holder refers to the instance already made.
    EXPECT_EQ(holder.get(), seen[0].get());
    holder.destroy();
    EXPECT_EQ(holder.get(), nullptr);
    // Once destroy has dropped the shared reference, instance() constructs again and the count
    // reaches 2. The seen vector still keeps the first instance alive, so the two differ.
    EXPECT_NE(n11::nston::Object<Counted>::instance(), seen[0]);
    EXPECT_EQ(Counted::made, 2);
}

TEST(KVPool, ProcessPoolSharesAWorkerPoolUnderItsKey) {
    auto pool = n11::nston::Object<n11::KVPool>::instance();
    // ASSERT stops the test if an earlier user left a thread pool under this key in the
    // process-wide pool.
    ASSERT_FALSE(pool->contains<tqn::utils::ThreadPool>("ThreadPool"));
    auto workers = pool->create<tqn::utils::ThreadPool>("ThreadPool", 4);
    EXPECT_EQ(n11::nston::Object<n11::KVPool>::instance()->get<tqn::utils::ThreadPool>("ThreadPool"),
              workers);
    // enqueue returns a future, and get waits for a worker to run the task.
    EXPECT_EQ(workers->enqueue([] { return 3; }).get(), 3);
    pool->erase("ThreadPool");
    // erase releases the pool's reference, leaving the test's pointer as the last owner of the
    // workers.
    EXPECT_EQ(workers.use_count(), 1);
}

}  // namespace
