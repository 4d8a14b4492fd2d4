/*
 * Answers each HTTP request for the publisher. Answer converts cpp-httplib's request to a Request,
 * takes any fault for its local address, method and path, and picks a Reply: a delay or refusal, a
 * redirect or status from the fault, a registered route, or a file under the root with validators,
 * ranges and Content-MD5. The request is logged, then Emit installs a content provider whose
 * Transfer streams the body in slices, paced to a throttle, stopped at a cut, with each slice
 * counted into the log. A thread-local flag, cleared by BeginRequest and set by Answer, lets
 * LogRefused record only requests cpp-httplib answered itself.
 */
#include "responder.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <zlib.h>

#include <cstdio>
#include <ctime>

#include "byte_range.h"

namespace publisher {
namespace {

// Whether Answer ran for the request this worker thread is serving.
thread_local bool t_answered = false;

// The largest slice one provider call reads and writes when no throttle or cut makes it smaller.
constexpr std::size_t kChunkBytes = 1024 * 1024;
// A throttled body goes out in slices of a twentieth of a second, so the rate holds over short spans too.
constexpr std::int64_t kThrottleSlicesPerSecond = 20;

// Keeps the descriptor together with the size, inode and modification time that fstat read from
// it, so the validators and the body describe the same file even if its path is replaced
// meanwhile. It is shared, so a Transfer keeps the descriptor open until the last provider call;
// the destructor closes it.
class OpenFile {
public:
    static std::shared_ptr<OpenFile> Open(const std::filesystem::path& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        // Wrapped before fstat so that the refusal below still closes the descriptor through the
        // destructor.
        auto file = std::shared_ptr<OpenFile>(new OpenFile(fd));
        struct stat st {};
        // Folders and other non-regular files are answered as missing.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            return nullptr;
        }
        file->size_ = st.st_size;
        file->inode_ = st.st_ino;
        file->mtime_ = st.st_mtim;
        return file;
    }
    ~OpenFile() { close(fd_); }

    int fd() const { return fd_; }
    std::int64_t size() const { return size_; }
    // A strong validator that changes with the file's inode, size or modification time (a file replaced
    // by a rename, rewritten or touched), as nginx's changes with size and time.
    std::string ETag(bool time_and_size_only = false) const {
        char text[96];
        if (time_and_size_only) {
            std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(mtime_.tv_sec),
                          static_cast<unsigned long long>(size_));
            return text;
        }
        // Example: inode 26, size 1024 and modification at 16 s plus 500 ns give "1a-400-10.1f4"
        // in quotes. The short form would be "10-400", dropping inode and nanoseconds.
        std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(inode_),
                      static_cast<unsigned long long>(size_), static_cast<unsigned long long>(mtime_.tv_sec),
                      static_cast<long>(mtime_.tv_nsec));
        return text;
    }
    // The modification time as HTTP writes dates.
    std::string LastModified() const {
        struct tm utc {};
        // Uses gmtime_r because several worker threads format dates at once.
        gmtime_r(&mtime_.tv_sec, &utc);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        return text;
    }

private:
    explicit OpenFile(int fd) : fd_(fd) {}
    int fd_;
    std::int64_t size_ = 0;
    ino_t inode_ = 0;
    struct timespec mtime_ {};
};

// The gzip coding of the file's bytes; nullopt when it cannot be read or coded.
std::optional<std::string> Gzip(const OpenFile& file) {
    // Reads and codes the whole file in memory at once. pread at explicit offsets leaves the
    // descriptor's position alone for transfers that share it, and a zero read (the file having
    // shrunk) gives nullopt.
    std::string plain(static_cast<std::size_t>(file.size()), '\0');
    std::size_t done = 0;
    while (done < plain.size()) {
        const ssize_t got =
            pread(file.fd(), plain.data() + done, plain.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    z_stream stream{};
    // Window bits 15 + 16 ask zlib for a gzip header and trailer instead of the zlib wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // deflateBound sizes the output for the worst case, so the single deflate call with Z_FINISH
    // is expected to reach Z_STREAM_END; any other result counts as failure.
    std::string coded(deflateBound(&stream, static_cast<uLong>(plain.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(coded.data());
    stream.avail_out = static_cast<uInt>(coded.size());
    const int result = deflate(&stream, Z_FINISH);
    coded.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    return coded;
}

bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& base) {
    // Compares path components, not characters: base /srv/root contains /srv/root/a but not
    // /srv/rootx. The test means containment only for canonical paths, and Start makes the root
    // canonical.
    auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end();
}

// The file under `root` that a URL path names. Refuses ".." and anything that resolves outside the root
// (symbolic links included), so a request can never read beyond the served folder.
std::optional<std::filesystem::path> Resolve(const std::filesystem::path& root, const std::string& url_path) {
    // Start leaves the root empty when none is given, so every file request then resolves to
    // nothing and gets 404.
    if (root.empty() || url_path.empty() || url_path.front() != '/' ||
        url_path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::filesystem::path full = root;
    std::size_t start = 1;
    // Splits on '/' and keeps only real names, so "/a//./b/" becomes root/a/b. The trailing empty
    // segment is skipped once start reaches the end of the string, which ends the loop.
    while (start <= url_path.size()) {
        std::size_t end = url_path.find('/', start);
        if (end == std::string::npos) {
            end = url_path.size();
        }
        const std::string segment = url_path.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") {
            continue;
        }
        // ".." is refused outright instead of being resolved, even where it would stay inside the
        // root.
        if (segment == "..") {
            return std::nullopt;
        }
        full /= segment;
    }
    std::error_code ec;
    // canonical follows symbolic links and fails for a missing file, so a missing file and an
    // escape both give nullopt.
    auto canonical = std::filesystem::canonical(full, ec);
    if (ec || !IsWithin(canonical, root)) {
        return std::nullopt;
    }
    return canonical;
}

std::string ContentTypeOf(const std::filesystem::path& path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".json", "application/json"},
        {".txt", "text/plain"},
        {".html", "text/html"},
        {".xml", "application/xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".zip", "application/zip"},
        {".7z", "application/x-7z-compressed"},
    };
    // Exact, case-sensitive match on the last extension only, so "a.JSON" and "a.tar.gz" both get
    // application/octet-stream.
    const std::string ext = path.extension().string();
    for (const auto& [suffix, type] : kTypes) {
        if (ext == suffix) {
            return type;
        }
    }
    return "application/octet-stream";
}

bool IsHttplibPseudoHeader(const std::string& name) {
    // Names in this list are kept out of the logged headers, matched regardless of case.
    static const char* const kNames[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return strcasecmp(n, name.c_str()) == 0; });
}

Request Convert(const httplib::Request& from) {
    Request to;
    to.method = from.method;
    to.path = from.path;
    // The query is the raw text after the first '?' of the target, as sent; params holds
    // cpp-httplib's parsed values.
    if (auto q = from.target.find('?'); q != std::string::npos) {
        to.query = from.target.substr(q + 1);
    }
    to.params.insert(from.params.begin(), from.params.end());
    for (const auto& [name, value] : from.headers) {
        if (!IsHttplibPseudoHeader(name)) {
            to.headers.emplace(name, value);
        }
    }
    to.body = from.body;
    // Only the content of each multipart part reaches form, keyed by field name; the part's other
    // attributes are dropped.
    for (const auto& [name, part] : from.files) {
        to.form.emplace(name, part.content);
    }
    // host is the local address the request arrived on, and faults are looked up by it.
    to.host = from.local_addr;
    to.remote_port = from.remote_port;
    return to;
}

}  // namespace

// Holds the answer that Decide builds and Emit sends. text and file are shared, so the Transfer
// made in Emit keeps the body alive after the Reply is gone; for a file, offset and length select
// a range's span.
struct Responder::Reply {
    int status = 200;
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    // The body comes from memory or from an open file, `length` bytes from `offset`.
    std::shared_ptr<const std::string> text;
    std::shared_ptr<OpenFile> file;
    std::int64_t offset = 0;
    std::int64_t length = 0;

    // A body held in memory, sent whole: offset 0 and length equal to the body's size.
    static Reply Text(int status, std::string body) {
        Reply reply;
        reply.status = status;
        reply.length = static_cast<std::int64_t>(body.size());
        reply.text = std::make_shared<const std::string>(std::move(body));
        return reply;
    }
};

namespace {

// Sends one body through cpp-httplib's content provider calls, applying the throttle and the cut.
class Transfer {
public:
    // Copies the throttle and the cut out of the fault, because the Fault is Answer's local and
    // the provider keeps running after Answer returns. A cut below 0 means none.
    Transfer(std::shared_ptr<const std::string> text, std::shared_ptr<OpenFile> file, std::int64_t offset,
             std::int64_t length, const Fault& fault, StopSignal& stop,
             std::function<void(std::int64_t)> sent)
        : sent_(std::move(sent)),
          text_(std::move(text)),
          file_(std::move(file)),
          offset_(offset),
          length_(length),
          throttle_(fault.throttle_bytes_per_second),
          cut_(fault.close_after_bytes),
          stop_(stop) {}

    // `at`: body bytes sent so far. False ends the answer and cpp-httplib drops the connection: that is the
    // cut, and also how a stopping server ends a transfer at once.
    bool Send(std::int64_t at, httplib::DataSink& sink) {
        if (stop_.stopped() || at >= length_ || (cut_ >= 0 && at >= cut_)) {
            return false;
        }
        // Pacing is timed from the first slice, so it starts when the body does, not when the
        // answer was decided.
        if (at == 0) {
            start_ = std::chrono::steady_clock::now();
        }
        // Slice sizes: a throttle of 1000 bytes/s gives 50-byte slices, and a throttle under 20
        // still sends 1 byte per slice. With a cut at 100, slices shrink so exactly 100 bytes
        // leave before the next call fails.
        std::int64_t n = std::min<std::int64_t>(length_ - at, kChunkBytes);
        if (throttle_ > 0) {
            n = std::min(n, std::max<std::int64_t>(1, throttle_ / kThrottleSlicesPerSecond));
        }
        if (cut_ >= 0) {
            n = std::min(n, cut_ - at);
        }
        // A failed read or a failed sink.write (the client gone) ends the answer.
        if (!Read(at, static_cast<std::size_t>(n)) || !sink.write(buffer_.data(), buffer_.size())) {
            return false;
        }
        // Counted only after the write succeeded, so the log holds bytes handed to the connection.
        if (sent_) {
            sent_(n);
        }
        if (throttle_ > 0) {
            // The deadline is absolute from start_. After at + n = 150 bytes at 1000 bytes/s, the
            // next slice waits until 0.15 s after the first, so time spent writing does not add
            // up. WaitUntil's result becomes the provider's, so a false from it ends the answer.
            const std::chrono::duration<double> due(static_cast<double>(at + n) /
                                                    static_cast<double>(throttle_));
            return stop_.WaitUntil(start_ +
                                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
        }
        return true;
    }

    bool SendChunk(std::int64_t at, httplib::DataSink& sink) {
        // A chunked body ends through sink.done(), which sends the final chunk. A stopped server
        // skips it and drops the connection through Send instead, as does a cut.
        if (at >= length_ && !stop_.stopped()) {
            sink.done();
            return true;
        }
        return Send(at, sink);
    }

private:
    std::function<void(std::int64_t)> sent_;
    // Both sources are read at offset_ + at, so a 206 starts at its range's first byte. Reading
    // the file with pread at an explicit offset lets transfers that share one OpenFile run at
    // once.
    bool Read(std::int64_t at, std::size_t n) {
        // The buffer is reused across calls; only its size changes.
        buffer_.resize(n);
        if (text_) {
            std::copy_n(text_->data() + offset_ + at, n, buffer_.data());
            return true;
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = pread(file_->fd(), buffer_.data() + done, n - done,
                                      offset_ + at + static_cast<std::int64_t>(done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;  // the file shrank under us: end the answer short rather than send filler
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    std::shared_ptr<const std::string> text_;
    std::shared_ptr<OpenFile> file_;
    const std::int64_t offset_;
    const std::int64_t length_;
    const std::int64_t throttle_;
    const std::int64_t cut_;
    StopSignal& stop_;
    std::chrono::steady_clock::time_point start_;
    std::vector<char> buffer_;
};

}  // namespace

// Runs before each request on its worker thread, so the flag left by an earlier request on that
// thread cannot hide this one from LogRefused.
void Responder::BeginRequest() {
    t_answered = false;
}

void Responder::Answer(const httplib::Request& request, httplib::Response& response) {
    t_answered = true;
    // Ranges are answered here, against the file, so that a fault can ignore them and a range past the end of
    // a file is refused; cpp-httplib would read past the end. The request object is cpp-httplib's non-const
    // local, handed to handlers as const.
    const_cast<httplib::Request&>(request).ranges.clear();

    Request seen = Convert(request);
    const bool head = seen.method == "HEAD";
    // With no fault for this host, method and path, a default Fault changes nothing.
    const Fault fault = faults_.Take(seen.host, seen.method, seen.path).value_or(Fault{});
    Reply reply;
    // If WaitFor returns false during the delay, the answer is a 503 instead of the planned one.
    if (fault.delay.count() > 0 && !stop_.WaitFor(fault.delay)) {
        reply = Reply::Text(503, "stopping\n");
    } else if (head && fault.refuse_head != 0) {
        reply = RefusedHead(fault.refuse_head);
    } else {
        reply = Decide(seen, fault, head);
    }
    // Applied after the decision, so it overrides the status of any HEAD answer, refusals
    // included.
    if (head && fault.head_status) {
        reply.status = *fault.head_status;
    }
    // A fault's Content-MD5 is added to any reply, and FileReply leaves out its own when the fault
    // gives one.
    if (fault.content_md5) {
        reply.headers.emplace_back("Content-MD5", *fault.content_md5);
    }
    seen.status = reply.status;
    // Logged before Emit so the entry exists by the time the transfer starts adding body bytes
    // under this id.
    const std::uint64_t id = log_.Add(std::move(seen));
    Emit(std::move(reply), fault, head, response, id);
}

void Responder::LogRefused(const httplib::Request& request, const httplib::Response& response) {
    // cpp-httplib's logger runs after every response; when Answer ran, the request is logged
    // already.
    if (t_answered) {
        return;
    }
    Request seen = Convert(request);
    seen.status = response.status;
    log_.Add(std::move(seen));
}

Responder::Reply Responder::RefusedHead(int status) {
    // Any status other than these three gets the text "refused".
    const char* text = status == 405   ? "method not allowed\n"
                       : status == 501 ? "not implemented\n"
                       : status == 403 ? "forbidden\n"
                                       : "refused\n";
    Reply reply = Reply::Text(status, text);
    if (status == 405) {
        reply.headers.emplace_back("Allow", "GET");  // a 405 names what the resource does allow
    }
    return reply;
}

Responder::Reply Responder::Decide(const Request& request, const Fault& fault, bool head) {
    // Sources are tried in this order: fault redirect, fault status, route, then file.
    if (!fault.redirect_to.empty()) {
        Reply reply = Reply::Text(fault.redirect_status, "");
        reply.headers.emplace_back("Location", fault.redirect_to);
        return reply;
    }
    if (fault.status != 0) {
        return Reply::Text(fault.status, fault.status_body);
    }
    if (auto handler = routes_.Find(request.method, request.path)) {
        Response answer;
        try {
            // A throwing handler becomes a 500 carrying the exception's text, not a dropped
            // connection.
            answer = (*handler)(request);
        } catch (const std::exception& e) {
            return Reply::Text(500, std::string("route handler failed: ") + e.what() + "\n");
        } catch (...) {
            return Reply::Text(500, "route handler failed\n");
        }
        // Route answers get no range handling; Emit still applies throttle, cut and chunking to
        // them.
        Reply reply = Reply::Text(answer.status, std::move(answer.body));
        reply.content_type = answer.content_type;
        reply.headers = std::move(answer.headers);
        return reply;
    }
    // Other methods without a route get 404, not 405.
    if (request.method == "GET" || head) {
        return FileReply(request, fault, head);
    }
    return Reply::Text(404, "no route for " + request.method + " " + request.path + "\n");
}

Responder::Reply Responder::FileReply(const Request& request, const Fault& fault, bool head) {
    // serve_path lets a fault answer one URL with another file, which goes through the same checks
    // under the root.
    const auto path = Resolve(options_.root, fault.serve_path.empty() ? request.path : fault.serve_path);
    auto file = path ? OpenFile::Open(*path) : nullptr;
    if (!file) {
        return Reply::Text(404, "not found\n");
    }
    const std::int64_t size = file->size();
    Reply reply;
    reply.content_type = ContentTypeOf(*path);
    // The fault changes only this header; ranges are still honoured unless ignore_range is set.
    reply.headers.emplace_back("Accept-Ranges", fault.accept_ranges_none ? "none" : "bytes");
    // Both validators are computed even when no_validators hides them, because If-Range is
    // compared against them below.
    const std::string etag = file->ETag(fault.time_size_etag);
    const std::string last_modified = file->LastModified();
    if (!fault.no_validators) {
        reply.headers.emplace_back("ETag", etag);
        reply.headers.emplace_back("Last-Modified", last_modified);
    }
    reply.length = size;

    // A substring test, so "gzip;q=0" still counts. A gzipped answer is always a 200 that skips
    // ranges and the option's Content-MD5, and its ETag is the plain file's.
    if (fault.gzip_when_asked && request.Header("Accept-Encoding").find("gzip") != std::string::npos) {
        auto coded = Gzip(*file);
        if (!coded) {
            return Reply::Text(500, "cannot code the file\n");
        }
        Reply gzipped = Reply::Text(200, std::move(*coded));
        gzipped.content_type = reply.content_type;
        gzipped.headers = std::move(reply.headers);
        gzipped.headers.emplace_back("Content-Encoding", "gzip");
        gzipped.headers.emplace_back("Vary", "Accept-Encoding");
        return gzipped;
    }

    const std::string range = request.Range();
    // If-Range: the range only of the version the client names; any other gets the whole file.
    const std::string if_range = request.Header("If-Range");
    // Exact string comparison: a weak tag or a differently written date does not match, so the
    // client gets the whole file.
    const bool same_version =
        fault.ignore_if_range || if_range.empty() || if_range == etag || if_range == last_modified;
    // HEAD ignores Range, as HTTP says.
    if (!head && !fault.ignore_range && !range.empty() && same_version) {
        // For a 1000-byte file, a part from 100 to 199 gives 206 with offset 100, length 100 and
        // "bytes 100-199/1000". Any other kind leaves the whole file with 200.
        const ByteRange part = ParseByteRange(range, size);
        if (part.kind == ByteRange::Kind::kUnsatisfiable) {
            Reply refused = Reply::Text(416, "");
            refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return refused;
        }
        if (part.kind == ByteRange::Kind::kPart) {
            reply.status = 206;
            reply.offset = part.first;
            reply.length = part.last - part.first + 1;
            reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                                            std::to_string(part.last) + "/" +
                                                            std::to_string(size));
        }
    }
    // The hex or base64 form follows the option; when no digest comes back, the header is left
    // out.
    if (options_.content_md5 != Md5Header::kNone && !fault.content_md5) {
        if (auto digest = digests_.Md5(file->fd(), path->string())) {
            reply.headers.emplace_back(
                "Content-MD5", options_.content_md5 == Md5Header::kHex ? ToHex(*digest) : ToBase64(*digest));
        }
    }
    reply.file = std::move(file);
    return reply;
}

// Headers are set first. The body is then given directly, or as a content provider that
// cpp-httplib calls while writing the response.
void Responder::Emit(Reply reply, const Fault& fault, bool head, httplib::Response& response,
                     std::uint64_t id) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        response.set_header(name, value);
    }
    const std::string& type = reply.content_type;
    if (head) {
        // cpp-httplib never asks a provider for a HEAD body; providers here only carry the length it reports.
        const std::int64_t length = fault.head_length.value_or(reply.length);
        if (fault.chunked) {
            response.set_chunked_content_provider(type, [](size_t, httplib::DataSink&) { return false; });
        } else if (length < 0) {
            response.set_content_provider(type, [](size_t, httplib::DataSink&) { return false; });
        } else if (length == 0) {
            response.set_content("", type);
        } else {
            response.set_content_provider(static_cast<size_t>(length), type,
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
        }
        return;
    }
    // An empty non-chunked body needs no provider; a chunked one still goes through the transfer
    // so its final chunk is sent.
    if (reply.length == 0 && !fault.chunked) {
        response.set_content("", type);
        return;
    }
    // The provider's copies share the Transfer, so it lives as long as cpp-httplib holds the
    // provider. The callback adds each slice to log entry id.
    auto transfer = std::make_shared<Transfer>(
        std::move(reply.text), std::move(reply.file), reply.offset, reply.length, fault, stop_,
        [log = &log_, id](std::int64_t n) { log->AddBodySent(id, n); });
    if (fault.chunked) {
        response.set_chunked_content_provider(type, [transfer](size_t at, httplib::DataSink& sink) {
            return transfer->SendChunk(static_cast<std::int64_t>(at), sink);
        });
    } else {
        // The declared length is the reply's, so the announced size covers the whole span even
        // when a cut ends the body earlier.
        response.set_content_provider(static_cast<size_t>(reply.length), type,
                                      [transfer](size_t at, size_t, httplib::DataSink& sink) {
                                          return transfer->Send(static_cast<std::int64_t>(at), sink);
                                      });
    }
}

}  // namespace publisher
