#pragma once
// Per-path misbehaviour of the local publisher service, set by a test while the server runs.
//
// A Fault is looked up for every request by (host address, path, method). Rules for one host win over rules
// for every host, an exact path wins over the wildcard path "*", a rule for the request's method wins over
// one for every method. A rule with `times` >= 0 applies to that many matching requests and is then gone, so
// "fail twice, then serve" needs no further calls. FaultTable is thread-safe: tests change rules from their
// own thread while worker threads look them up.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace publisher {

struct Fault {
    // Only requests of this method ("GET", "HEAD", "POST", ...); empty: every method.
    std::string method{};
    // Number of requests the rule still applies to; negative: without end.
    int times = -1;

    // Wait this long before answering (before the status line). A stopping server cuts the wait short.
    std::chrono::milliseconds delay{0};
    // Answer with this status and `status_body` instead of the file or route.
    int status = 0;
    std::string status_body{};
    // Answer with a redirect to this URL or absolute path instead of the file or route.
    std::string redirect_to{};
    int redirect_status = 302;

    // Send the body at most this many bytes per second on the connection; 0: no limit.
    std::int64_t throttle_bytes_per_second = 0;
    // Cut the TCP connection after this many body bytes (the client sees a short body); negative: never.
    std::int64_t close_after_bytes = -1;
    // Send the whole file with 200 whatever the Range header asks.
    bool ignore_range = false;
    // Say "Accept-Ranges: none" instead of "Accept-Ranges: bytes".
    bool accept_ranges_none = false;
    // Send the body with "Transfer-Encoding: chunked" and no Content-Length.
    bool chunked = false;
    // When the request's Accept-Encoding names gzip, answer as a compressing server does: the whole file
    // gzip-coded with 200 and "Content-Encoding: gzip", whatever the Range header asks (HEAD tells the
    // coded length).
    bool gzip_when_asked = false;
    // Answer with the bytes and validators (ETag, Last-Modified) of the file at this other served path, as
    // a server does that holds another version of the file: with `times` = 1 the file "changes" between
    // this request and the next.
    std::string serve_path{};
    // Answer a Range as asked whatever If-Range names, as a server or cache does that ignores If-Range: a
    // range of the version it holds, under that version's validators.
    bool ignore_if_range = false;
    // Make the ETag of the file's modification time and size alone, as nginx does ("<seconds>-<size>" in
    // hexadecimal): two files of one size written in the same second share it (and their Last-Modified).
    bool time_size_etag = false;
    // Send neither ETag nor Last-Modified, as some servers and caches answer (with `method` "GET": the
    // answers with a body lack them while HEAD tells them).
    bool no_validators = false;

    // What a HEAD request is told instead of the truth: another Content-Length (-1: none at all) or status.
    std::optional<std::int64_t> head_length{};
    std::optional<int> head_status{};
    // Refuse HEAD as servers do that serve only GET: 405 with "Allow: GET", 501, or 403 as a store of signed
    // URLs answers a HEAD that the URL's signature (made for GET) does not cover. The answer is a short
    // error, without the file's length or validators. 0: HEAD is served. Requests of other methods
    // are not touched, so one rule for every method refuses HEAD and serves GET as usual.
    int refuse_head = 0;
    // Send this text as Content-MD5 instead of the real digest (whatever the server's Content-MD5 setting).
    std::optional<std::string> content_md5{};
};

class FaultTable {
public:
    // Sets the rule for `path` ("*": every path) and `fault.method` on `host` (empty: every host address),
    // replacing an older rule with the same three keys.
    void Set(const std::string& path, Fault fault, const std::string& host = {});
    // Removes every rule for `path` on `host`, whatever its method.
    void Clear(const std::string& path, const std::string& host = {});
    void ClearAll();

    // The rule that applies to one request, counting it against the rule's `times`.
    std::optional<Fault> Take(const std::string& host, const std::string& method, const std::string& path);

private:
    inline static const std::string kEvery;
    inline static const std::string kAnyPath = "*";
    using Key = std::tuple<std::string, std::string, std::string>;  // host, path, method
    std::mutex mutex_;
    std::map<Key, Fault> rules_;
};

}  // namespace publisher
