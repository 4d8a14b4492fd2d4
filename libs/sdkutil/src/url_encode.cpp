#include "sdkutil/url_encode.h"

#include "pulib/url.h"

std::string url_encode(const std::string& text, const std::string& extra) {
    if (extra.empty())
        return PULIB::UrlEncode(text);
    // Runs between kept extra bytes are encoded by the PULIB encoder, which keeps the same unreserved set.
    std::string out;
    size_t run_start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && extra.find(text[i]) == std::string::npos)
            continue;
        out += PULIB::UrlEncode(text.substr(run_start, i - run_start));
        if (i < text.size())
            out.push_back(text[i]);
        run_start = i + 1;
    }
    return out;
}
