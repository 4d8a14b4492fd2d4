/*
 * Captures delivered log records in memory so code can inspect them or wait for them.
 * Tree::prepareLog calls formatMessage and then log. The formatMessage overrides stash the leaf
 * and the raw message, and add attaches both to the formatted record and then clears them. Readers
 * copy under mutex_, and every add wakes waitFor. ScopedMemoryTree plants a fresh tree in the
 * forest for its lifetime.
 */
#include "timber/memory_tree.h"

#include "pulib/strings.h"
#include "timber/forest.h"

namespace timber {

// Accepts every tag and level, so the tree records everything the forest delivers to it.
bool MemoryTree::isLoggable(const std::string&, int) {
    return true;
}

std::wstring MemoryTree::formatMessage(const std::wstring& message, const std::shared_ptr<Leaf>& leaf) {
    pending_leaf_ = leaf;
    // Wide messages are kept as UTF-8, so fragment searches use narrow text for both overloads.
    pending_message_ = PULIB::WideToUtf8(message);
    return Tree::formatMessage(message, leaf);
}

std::string MemoryTree::formatMessage(const std::string& message, const std::shared_ptr<Leaf>& leaf) {
    pending_leaf_ = leaf;
    pending_message_ = message;
    return Tree::formatMessage(message, leaf);
}

bool MemoryTree::log(int level, const std::string& tag, const std::wstring& text) {
    add(level, tag, PULIB::WideToUtf8(text), true);
    return true;
}

bool MemoryTree::log(int level, const std::string& tag, const std::string& text) {
    add(level, tag, text, false);
    return true;
}

void MemoryTree::add(int level, const std::string& tag, std::string text, bool wide) {
    MemoryRecord record;
    record.level = level;
    record.tag = tag;
    record.text = std::move(text);
    record.wide = wide;
    // Without a preceding formatMessage, as when log is called directly, the record keeps empty
    // location and message fields.
    if (pending_leaf_) {
        record.file = pending_leaf_->file;
        record.function = pending_leaf_->function;
        record.line = pending_leaf_->line;
        record.message = std::move(pending_message_);
    }
    // Cleared so a later direct log call cannot reuse this record's leaf or message.
    pending_leaf_.reset();
    pending_message_.clear();
    {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }
    // Notified after the lock is dropped; each waiter rechecks all records.
    changed_.notify_all();
}

std::vector<MemoryRecord> MemoryTree::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> MemoryTree::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        out.push_back(r.text);
    return out;
}

std::vector<std::string> MemoryTree::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        out.push_back(r.message);
    return out;
}

std::size_t MemoryTree::count(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Counts records that contain the fragment, not occurrences: a message holding it twice adds
    // 1.
    for (const auto& r : records_) {
        if (r.message.find(fragment) != std::string::npos)
            ++n;
    }
    return n;
}

bool MemoryTree::contains(std::string_view fragment) const {
    return count(fragment) > 0;
}

bool MemoryTree::waitFor(std::string_view fragment, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs before any wait, so a fragment already logged returns true at once; false
    // means the timeout passed with no match.
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& r : records_) {
            if (r.message.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    });
}

void MemoryTree::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

ScopedMemoryTree::ScopedMemoryTree(std::string name)
    : name_(std::move(name)), tree_(std::make_shared<MemoryTree>()) {
    // Planting under a name already in use replaces that tree; the destructor removes whatever
    // tree then holds the name.
    Forest::instance().plant(tree_, name_);
}

ScopedMemoryTree::~ScopedMemoryTree() {
    Forest::instance().uproot(name_);
}

}  // namespace timber
