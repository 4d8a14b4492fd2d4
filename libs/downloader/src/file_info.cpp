/*
 * Parses HTTP header lines into a FileInfo and reads Content-Range values. OnHeaderLine
 * lower-cases each name and stores the recognised values, starting over at each status line; after
 * a first-byte GET, TakeFirstByteAnswer combines the status and Content-Range into a size and
 * range support.
 */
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

// A whole non-negative decimal number; -1 for anything else.
int64_t ReadCount(std::string_view text) {
    // "" and "12x" fail the parse or the end check, an overflowing number sets an error, and "-5"
    // parses but fails value >= 0; all of them give -1, while "42" gives 42.
    int64_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}

}  // namespace

bool SplitHeaderLine(std::string_view line, std::string& lower_name, std::string_view& value) {
    // Only the first ": " splits, so a value containing ": " stays whole; "ETag: \"x\"\r\n" gives
    // the name "etag" and the value "\"x\"".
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
        // An unreadable length stores -1, replacing any earlier valid one.
        content_length = ReadCount(value);
    } else if (name == "content-range") {
        content_range = std::string(value);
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

bool ParseContentRange(std::string_view text, int64_t& first, int64_t& last, int64_t& total) {
    constexpr std::string_view kUnit = "bytes ";
    if (text.substr(0, kUnit.size()) != kUnit) {
        return false;
    }
    text.remove_prefix(kUnit.size());
    const size_t dash = text.find('-');
    const size_t slash = text.find('/');
    // A dash after the slash, as in "bytes 5/10-", is rejected before any number is read.
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
        return false;
    }
    const std::string_view total_text = text.substr(slash + 1);
    first = ReadCount(text.substr(0, dash));
    last = ReadCount(text.substr(dash + 1, slash - dash - 1));
    total = total_text == "*" ? -1 : ReadCount(total_text);
    return first >= 0 && last >= first && (total_text == "*" || total >= 0);
}

bool FileInfo::TakeFirstByteAnswer(long status) {
    if (status == 200) {
        // The whole body for a range: no ranges here, whatever Accept-Ranges says.
        accepts_ranges = false;
        return true;
    }
    if (status == 416) {
        // Not even the first byte is there: only an empty file says so.
        if (content_range != "bytes */0") {
            return false;
        }
        content_length = 0;
        return true;
    }
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = 0;
    // A range not starting at byte 0, or one whose last byte lies at or past a known total, as in
    // "bytes 0-0/0", is refused.
    if (status != 206 || !ParseContentRange(content_range, first, last, total) || first != 0 ||
        (total >= 0 && last >= total)) {
        return false;
    }
    // total is -1 for "*", which leaves the size unknown.
    content_length = total;
    accepts_ranges = true;
    content_md5.clear();
    return true;
}

}  // namespace DOWNLOADER
