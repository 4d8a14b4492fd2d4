/*
 * Computes a whole file's digest as lower-case hex by reading it in blocks through an engine
 * picked by hash type: OpenSSL EVP for MD5, SHA-1 and SHA-256, zlib's crc32 for CRC-32. Each
 * public routine builds a fresh engine; Digest rewinds the stream, calls Init, feeds every block
 * to Update in order and calls Final once. An owner's stop request is checked between reads, and
 * the output string is written only on success.
 */
#include "file_digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <memory>

#include "downloader_private.h"
#include "file_util.h"

namespace DOWNLOADER {
namespace {

// Large enough that the per-read cost vanishes against the digest, small enough that a stop is seen at once.
constexpr size_t kBlockSize = 64 * 1024;

// Two digits per byte, high nibble first: the byte 0xA7 gives "a7", so N bytes give 2N characters.
std::string ToHex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(count * 2, '\0');
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return text;
}

// Init, Update and Final must be called in that order on one engine; each answers false when its
// step fails.
class Engine {
public:
    virtual ~Engine() = default;
    virtual bool Init() = 0;
    virtual bool Update(const unsigned char* data, size_t count) = 0;
    virtual bool Final(std::string& text) = 0;
};

class EvpEngine : public Engine {
public:
    explicit EvpEngine(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) {}
    ~EvpEngine() override { EVP_MD_CTX_free(ctx_); }
    bool Init() override {
        return ctx_ != nullptr && md_ != nullptr && EVP_DigestInit_ex(ctx_, md_, nullptr) == 1;
    }
    bool Update(const unsigned char* data, size_t count) override {
        return EVP_DigestUpdate(ctx_, data, count) == 1;
    }
    bool Final(std::string& text) override {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) {
            return false;
        }
        // length is the size OpenSSL reports for the chosen digest, 16 bytes for MD5 and 32 for
        // SHA-256.
        text = ToHex(digest, length);
        return true;
    }

private:
    const EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

class Crc32Engine : public Engine {
public:
    bool Init() override {
        crc_ = crc32(0L, Z_NULL, 0);
        return true;
    }
    bool Update(const unsigned char* data, size_t count) override {
        crc_ = crc32(crc_, data, static_cast<uInt>(count));
        return true;
    }
    bool Final(std::string& text) override {
        // Bytes are laid out most significant first, so a value of 0x1A2B3C4D becomes "1a2b3c4d",
        // the usual printed form of a CRC-32.
        const uint32_t value = static_cast<uint32_t>(crc_);
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        text = ToHex(bytes, 4);
        return true;
    }

private:
    uLong crc_ = 0;
};

std::unique_ptr<Engine> MakeEngine(HashType type) {
    switch (type) {
        case MD5:
            return std::make_unique<EvpEngine>(EVP_md5());
        case CRC32:
            return std::make_unique<Crc32Engine>();
        case SHA1:
            return std::make_unique<EvpEngine>(EVP_sha1());
        case SHA256:
            return std::make_unique<EvpEngine>(EVP_sha256());
    }
    // Reached only for a type outside the four cases; both callers turn the null into
    // CALCULATE_HASH_FAILED.
    return nullptr;
}

// Reads the stream from its start to its end through the engine.
Result Digest(FILE* stream, const DownloaderPrivate* owner, Engine& engine, std::string& out) {
    // Rewinding makes the stream form read from the start whatever position the caller left it at.
    if (SeekFile(stream, 0, SEEK_SET) != 0 || !engine.Init()) {
        return CALCULATE_HASH_FAILED;
    }
    // Clears an error flag left by earlier use of the stream, so the ferror check below reflects
    // only this pass.
    clearerr(stream);
    unsigned char block[kBlockSize];
    for (;;) {
        const size_t got = fread(block, 1, sizeof block, stream);
        // fread returns 0 both at the end and on an error; ferror after the loop tells the two
        // apart.
        if (got == 0) {
            break;
        }
        // Checked after each read and before the block is fed, so a stop costs at most one more
        // block's read.
        if (owner != nullptr && owner->StopRequested()) {
            return CANCELED;
        }
        if (!engine.Update(block, got)) {
            return CALCULATE_HASH_FAILED;
        }
    }
    // A read error is not the end of the file: the digest of a part must never pass for the whole.
    if (ferror(stream)) {
        return CALCULATE_HASH_FAILED;
    }
    std::string text;
    if (!engine.Final(text)) {
        return CALCULATE_HASH_FAILED;
    }
    // out changes only here, so every failing or canceled path leaves it as the caller passed it.
    out = std::move(text);
    return SUCCESSED;
}

}  // namespace

Result CalcFileHash(HashType type, FILE* stream, const DownloaderPrivate* owner, std::string& out) {
    std::unique_ptr<Engine> engine = MakeEngine(type);
    if (!engine || stream == nullptr) {
        return CALCULATE_HASH_FAILED;
    }
    return Digest(stream, owner, *engine, out);
}

Result CalcFileHash(HashType type, const std::string& path, const DownloaderPrivate* owner,
                    std::string& out) {
    std::unique_ptr<Engine> engine = MakeEngine(type);
    if (!engine) {
        return CALCULATE_HASH_FAILED;
    }
    FILE* stream = OpenFile(path, "rb");
    if (stream == nullptr) {
        return CALCULATE_HASH_FAILED;
    }
    // The stream is closed whatever Digest answered, CANCELED included.
    const Result result = Digest(stream, owner, *engine, out);
    CloseFile(stream);
    return result;
}

Result CalcFileMd5(const std::string& path, const DownloaderPrivate* owner, std::string& out) {
    return CalcFileHash(MD5, path, owner, out);
}
Result CalcFileMd5(FILE* stream, const DownloaderPrivate* owner, std::string& out) {
    return CalcFileHash(MD5, stream, owner, out);
}
Result CalcFileCrc32(const std::string& path, const DownloaderPrivate* owner, std::string& out) {
    return CalcFileHash(CRC32, path, owner, out);
}
Result CalcFileCrc32(FILE* stream, const DownloaderPrivate* owner, std::string& out) {
    return CalcFileHash(CRC32, stream, owner, out);
}
Result CalcFileSha1(const std::string& path, const DownloaderPrivate* owner, std::string& out) {
    return CalcFileHash(SHA1, path, owner, out);
}
Result CalcFileSha1(FILE* stream, const DownloaderPrivate* owner, std::string& out) {
    return CalcFileHash(SHA1, stream, owner, out);
}
Result CalcFileSha256(const std::string& path, const DownloaderPrivate* owner, std::string& out) {
    return CalcFileHash(SHA256, path, owner, out);
}
Result CalcFileSha256(FILE* stream, const DownloaderPrivate* owner, std::string& out) {
    return CalcFileHash(SHA256, stream, owner, out);
}

}  // namespace DOWNLOADER
