#include "file_info.h"

#include <charconv>

#include "pulib/strings.h"

namespace DOWNLOADER {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool SplitHeaderLine(std::string_view line, std::string& lower_name, std::string_view& value) {
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
        return false;
    }
    lower_name = PULIB::ToLowerCopy(std::string(line.substr(0, colon)));
    value = Trim(line.substr(colon + 2));
    return true;
}

void FileInfo::OnHeaderLine(std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer (a redirect's target, or the answer after an interim one): start over.
        const std::string redirect = std::move(redirect_url);
        *this = FileInfo{};
        redirect_url = redirect;
        return;
    }
    std::string name;
    std::string_view value;
    if (!SplitHeaderLine(line, name, value)) {
        return;
    }
    if (name == "content-length") {
        int64_t length = -1;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        content_length =
            error == std::errc() && end == value.data() + value.size() && length >= 0 ? length : -1;
    } else if (name == "content-md5") {
        content_md5 = std::string(value);
    } else if (name == "etag") {
        etag = std::string(value);
    } else if (name == "last-modified") {
        last_modified = std::string(value);
    } else if (name == "accept-ranges") {
        accepts_ranges = !PULIB::EqualsNoCase(std::string(value), "none");
    }
}

}  // namespace DOWNLOADER
