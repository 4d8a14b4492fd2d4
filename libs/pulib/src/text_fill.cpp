/*
 * Replaces each "%s" with the next argument in order and each "%%" with "%". Any other "%x", a
 * "%s" beyond the last argument, or a final lone "%" is copied unchanged: "%s of %s" with only "3"
 * gives "3 of %s".
 */
#include "pulib/text_fill.h"

namespace PULIB {

std::wstring FillTextArgs(const std::wstring& text, const std::vector<std::wstring>& args) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 1 < text.size()) {
            if (text[i + 1] == L'%') {
                out += L'%';
                ++i;
                continue;
            }
            if (text[i + 1] == L's' && next < args.size()) {
                out += args[next++];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace PULIB
