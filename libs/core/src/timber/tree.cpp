/*
 * Default filtering and formatting for trees. prepareLog asks isLoggable with the leaf's tag and
 * level, then passes the leaf header followed by the message to log. The wide overload converts
 * the UTF-8 header to wide text before joining the two.
 */
#include "timber/tree.h"

#include "pulib/strings.h"

namespace timber {

std::wstring Tree::formatMessage(const std::wstring& message, const std::shared_ptr<Leaf>& leaf) {
    return PULIB::Utf8ToWide(leaf->toString()) + message;
}

std::string Tree::formatMessage(const std::string& message, const std::shared_ptr<Leaf>& leaf) {
    return leaf->toString() + message;
}

void Tree::prepareLog(std::shared_ptr<Leaf> leaf, const std::string& message) {
    if (!isLoggable(leaf->tag, leaf->level))
        return;
    log(leaf->level, leaf->tag, formatMessage(message, leaf));
}

void Tree::prepareLog(std::shared_ptr<Leaf> leaf, const std::wstring& message) {
    if (!isLoggable(leaf->tag, leaf->level))
        return;
    log(leaf->level, leaf->tag, formatMessage(message, leaf));
}

}  // namespace timber
