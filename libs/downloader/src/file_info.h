#pragma once
// What the size request of a run learns about the file: the answer headers of a header-only request, or,
// from a server that refuses HEAD, of a GET of the file's first byte ("Range: bytes=0-0").
//
// libcurl hands every header line of every answer of the request to OnHeaderLine, the answers of followed
// redirects included. A status line ("HTTP/...") begins a new answer and forgets everything learnt before,
// so only the final answer counts: a redirect's "Content-Length: 0" never becomes the file's size.
// TakeFirstByteAnswer then turns what the answer to the first-byte GET said into what a HEAD tells.
//
// A plain value used on the run's thread only.

#include <cstdint>
#include <string>
#include <string_view>

namespace DOWNLOADER {

struct FileInfo {
    // False when the final answer said "Accept-Ranges: none" (any case).
    bool accepts_ranges = true;
    // The final answer's Content-Length; -1 when it gave none or one that is not a non-negative number.
    int64_t content_length = -1;
    // The final answer's Content-MD5 text as sent.
    std::string content_md5;
    // The URL the request ended at when redirects moved it elsewhere; empty when it was not redirected.
    std::string redirect_url;
    // The final answer's validators as sent: a resume asks for the rest of this version only (If-Range),
    // and a resume index written for other validators is of another version of the file.
    std::string etag;
    std::string last_modified;
    // The final answer's Content-Range text as sent; read only for the first-byte GET.
    std::string content_range;

    // One header line with or without its line end. Lines without ": " are ignored; a later line of the
    // same name overwrites an earlier one.
    void OnHeaderLine(std::string_view line);

    // After the headers of the answer (final status `status`) to "Range: bytes=0-0":
    //   206 "bytes 0-N/total"  the total is the size (unknown for "*"), and the server serves ranges;
    //                          the answer's Content-MD5 is dropped: on a part it may be the part's digest
    //   200                    the answer's Content-Length is the size, and the server serves no ranges
    //   416 "bytes */0"        the file is empty
    // False for any other answer (another status, or a Content-Range that is not of the first byte), which
    // tells nothing of the file.
    bool TakeFirstByteAnswer(long status);
};

// A Content-Range value "bytes first-last/total", with total a number or "*" (-1). False for anything else,
// or for a range whose last byte comes before its first.
bool ParseContentRange(std::string_view text, int64_t& first, int64_t& last, int64_t& total);

// The text of a header line after "Name: " with surrounding white space and the line end removed, and the
// lower-cased name before it. False for a line without ": ".
bool SplitHeaderLine(std::string_view line, std::string& lower_name, std::string_view& value);

}  // namespace DOWNLOADER
