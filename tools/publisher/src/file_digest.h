#pragma once
// MD5 digests of served files, remembered per path, size and modification time so that a large file is read
// once however often it is asked for (once it has not changed for a few seconds). Thread-safe.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace publisher {

using Md5Digest = std::array<unsigned char, 16>;

class FileDigests {
public:
    // The digest of the open file `fd` known as `path`; nothing when it cannot be read.
    std::optional<Md5Digest> Md5(int fd, const std::string& path);

private:
    struct Entry {
        std::int64_t size;
        std::int64_t mtime_ns;
        Md5Digest digest;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> cache_;
};

std::string ToHex(const Md5Digest& digest);
std::string ToBase64(const Md5Digest& digest);

}  // namespace publisher
