#pragma once
// timber::MemoryTree: a tree that keeps every record in memory, for tests.
//
//   timber::ScopedMemoryTree logs;                 // planted now, uprooted at scope exit
//   CodeUnderTest();
//   EXPECT_TRUE(logs->contains("download failed"));
//   EXPECT_EQ(logs->records().back().level, timber::Error);
//   ASSERT_TRUE(logs->waitFor("worker done", std::chrono::seconds(10)));   // lines from other threads
//
// Wide lines are stored converted to UTF-8. All accessors may be called from any thread while records
// arrive; they return copies.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "timber/tree.h"

namespace timber {

struct MemoryRecord {
    int level = 0;
    std::string tag;
    std::string file;
    std::string function;
    std::string line;
    std::string message;  // the formatted message alone (UTF-8)
    std::string text;     // the full line: prefix and message (UTF-8)
    bool wide = false;    // logged through a wide format
};

class MemoryTree : public Tree {
public:
    bool isLoggable(const std::string& tag, int level) override;
    bool log(int level, const std::string& tag, const std::wstring& text) override;
    bool log(int level, const std::string& tag, const std::string& text) override;
    std::wstring formatMessage(const std::wstring& message, const std::shared_ptr<Leaf>& leaf) override;
    std::string formatMessage(const std::string& message, const std::shared_ptr<Leaf>& leaf) override;

    std::vector<MemoryRecord> records() const;
    std::vector<std::string> lines() const;     // full lines
    std::vector<std::string> messages() const;  // messages alone
    // Whether any message contains fragment; how many do.
    bool contains(std::string_view fragment) const;
    std::size_t count(std::string_view fragment) const;
    // Waits until some message contains fragment; false after the time-out.
    bool waitFor(std::string_view fragment, std::chrono::milliseconds timeout) const;
    void clear();

private:
    void add(int level, const std::string& tag, std::string text, bool wide);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<MemoryRecord> records_;
    // Between formatMessage and log of the same record (both run under the forest mutex).
    std::shared_ptr<Leaf> pending_leaf_;
    std::string pending_message_;
};

// Plants a MemoryTree under name for the life of the scope.
class ScopedMemoryTree {
public:
    explicit ScopedMemoryTree(std::string name = "memory-tree");
    ~ScopedMemoryTree();
    ScopedMemoryTree(const ScopedMemoryTree&) = delete;
    ScopedMemoryTree& operator=(const ScopedMemoryTree&) = delete;

    MemoryTree* operator->() const { return tree_.get(); }
    MemoryTree& operator*() const { return *tree_; }
    const std::shared_ptr<MemoryTree>& tree() const { return tree_; }

private:
    std::string name_;
    std::shared_ptr<MemoryTree> tree_;
};

}  // namespace timber
