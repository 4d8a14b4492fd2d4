#pragma once
// timber::Tree: an output planted in the forest.
//
// Every operation of a tree is called with the forest mutex held, one record at a time, on the thread
// that logged. A tree must therefore be quick, and a log call made from inside a tree's operation is
// dropped (the forest does not recurse into itself).

#include <memory>
#include <string>

#include "timber/leaf.h"

namespace timber {

class Tree {
public:
    virtual ~Tree() = default;

    // Whether this tree wants records of this tag and level at all.
    virtual bool isLoggable(const std::string& tag, int level) = 0;
    // Writes an already formatted line. The result is not looked at by the forest.
    virtual bool log(int level, const std::string& tag, const std::wstring& text) = 0;
    virtual bool log(int level, const std::string& tag, const std::string& text) = 0;
    // Builds the full line: by default the leaf's prefix followed by the message (the wide form converts
    // the prefix from UTF-8).
    virtual std::wstring formatMessage(const std::wstring& message, const std::shared_ptr<Leaf>& leaf);
    virtual std::string formatMessage(const std::string& message, const std::shared_ptr<Leaf>& leaf);

    // Drives one record through this tree: isLoggable, formatMessage, log.
    void prepareLog(std::shared_ptr<Leaf> leaf, const std::string& message);
    void prepareLog(std::shared_ptr<Leaf> leaf, const std::wstring& message);
};

}  // namespace timber
