#pragma once
// timber::Forest: the process-wide registry of planted trees, and the two dispatch calls behind the log
// macros of timber.h.
//
// Threads: any thread may log, plant, uproot or clear at any time. One mutex serialises the hand-over of
// each record to all trees (so trees see whole records one at a time); messages are formatted before it
// is taken. A tree's operations run under that mutex; a log call they make is dropped instead of
// deadlocking. Trees replaced, uprooted or cleared are released after the mutex is let go, so a tree's
// destructor may log.
//
// Lifetime: the forest is created on first use and lives until process exit. It starts with no trees and
// threshold 1; without trees, log calls go nowhere (and format nothing).

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "timber/leaf.h"
#include "timber/tree.h"

namespace timber {

// Longest message handed to the trees: 102399 narrow or 102400 wide characters.
inline constexpr std::size_t kMaxNarrowMessage = 102399;
inline constexpr std::size_t kMaxWideMessage = 102400;

class Forest {
public:
    static Forest& instance();

    // Stores the tree under name, replacing any tree planted under it.
    void plant(std::shared_ptr<Tree> tree, const std::string& name);
    // Removes the tree planted under name; false when there was none.
    bool uproot(const std::string& name);
    // Removes every tree (application shutdown).
    void clear();
    std::size_t treeCount() const;

    // Records whose level, compared unsigned, is below the threshold are dropped before formatting.
    int threshold() const { return threshold_.load(std::memory_order_relaxed); }
    void setThreshold(int threshold) { threshold_.store(threshold, std::memory_order_relaxed); }
    bool passes(int level) const {
        return static_cast<unsigned>(level) >= static_cast<unsigned>(threshold());
    }

    // Whether some planted tree would write a record of this level (its isLoggable with the tag
    // "timber"). The log calls ask before formatting, so records that every tree drops cost no formatting.
    bool anyTreeWants(int level) const;

    // Hands a formatted message to every planted tree, setting the leaf's tag to "timber".
    void deliver(const std::shared_ptr<Leaf>& leaf, const std::string& message);
    void deliver(const std::shared_ptr<Leaf>& leaf, const std::wstring& message);

    Forest(const Forest&) = delete;
    Forest& operator=(const Forest&) = delete;

private:
    Forest() = default;
    template <typename Message>
    void deliverT(const std::shared_ptr<Leaf>& leaf, const Message& message);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Tree>> trees_;
    std::atomic<int> threshold_{1};
};

}  // namespace timber

// The log calls. Nothing happens for a level below the threshold or a null or empty format. The narrow
// form takes a UTF-8 printf format; the wide form a wide one in which "%s" takes a WIDE string.
[[gnu::format(printf, 3, 4)]] void timber_log_dispatch(timber::Forest* forest,
                                                       std::shared_ptr<timber::Leaf> leaf, const char* format,
                                                       ...);
void timber_log_dispatch(timber::Forest* forest, std::shared_ptr<timber::Leaf> leaf, const wchar_t* format,
                         ...);

// The wide formatting step: "%s" is a wide string; the result is cut at kMaxWideMessage characters.
std::wstring timber_format_w(const wchar_t* format, va_list args);
