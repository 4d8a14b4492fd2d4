/*
 * Keeps a process-wide, mutex-guarded map of named trees and sends each log record to all of them.
 * The variadic timber_log_dispatch overloads drop a record early: on a null forest or leaf, a
 * level refused by passes, an empty format, or no interested tree. Only then do they format the
 * text, and deliver calls each tree's prepareLog under the same lock. Removed or replaced trees
 * are destroyed only after that lock is released. A thread-local flag makes logging from inside a
 * tree a no-op.
 */
#include "timber/forest.h"

#include <utility>
#include <vector>

#include "pulib/strings.h"

namespace timber {
namespace {

// Set while this thread hands a record to the trees: a tree that logs would otherwise lock the forest
// mutex a second time and hang the process.
thread_local bool t_delivering = false;

}  // namespace

Forest& Forest::instance() {
    static Forest forest;
    return forest;
}

void Forest::plant(std::shared_ptr<Tree> tree, const std::string& name) {
    // Declared before the lock, so the displaced tree is destroyed after the mutex is released; a
    // tree whose destructor logs would otherwise lock it again. Planting under an existing name
    // replaces that tree.
    std::shared_ptr<Tree> replaced;
    std::lock_guard lock(mutex_);
    auto& slot = trees_[name];
    replaced = std::exchange(slot, std::move(tree));
}

bool Forest::uproot(const std::string& name) {
    std::shared_ptr<Tree> removed;
    std::lock_guard lock(mutex_);
    const auto it = trees_.find(name);
    if (it == trees_.end())
        return false;
    removed = std::move(it->second);
    trees_.erase(it);
    return true;
}

void Forest::clear() {
    // Swapping into a local empties the map under the lock, while every removed tree's destructor
    // runs after the unlock.
    std::unordered_map<std::string, std::shared_ptr<Tree>> removed;
    std::lock_guard lock(mutex_);
    removed.swap(trees_);
}

std::size_t Forest::treeCount() const {
    std::lock_guard lock(mutex_);
    return trees_.size();
}

bool Forest::anyTreeWants(int level) const {
    // A tree that logs during delivery gets false here, so its record is dropped without touching
    // the mutex this thread already holds.
    if (t_delivering)
        return false;
    static const std::string kTag = "timber";
    std::lock_guard lock(mutex_);
    for (const auto& [name, tree] : trees_) {
        try {
            if (tree->isLoggable(kTag, level))
                return true;
        } catch (...) {
            // A tree that cannot answer is asked again when the record is delivered.
            return true;
        }
    }
    return false;
}

template <typename Message>
void Forest::deliverT(const std::shared_ptr<Leaf>& leaf, const Message& message) {
    if (t_delivering)
        return;
    std::lock_guard lock(mutex_);
    // Set only after locking, so any log call a tree makes from prepareLog on this thread returns
    // at once.
    t_delivering = true;
    for (const auto& [name, tree] : trees_) {
        // Reset before each tree because the leaf is shared and passed as non-const, so a previous
        // tree can have changed its tag.
        leaf->tag = "timber";
        try {
            tree->prepareLog(leaf, message);
        } catch (...) {
            // A failing tree loses its line; the caller's log call must not fail because of it.
        }
    }
    t_delivering = false;
}

void Forest::deliver(const std::shared_ptr<Leaf>& leaf, const std::string& message) {
    deliverT(leaf, message);
}
void Forest::deliver(const std::shared_ptr<Leaf>& leaf, const std::wstring& message) {
    deliverT(leaf, message);
}

}  // namespace timber

void timber_log_dispatch(timber::Forest* forest, std::shared_ptr<timber::Leaf> leaf, const char* format,
                         ...) {
    // Constructs the singleton forest if it does not exist yet, even when the caller passes
    // another forest.
    timber::Forest::instance();
    if (forest == nullptr || leaf == nullptr || !forest->passes(leaf->level))
        return;
    // Checked before va_start, so a record no tree wants costs no formatting.
    if (format == nullptr || *format == '\0' || !forest->anyTreeWants(leaf->level))
        return;
    va_list args;
    va_start(args, format);
    const std::string message = PULIB::VFormatA(format, args, timber::kMaxNarrowMessage);
    va_end(args);
    forest->deliver(leaf, message);
}

void timber_log_dispatch(timber::Forest* forest, std::shared_ptr<timber::Leaf> leaf, const wchar_t* format,
                         ...) {
    timber::Forest::instance();
    if (forest == nullptr || leaf == nullptr || !forest->passes(leaf->level))
        return;
    if (format == nullptr || *format == L'\0' || !forest->anyTreeWants(leaf->level))
        return;
    va_list args;
    va_start(args, format);
    const std::wstring message = timber_format_w(format, args);
    va_end(args);
    forest->deliver(leaf, message);
}

std::wstring timber_format_w(const wchar_t* format, va_list args) {
    return PULIB::VFormatW(format, args, timber::kMaxWideMessage);
}
