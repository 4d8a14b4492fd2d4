#include "resume_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "file_util.h"
#include "pulib/atomic_file.h"

namespace DOWNLOADER {
namespace {

using nlohmann::json;

const json& Member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw std::runtime_error(std::string("missing key \"") + key + "\"");
    }
    return *it;
}

// Strict readers: a number where a string belongs, a real or a boolean where an integer belongs, is an
// error, not a conversion.
int64_t Integer(const json& object, const char* key) {
    const json& value = Member(object, key);
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
}

std::string Text(const json& object, const char* key) {
    const json& value = Member(object, key);
    if (value.is_string()) {
        return value.get<std::string>();
    }
    throw std::runtime_error(std::string("\"") + key + "\" is not a string");
}

// A key that indexes written before it existed lack: empty when missing.
std::string OptionalText(const json& object, const char* key) {
    return object.contains(key) ? Text(object, key) : std::string();
}

}  // namespace

std::string EncodeResumeIndex(const ResumeIndex& index) {
    json slices = json::array();
    for (const IndexSlice& slice : index.slices) {
        slices.push_back({{"begin", slice.begin}, {"capacity", slice.capacity}, {"end", slice.end}});
    }
    // nlohmann's object keeps its keys sorted by byte order, as the format requires.
    json body = {{"content_md5", index.content_md5},
                 {"file_size", index.file_size},
                 {"redirect_url", index.redirect_url},
                 {"slices", std::move(slices)},
                 {"target_tmp_file_path", index.target_tmp_file_path},
                 {"update_time", index.update_time},
                 {"url", index.url}};
    // Written only when the server sent them, so an index without them is byte for byte what it was.
    if (!index.etag.empty()) {
        body["etag"] = index.etag;
    }
    if (!index.last_modified.empty()) {
        body["last_modified"] = index.last_modified;
    }
    std::string bytes(kResumeIndexHeader);
    bytes += body.dump(-1, ' ', false, json::error_handler_t::replace);
    return bytes;
}

IndexDecodeResult DecodeResumeIndex(std::string_view bytes, ResumeIndex& out, std::string& error) {
    if (bytes.size() < kResumeIndexHeader.size() ||
        bytes.substr(0, kResumeIndexHeader.size()) != kResumeIndexHeader) {
        error = "bad header";
        return IndexDecodeResult::kBadHeader;
    }
    std::string_view body = bytes.substr(kResumeIndexHeader.size());
    body = body.substr(0, body.find('\0'));
    try {
        const json root = json::parse(body.begin(), body.end());
        if (!root.is_object()) {
            throw std::runtime_error("the body is not an object");
        }
        ResumeIndex index;
        index.content_md5 = Text(root, "content_md5");
        index.etag = OptionalText(root, "etag");
        index.last_modified = OptionalText(root, "last_modified");
        index.file_size = Integer(root, "file_size");
        index.redirect_url = Text(root, "redirect_url");
        index.target_tmp_file_path = Text(root, "target_tmp_file_path");
        index.update_time = Integer(root, "update_time");
        index.url = Text(root, "url");
        const json& slices = Member(root, "slices");
        if (!slices.is_array()) {
            throw std::runtime_error("\"slices\" is not an array");
        }
        if (slices.size() > kMaxResumeIndexSlices) {
            throw std::runtime_error("more than " + std::to_string(kMaxResumeIndexSlices) + " slices");
        }
        for (const json& item : slices) {
            if (!item.is_object()) {
                throw std::runtime_error("a slice is not an object");
            }
            index.slices.push_back({Integer(item, "begin"), Integer(item, "end"), Integer(item, "capacity")});
        }
        out = std::move(index);
        return IndexDecodeResult::kOk;
    } catch (const std::exception& e) {
        error = e.what();
        return IndexDecodeResult::kBadBody;
    }
}

// The index's bytes; false when it cannot be encoded.
static bool EncodeQuietly(const ResumeIndex& index, std::string& bytes) {
    try {
        bytes = EncodeResumeIndex(index);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool WriteResumeIndexFile(const std::string& path, const ResumeIndex& index, bool durable) {
    if (path.empty()) {
        return false;
    }
    std::string bytes;
    if (!EncodeQuietly(index, bytes)) {
        return false;
    }
    return PULIB::WriteFileAtomically(path, bytes.data(), bytes.size(), nullptr, durable);
}

bool SaveResumeIndexDurably(const std::string& path, const ResumeIndex& index, std::mutex& rename_lock,
                            void (*step)(int)) {
    std::string bytes;
    if (path.empty() || !EncodeQuietly(index, bytes)) {
        return false;
    }
    PULIB::PreparedFile prepared;
    if (!PULIB::PrepareFileReplace(path, bytes.data(), bytes.size(), prepared, nullptr, true)) {
        return false;
    }
    if (step != nullptr) {
        step(2);
    }
    // The new index swaps names with the old one, which is removed after the lock: renaming over it would
    // free it under the lock, and freeing a file can wait for the disk (discard, writeback), holding up the
    // other saves of the index and through them the transfers.
    bool renamed = false;
    std::string replaced;
    {
        std::lock_guard<std::mutex> lock(rename_lock);
        if (renameat2(AT_FDCWD, prepared.temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            replaced.swap(prepared.temp);
            renamed = true;
        } else {
            renamed = PULIB::RenamePrepared(prepared);
        }
    }
    if (!renamed) {
        return false;
    }
    if (step != nullptr) {
        step(3);
    }
    if (!replaced.empty()) {
        RemoveFile(replaced);
    }
    PULIB::FlushFolderOf(path);
    return true;
}

bool SwapResumeIndexFile(const std::string& path, const std::string& spare, const ResumeIndex& index) {
    if (path.empty() || spare.empty()) {
        return false;
    }
    std::string bytes;
    if (!EncodeQuietly(index, bytes)) {
        return false;
    }
    int fd = OpenRegularFile(spare, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        fd = open(spare.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        return WriteResumeIndexFile(path, index, false);
    }
    // Never shorter than before: cutting the file would free its blocks, the wait this save avoids. The
    // reader ends the index at the first NUL byte.
    struct stat info {};
    if (fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) > bytes.size() &&
        static_cast<uint64_t>(info.st_size) <= kMaxResumeIndexBytes) {
        bytes.resize(static_cast<size_t>(info.st_size), '\0');
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        done += static_cast<size_t>(put);
    }
    close(fd);
    if (done != bytes.size()) {
        return false;
    }
    if (renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        // No index yet: moving the spare there replaces nothing.
        return rename(spare.c_str(), path.c_str()) == 0;
    }
    return WriteResumeIndexFile(path, index, false);
}

bool ReadResumeIndexFile(const std::string& path, std::string& bytes) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    // Read one byte past the limit, so a file that grows meanwhile is caught too.
    std::string data;
    char buffer[8192];
    bool ok = true;
    while (ok && data.size() <= kMaxResumeIndexBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    const int saved = errno;
    close(fd);
    if (ok && data.size() > kMaxResumeIndexBytes) {
        errno = EFBIG;
        return false;
    }
    errno = saved;
    if (ok) {
        bytes = std::move(data);
    }
    return ok;
}

}  // namespace DOWNLOADER
