/*
 * Serializes a log group into a flat little-endian body, compresses it as a raw LZ4 block, and
 * computes the SHA-256 hex digest and the HMAC-SHA256 signature that a request carries. Encoding
 * writes the magic, then topic, source and tags, then a log count and each log's time and
 * key/value pairs. Every text is a 32-bit length followed by its bytes. Decoding walks the same
 * layout with a bounds-checked reader and accepts a body only when it is consumed to its last
 * byte. The compression and hashing helpers sit directly on LZ4 and OpenSSL calls and report
 * failure as false or an empty string.
 */
#include "logkit/log_group_codec.h"

#include <lz4.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstring>

namespace logkit {
namespace {

// Numbers travel little-endian, in as many bytes as their type has.
template <typename UInt>
void PutLittleEndian(std::string& out, UInt value) {
    // Byte i carries bits 8i to 8i+7, so the 32-bit value 0x01020304 goes out as the bytes 04 03
    // 02 01.
    for (std::size_t i = 0; i < sizeof(UInt); ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutU32(std::string& out, std::uint32_t value) {
    PutLittleEndian(out, value);
}

void PutU64(std::string& out, std::uint64_t value) {
    PutLittleEndian(out, value);
}

// There is no terminator after the bytes, so an empty text is just four zero bytes.
void PutText(std::string& out, const std::string& text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Each pair is written as key then value, in vector order; an empty list is only its zero count.
void PutPairs(std::string& out, const std::vector<Pair>& pairs) {
    PutU32(out, static_cast<std::uint32_t>(pairs.size()));
    for (const auto& [key, value] : pairs) {
        PutText(out, key);
        PutText(out, value);
    }
}

// Reads from an untrusted body: every length is checked against what is left before it is used.
class Reader {
public:
    // Every accessor returns false instead of reading past the end, and each caller stops at the
    // first false, so the cursor never passes the view's size.
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool U32(std::uint32_t& value) { return LittleEndian(value); }
    bool U64(std::uint64_t& value) { return LittleEndian(value); }
    bool Text(std::string& text) {
        std::uint32_t size = 0;
        // Comparing what is left against size, rather than adding pos_ + size, keeps a length near
        // 2^32 from wrapping the sum.
        if (!U32(size) || bytes_.size() - pos_ < size)
            return false;
        text.assign(bytes_.substr(pos_, size));
        pos_ += size;
        return true;
    }
    bool Pairs(std::vector<Pair>& pairs) {
        std::uint32_t count = 0;
        // Each pair takes at least 8 bytes: a count beyond that is a lie, not a reason to reserve memory.
        if (!U32(count) || count > (bytes_.size() - pos_) / 8)
            return false;
        // The pairs are resized first and filled in place, so a failure part-way leaves some of
        // them filled and the rest empty.
        pairs.resize(count);
        for (auto& [key, value] : pairs) {
            if (!Text(key) || !Text(value))
                return false;
        }
        return true;
    }
    // Must be the first read: it places the cursor just past the four-byte magic and rejects any
    // other prefix, or a body shorter than four bytes.
    bool Magic() {
        if (bytes_.size() < 4 || bytes_.substr(0, 4) != std::string_view(kGroupMagic, 4))
            return false;
        pos_ = 4;
        return true;
    }
    bool AtEnd() const { return pos_ == bytes_.size(); }
    std::size_t Left() const { return bytes_.size() - pos_; }

private:
    template <typename UInt>
    bool LittleEndian(UInt& value) {
        if (bytes_.size() - pos_ < sizeof(UInt))
            return false;
        value = 0;
        for (std::size_t i = 0; i < sizeof(UInt); ++i)
            value |= static_cast<UInt>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
        pos_ += sizeof(UInt);
        return true;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

// Example: an empty group encodes to 20 bytes: 4 for the magic, then four zero 32-bit fields for
// the topic length, source length, tag count and log count.
std::string EncodeLogGroup(const LogGroup& group) {
    std::string out(kGroupMagic, 4);
    PutText(out, group.topic);
    PutText(out, group.source);
    PutPairs(out, group.tags);
    PutU32(out, static_cast<std::uint32_t>(group.logs.size()));
    for (const auto& log : group.logs) {
        PutU64(out, log.time);
        PutPairs(out, log.contents);
    }
    return out;
}

// The size cap is checked before any parsing. On false, out may hold fields that were only partly
// read.
bool DecodeLogGroup(std::string_view body, LogGroup& out) {
    if (body.size() > kMaxRawBodySize)
        return false;
    Reader reader(body);
    if (!reader.Magic() || !reader.Text(out.topic) || !reader.Text(out.source) || !reader.Pairs(out.tags))
        return false;
    std::uint32_t count = 0;
    // A log takes at least 12 bytes.
    if (!reader.U32(count) || count > reader.Left() / 12)
        return false;
    // The 12 bytes are the 8-byte time plus the 4-byte pair count.
    out.logs.resize(count);
    for (auto& log : out.logs) {
        if (!reader.U64(log.time) || !reader.Pairs(log.contents))
            return false;
    }
    // Trailing bytes after the last log make the body more than exactly one group, so they are
    // rejected.
    return reader.AtEnd();
}

// LZ4_compressBound gives the worst-case output size, so the buffer is sized to it and then
// trimmed to the bytes actually written. Both size limits keep the length within an int.
bool Lz4Compress(std::string_view raw, std::string& out) {
    if (raw.size() > kMaxRawBodySize || raw.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
        return false;
    const int bound = LZ4_compressBound(static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(bound));
    const int written = LZ4_compress_default(raw.data(), out.data(), static_cast<int>(raw.size()), bound);
    if (written <= 0)
        return false;
    out.resize(static_cast<std::size_t>(written));
    return true;
}

// The caller must pass the exact uncompressed length. LZ4_decompress_safe never writes past
// raw_size, and any other output length fails.
bool Lz4Decompress(std::string_view compressed, std::size_t raw_size, std::string& out) {
    if (raw_size > kMaxRawBodySize || compressed.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    out.resize(raw_size);
    const int written = LZ4_decompress_safe(compressed.data(), out.data(),
                                            static_cast<int>(compressed.size()), static_cast<int>(raw_size));
    return written >= 0 && static_cast<std::size_t>(written) == raw_size;
}

// Returns an empty string if the digest fails. Otherwise each byte becomes two lower-case hex
// digits, high nibble first, which gives 64 characters for SHA-256.
std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

// The lines are joined by newlines with no trailing newline, and the headers come in a fixed
// order. Example: path "/logstores/a" and raw size 100 give a text that starts
// "POST\n/logstores/a\nx-log-apiversion:1\nx-log-bodyrawsize:100".
std::string StringToSign(std::string_view path, std::string_view project, std::size_t raw_size,
                         std::string_view body_sha256, std::string_view security_token) {
    std::string text = "POST\n";
    text += path;
    text += "\nx-log-apiversion:1\nx-log-bodyrawsize:";
    text += std::to_string(raw_size);
    text += "\nx-log-compresstype:lz4\nx-log-contentsha256:";
    text += body_sha256;
    text += "\nx-log-project:";
    text += project;
    text += "\nx-log-security-token:";
    text += security_token;
    return text;
}

// An empty result means either HMAC failed or the secret is too long for OpenSSL's int length.
std::string SignText(std::string_view secret, std::string_view text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (secret.size() > static_cast<std::size_t>(INT_MAX) ||
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &size) == nullptr) {
        return {};
    }
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For a 32-byte MAC that
    // is 4*11+1 = 45 bytes, trimmed to the 44 Base64 characters actually written.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(size));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

}  // namespace logkit
