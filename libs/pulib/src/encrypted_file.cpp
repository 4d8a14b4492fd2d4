/*
 * Packs text into a file made of a 12-byte header (a fixed magic word, a sum of the text's 4-byte
 * words, and the body length) followed by a body. The first block of the body opens with a prefix
 * of random length, and each 16-byte block is combined with a fixed table. EncodeBuffer and
 * DecodeBuffer build and check this format in memory through EncodeBody and DecodeBody. Load and
 * Save read and write the file named by GetFilePath, either encoded or raw. ExportDecoded and
 * ImportPlain convert the object's file from one form to the other and write the result to another
 * path.
 */
#include "pulib/encrypted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>

#include "pulib/atomic_file.h"
#include "pulib/files.h"
#include "pulib/strings.h"

namespace PULIB {
namespace {

constexpr std::uint32_t kMagic = 0x5155564F;
constexpr std::uint32_t kHeaderSize = 12;
constexpr std::uint32_t kBlockSize = 16;
constexpr std::uint32_t kMinPrefix = 8;
constexpr std::uint32_t kMaxPrefix = 15;
constexpr std::uint32_t kFileOverhead = kHeaderSize + 256;  // header plus prefix and tail

// Data files shipped beside the programs are made with this table (tools/datafile); changing it makes
// every existing file unreadable.
constexpr unsigned char kScrambleTable[kBlockSize] = {0x5A, 0xC3, 0x17, 0x8E, 0x61, 0xF4, 0x2B, 0x9D,
                                                      0x36, 0xE8, 0x0F, 0x72, 0xAB, 0x4C, 0xD1, 0x85};

// Header fields are little-endian, so byte 0 holds the lowest eight bits; WriteU32 stores them in
// the same order.
std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteU32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Each thread seeds its own engine once from random_device, so encoding the same text twice gives
// different prefix lengths and filler bytes.
std::uint32_t Random() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine();
}

// Combines a block of up to 16 bytes with the table from entry 0; the same call undoes it.
void Scramble(unsigned char* block, std::uint32_t m) {
    for (std::uint32_t j = 0; j < m; ++j) {
        block[j] ^= kScrambleTable[j];
    }
}

}  // namespace

// Allocates n bytes plus one zeroed byte past them, which keeps data usable as a terminated string
// for Load's assign. A size of 0 fails and leaves the old buffer in place. Otherwise the old
// buffer is released before the new one is tried, so a failed allocation leaves the buffer empty.
bool CByteBuffer::Allocate(std::uint32_t n) {
    if (n == 0) {
        return false;
    }
    Reset();
    data = new (std::nothrow) unsigned char[static_cast<std::size_t>(n) + 1];
    if (data == nullptr) {
        return false;
    }
    std::memset(data, 0, static_cast<std::size_t>(n) + 1);
    size = n;
    return true;
}

bool CByteBuffer::AllocateFill(std::uint32_t n, unsigned char byte) {
    if (!Allocate(n)) {
        return false;
    }
    std::memset(data, byte, n);
    return true;
}

void CByteBuffer::Reset() {
    delete[] data;
    data = nullptr;
    size = 0;
}

bool EncodeBody(const unsigned char* plain, std::uint32_t n, unsigned char* out, std::uint32_t* out_len) {
    if (plain == nullptr || out == nullptr || out_len == nullptr) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    *out_len = 0;
    // The prefix length lies in [8, 15]. For example, a length of 10 gives block[0]=10, random
    // bytes in positions 1 to 8, block[9]=5, and room for 6 plain bytes in the first block.
    const std::uint32_t prefix_len = kMinPrefix + Random() % 8;
    unsigned char block[kBlockSize];
    block[0] = static_cast<unsigned char>(prefix_len);
    for (std::uint32_t i = 1; i + 1 < prefix_len; ++i) {
        block[i] = static_cast<unsigned char>(Random() % 256);
    }
    block[prefix_len - 1] = static_cast<unsigned char>(prefix_len / 2);

    std::uint32_t remaining = n;
    const std::uint32_t first_data = std::min(kBlockSize - prefix_len, remaining);
    std::memcpy(block + prefix_len, plain, first_data);
    std::uint32_t m = prefix_len + first_data;
    plain += first_data;
    remaining -= first_data;
    // Each pass scrambles and emits the filled block, then refills it with up to 16 plain bytes.
    // The body therefore comes to exactly n + prefix_len bytes, and only its last block can be
    // shorter than 16.
    for (;;) {
        Scramble(block, m);
        std::memcpy(out + *out_len, block, m);
        *out_len += m;
        if (remaining == 0) {
            break;
        }
        m = std::min(kBlockSize, remaining);
        std::memcpy(block, plain, m);
        plain += m;
        remaining -= m;
    }
    return true;
}

// Undoes EncodeBody. Decoding fails unless the first block carries a prefix length in [8, 15] that
// fits inside the block, and unless that prefix ends with half the length. At most body_len - 8
// bytes are written to out.
bool DecodeBody(const unsigned char* body, std::uint32_t body_len, unsigned char* out,
                std::uint32_t* out_len) {
    if (out_len == nullptr || (body_len > 0 && (body == nullptr || out == nullptr))) {
        return false;
    }
    *out_len = 0;
    if (body_len == 0) {
        return true;
    }
    unsigned char block[kBlockSize];
    std::uint32_t m = std::min(kBlockSize, body_len);
    std::memcpy(block, body, m);
    Scramble(block, m);
    const std::uint32_t prefix_len = block[0];
    if (prefix_len < kMinPrefix || prefix_len > kMaxPrefix || prefix_len > m ||
        block[prefix_len - 1] != prefix_len / 2) {
        return false;
    }
    std::memcpy(out, block + prefix_len, m - prefix_len);
    *out_len = m - prefix_len;
    // Blocks after the first carry no prefix, so each one is copied whole after unscrambling.
    for (std::uint32_t pos = m; pos < body_len; pos += m) {
        m = std::min(kBlockSize, body_len - pos);
        std::memcpy(block, body + pos, m);
        Scramble(block, m);
        std::memcpy(out + *out_len, block, m);
        *out_len += m;
    }
    return true;
}

// Adds the input as little-endian 4-byte words, wrapping at 2^32. Trailing bytes beyond the last
// whole word are not counted: for 7 bytes, only bytes 0 to 3 are summed.
std::uint32_t IEncryptedFile::WordSum(const void* data, std::uint32_t size) {
    if (data == nullptr || size == 0) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i + 4 <= size; i += 4) {
        sum += ReadU32(bytes + i);
    }
    return sum;
}

bool IEncryptedFile::EncodeBuffer(const std::string& plain, CByteBuffer& out) {
    if (plain.empty() || plain.size() > UINT32_MAX - kFileOverhead) {
        return false;
    }
    const auto n = static_cast<std::uint32_t>(plain.size());
    CByteBuffer work;
    // The body is n plus a prefix of at most 15 bytes, so n + 268 leaves room after the 12-byte
    // header. The zero fill is what pads the rest.
    if (!work.AllocateFill(n + kFileOverhead, 0)) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
    WriteU32(work.data, kMagic);
    WriteU32(work.data + 4, WordSum(bytes, n));
    std::uint32_t len = 0;
    if (!EncodeBody(bytes, n, work.data + kHeaderSize, &len)) {
        return false;
    }
    WriteU32(work.data + 8, len);
    if (!out.Allocate(work.size)) {
        return false;
    }
    // out receives the whole work buffer of n + 268 bytes, not only the header and body. Readers
    // find the end of the body through the length written at offset 8.
    std::memcpy(out.data, work.data, work.size);
    return true;
}

// Checks, in order: the magic word, that the stored body length fits in the bytes after the
// header, that the body decodes, and that the decoded text's word sum matches the one at offset 4.
// On success, out holds exactly the decoded length.
bool IEncryptedFile::DecodeBuffer(const unsigned char* file, std::uint32_t size, CByteBuffer& out) {
    if (file == nullptr || size < kHeaderSize) {
        return false;
    }
    if (ReadU32(file) != kMagic) {
        return false;
    }
    const std::uint32_t body_len = ReadU32(file + 8);
    // size was checked to be at least 12 above, so size - kHeaderSize cannot wrap.
    if (body_len > size - kHeaderSize) {
        return false;
    }
    CByteBuffer decoded;
    // size bytes are enough, because the decoded text is always shorter than the body.
    if (!decoded.AllocateFill(size, 0)) {
        return false;
    }
    std::uint32_t len = 0;
    if (!DecodeBody(file + kHeaderSize, body_len, decoded.data, &len)) {
        return false;
    }
    if (WordSum(decoded.data, len) != ReadU32(file + 4)) {
        return false;
    }
    if (!out.Allocate(len)) {
        return false;
    }
    std::memcpy(out.data, decoded.data, len);
    return true;
}

bool IEncryptedFile::EncodeData(const std::string& plain, CByteBuffer& out) {
    return !plain.empty() && EncodeBuffer(plain, out);
}

bool IEncryptedFile::DecodeData(const unsigned char* file, std::uint32_t size, CByteBuffer& out) {
    return file != nullptr && size != 0 && DecodeBuffer(file, size, out);
}

bool IEncryptedFile::ReadWholeFile(std::wstring path, CByteBuffer& out) {
    std::string bytes;
    // Uses the fixed kMaxFileSize limit, where Load asks GetMaxFileSize. An empty file counts as a
    // failure.
    if (ReadRegularFile(path, kMaxFileSize, bytes) != ReadFileResult::kOk || bytes.empty()) {
        return false;
    }
    out.Reset();
    if (!out.AllocateFill(static_cast<std::uint32_t>(bytes.size()), 0)) {
        return false;
    }
    std::memcpy(out.data, bytes.data(), bytes.size());
    return true;
}

bool IEncryptedFile::WriteWholeFile(std::wstring path, const void* data, std::uint32_t size) {
    if (path.empty()) {
        return false;
    }
    // Only an empty path is refused here, so a size of 0 is passed on to WriteFileAtomically.
    return WriteFileAtomically(path, data, size);
}

// Without decrypt, the raw file bytes are returned. In both modes assign stops at the first zero
// byte, and the extra zero byte that CByteBuffer appends ensures one always exists.
bool IEncryptedFile::Load(std::string& out, bool decrypt) {
    const std::wstring path = GetFilePath();
    if (path.empty()) {
        return false;
    }
    std::string bytes;
    if (ReadRegularFile(path, GetMaxFileSize(), bytes) != ReadFileResult::kOk || bytes.empty()) {
        return false;
    }
    CByteBuffer file;
    if (!file.AllocateFill(static_cast<std::uint32_t>(bytes.size()), 0)) {
        return false;
    }
    std::memcpy(file.data, bytes.data(), bytes.size());
    if (!decrypt) {
        out.assign(reinterpret_cast<const char*>(file.data));
        return true;
    }
    CByteBuffer plain;
    if (!DecodeBuffer(file.data, file.size, plain)) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(plain.data));
    return true;
}

// Empty data is refused in both modes. Encrypted output goes through EncodeBuffer, so the file on
// disk holds the full padded buffer.
bool IEncryptedFile::Save(const std::string& data, bool encrypt) {
    const std::wstring path = GetFilePath();
    if (path.empty() || data.empty()) {
        return false;
    }
    if (!encrypt) {
        return data.size() <= UINT32_MAX &&
               WriteWholeFile(path, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    CByteBuffer encoded;
    if (!EncodeBuffer(data, encoded)) {
        return false;
    }
    return WriteWholeFile(path, encoded.data, encoded.size);
}

// Decodes this object's own file and writes the plain text to dest_path, leaving the source file
// as it was.
bool IEncryptedFile::ExportDecoded(const std::wstring& dest_path) {
    if (dest_path.empty()) {
        return false;
    }
    std::string plain;
    if (!Load(plain, true)) {
        return false;
    }
    return WriteWholeFile(dest_path, plain.data(), static_cast<std::uint32_t>(plain.size()));
}

// Reads this object's own file as plain text, encodes it, and writes the encoded form to
// dest_path; the source file is not changed.
bool IEncryptedFile::ImportPlain(const std::wstring& dest_path) {
    if (dest_path.empty()) {
        return false;
    }
    std::string plain;
    if (!Load(plain, false)) {
        return false;
    }
    CByteBuffer encoded;
    if (!EncodeBuffer(plain, encoded)) {
        return false;
    }
    return WriteWholeFile(dest_path, encoded.data, encoded.size);
}

}  // namespace PULIB
