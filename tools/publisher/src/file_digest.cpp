#include "file_digest.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

namespace publisher {
namespace {

std::optional<Md5Digest> Compute(int fd, std::int64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return std::nullopt;
    }
    std::vector<char> buffer(1 << 20);
    std::int64_t offset = 0;
    while (offset < size) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace

std::optional<Md5Digest> FileDigests::Md5(int fd, const std::string& path) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    const std::int64_t size = st.st_size;
    const std::int64_t mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(path);
        if (it != cache_.end() && it->second.size == size && it->second.mtime_ns == mtime_ns) {
            return it->second.digest;
        }
    }
    // Digest outside the lock: other requests go on while a large file is read.
    auto digest = Compute(fd, size);
    // File times are coarse (a few milliseconds): a file rewritten with the same size right after it was read
    // may keep its time. Only a file left alone for a while is remembered, so a rewrite is always seen.
    const auto age = std::chrono::system_clock::now().time_since_epoch() - std::chrono::nanoseconds(mtime_ns);
    if (digest && age > std::chrono::seconds(2)) {
        std::lock_guard lock(mutex_);
        cache_.insert_or_assign(path, Entry{size, mtime_ns, *digest});
    }
    return digest;
}

std::string ToHex(const Md5Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::string ToBase64(const Md5Digest& digest) {
    unsigned char out[32] = {};
    const int n = EVP_EncodeBlock(out, digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace publisher
