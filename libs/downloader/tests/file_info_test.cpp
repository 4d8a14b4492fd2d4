// What the size request reads from the answer headers.

#include "file_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DOWNLOADER {
namespace {

// Lines are fed one by one to OnHeaderLine, as the size request receives them. Each status line
// starts the reading over, so only headers after the last status line count. Header names match in
// any case, and a later line beats an earlier one. Content-Length needs ": " and then a whole
// non-negative number, or the length stays -1. "Accept-Ranges: none", in any case, clears
// accepts_ranges, which otherwise stays true.
TEST(FileInfoTest, OnlyTheFinalAnswerCounts) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int64_t length;
        bool ranges;
        std::string md5;
    };
    const Case cases[] = {
        {"plain",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 1234\r\n", "Accept-Ranges: bytes\r\n", "\r\n"},
         1234,
         true,
         ""},
        {"names in any case, later lines win",
         {"HTTP/1.1 200 OK\r\n", "CONTENT-LENGTH: 5\r\n", "content-length: 7\r\n", "Content-MD5: ABC\r\n"},
         7,
         true,
         "ABC"},
        {"ranges refused in any case", {"HTTP/1.1 200 OK\r\n", "Accept-Ranges: NONE\r\n"}, -1, false, ""},
        {"a redirect's zero length is forgotten",
         {"HTTP/1.1 302 Found\r\n", "Content-Length: 0\r\n", "Accept-Ranges: none\r\n", "Content-MD5: x\r\n",
          "\r\n", "HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n"},
         -1,
         true,
         ""},
        {"HTTP/2 status line",
         {"HTTP/1.1 301 Moved\r\n", "Content-Length: 0\r\n", "HTTP/2 200\r\n", "content-length: 9\r\n"},
         9,
         true,
         ""},
        {"bare line feeds", {"HTTP/1.1 200 OK\n", "Content-Length: 1234\n"}, 1234, true, ""},
        {"a length that is not a number", {"HTTP/1.1 200 OK\r\n", "Content-Length: 12abc\r\n"}, -1, true, ""},
        {"a negative length", {"HTTP/1.1 200 OK\r\n", "Content-Length: -5\r\n"}, -1, true, ""},
        {"no separator", {"HTTP/1.1 200 OK\r\n", "Content-Length:12\r\n"}, -1, true, ""},
    };
    // A fresh FileInfo for every case, so nothing read for one case carries over.
    for (const Case& c : cases) {
        FileInfo info;
        // Seeded so the check below proves that header lines never touch redirect_url.
        info.redirect_url = "http://kept/";
        for (const std::string& line : c.lines) {
            info.OnHeaderLine(line);
        }
        EXPECT_EQ(info.content_length, c.length) << c.what;
        EXPECT_EQ(info.accepts_ranges, c.ranges) << c.what;
        EXPECT_EQ(info.content_md5, c.md5) << c.what;
        EXPECT_EQ(info.redirect_url, "http://kept/") << c.what;
    }
}

// The answer to "Range: bytes=0-0" from a server that refused HEAD: what it tells of the file, or nothing.
TEST(FileInfoTest, TheFirstByteAnswerTellsWhatAHeadWould) {
    // TakeFirstByteAnswer judges the final answer by its status. A 206 counts only if
    // Content-Range starts at byte 0 and any stated total lies past its end; the length then comes
    // from that total, ranges stay true and the part's MD5 is dropped. A 200 gives the whole
    // file's length and MD5 but clears ranges. A 416 counts only for a total of 0. Any other
    // status gives nothing.
    struct Case {
        const char* what;
        long status;
        std::vector<std::string> lines;
        bool usable;
        int64_t length;
        bool ranges;
        std::string md5;
    };
    const Case cases[] = {
        {"the first byte of a known total",
         206,
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Length: 1\r\n", "Content-Range: bytes 0-0/5000\r\n",
          "Content-MD5: part\r\n", "Accept-Ranges: none\r\n"},
         true,
         5000,
         true,
         ""},
        {"more than the first byte",
         206,
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-1023/5000\r\n"},
         true,
         5000,
         true,
         ""},
        {"an unknown total",
         206,
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-0/*\r\n"},
         true,
         -1,
         true,
         ""},
        {"the whole file",
         200,
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 5000\r\n", "Accept-Ranges: bytes\r\n",
          "Content-MD5: all\r\n"},
         true,
         5000,
         false,
         "all"},
        {"the whole file of unknown length",
         200,
         {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n"},
         true,
         -1,
         false,
         ""},
        {"an empty file",
         416,
         {"HTTP/1.1 416 Range Not Satisfiable\r\n", "Content-Range: bytes */0\r\n"},
         true,
         0,
         true,
         ""},
        {"unsatisfiable yet not empty",
         416,
         {"HTTP/1.1 416 Range Not Satisfiable\r\n", "Content-Range: bytes */5000\r\n"},
         false,
         -1,
         true,
         ""},
        {"a part not at the start",
         206,
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 10-10/5000\r\n"},
         false,
         -1,
         true,
         ""},
        {"a part past its total",
         206,
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-0/0\r\n"},
         false,
         -1,
         true,
         ""},
        {"a part without Content-Range",
         206,
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Length: 1\r\n"},
         false,
         -1,
         true,
         ""},
        {"a garbled Content-Range",
         206,
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-0/5x\r\n"},
         false,
         -1,
         true,
         ""},
        {"a redirect's Content-Range is forgotten",
         206,
         {"HTTP/1.1 302 Found\r\n", "Content-Range: bytes 0-0/7\r\n", "HTTP/1.1 206 Partial Content\r\n"},
         false,
         -1,
         true,
         ""},
        {"refused too", 403, {"HTTP/1.1 403 Forbidden\r\n", "Content-Length: 120\r\n"}, false, -1, true, ""},
    };
    // Lines are read first, then the status decides; a redirect's headers are already gone by
    // then, which is why its Content-Range cannot count.
    for (const Case& c : cases) {
        FileInfo info;
        for (const std::string& line : c.lines) {
            info.OnHeaderLine(line);
        }
        EXPECT_EQ(info.TakeFirstByteAnswer(c.status), c.usable) << c.what;
        // When the answer is unusable, the fields are left unchecked, since a caller must not rely
        // on them.
        if (c.usable) {
            EXPECT_EQ(info.content_length, c.length) << c.what;
            EXPECT_EQ(info.accepts_ranges, c.ranges) << c.what;
            EXPECT_EQ(info.content_md5, c.md5) << c.what;
        }
    }
}

}  // namespace
}  // namespace DOWNLOADER
