// MD5 after RFC 1321, in the reference implementation's shape, and the digest helpers built on it.

#include "pulib/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fileread/regular_file.h"
#include "native_path.h"

namespace PULIB {
namespace {

// Shift amounts of the four rounds.
constexpr unsigned S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr unsigned S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr unsigned S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr unsigned S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// One 0x80 byte followed by zeros: padding starts with a single set bit, and Md5Final feeds
// between 1 and 64 bytes of it.
constexpr unsigned char kPadding[64] = {0x80};

// F takes bits from y where x is set and from z elsewhere; G below takes them from x where z is
// set and from y elsewhere.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (~x & z);
}
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & z) | (y & ~z);
}
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
}

// n ranges from 4 to 23 here, so neither shift reaches 32.
constexpr std::uint32_t RotateLeft(std::uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

// One MD5 operation: a becomes b + rotl(a + Fn(b, c, d) + x + ac, s). Callers rotate the roles of
// the registers so each step updates the next one.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, unsigned s,
          std::uint32_t ac) {
    a += Fn(b, c, d) + x + ac;
    a = RotateLeft(a, s) + b;
}

// Words to bytes, little-endian; length is a multiple of 4.
void Encode(unsigned char* output, const std::uint32_t* input, unsigned length) {
    // i counts words and j bytes, four per word; for example, 0x67452301 becomes the bytes 01 23
    // 45 67.
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xff);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
    }
}

// Bytes to words, little-endian; length is a multiple of 4.
void Decode(std::uint32_t* output, const unsigned char* input, unsigned length) {
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
        output[i] = static_cast<std::uint32_t>(input[j]) | (static_cast<std::uint32_t>(input[j + 1]) << 8) |
                    (static_cast<std::uint32_t>(input[j + 2]) << 16) |
                    (static_cast<std::uint32_t>(input[j + 3]) << 24);
    }
}

// Hashes an open stream to its end; false when a read fails before the end.
bool Md5Stream(FILE* file, unsigned char digest[16]) {
    Md5Context context;
    Md5Init(&context);
    unsigned char buffer[1024];
    std::size_t got = 0;
    // fread returns 0 both at end of file and on error; ferror tells them apart, so a file that
    // fails partway yields false and leaves the digest unwritten.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        Md5Update(&context, buffer, static_cast<std::uint32_t>(got));
    if (std::ferror(file) != 0)
        return false;
    Md5Final(digest, &context);
    return true;
}

// A regular file opened for reading without blocking (a FIFO planted in a checked folder would otherwise
// hang the check); null for anything else.
FILE* OpenRegular(const char* path) {
    struct stat st {};
    fileread::Result result = fileread::Result::kOk;
    // Opens through fileread::OpenRegularFile, following links; only whether a descriptor comes
    // back decides the outcome.
    const int fd = fileread::OpenRegularFile(path, fileread::Links::kFollow, st, result);
    if (fd < 0)
        return nullptr;
    // On success the FILE owns fd, so the later fclose closes it; on failure the descriptor is
    // closed here instead.
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}

// Takes ownership of file and closes it; returns 1 with a digest, or 0 for a null file or a read
// error.
int Md5OpenedFile(FILE* file, unsigned char digest[16]) {
    if (file == nullptr)
        return 0;
    const bool hashed = Md5Stream(file, digest);
    std::fclose(file);
    return hashed ? 1 : 0;
}

}  // namespace

void Md5Init(Md5Context* context) {
    // count is the message length in bits, as two 32-bit words with the low word first; state
    // holds the four chaining words, set to their standard start values.
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void Md5Update(Md5Context* context, const unsigned char* input, std::uint32_t length) {
    // Bytes already buffered: count[0] is in bits, so >> 3 gives bytes and & 0x3F their position
    // in the 64-byte block. For example, after 100 bytes count[0] is 800 and index is 36.
    unsigned index = (context->count[0] >> 3) & 0x3F;
    const std::uint32_t bits = length << 3;
    // Carries into the high word when the low word wraps; length >> 29 adds the bits that length
    // << 3 shifted out.
    if ((context->count[0] += bits) < bits)
        context->count[1]++;
    context->count[1] += length >> 29;

    const unsigned part = 64 - index;
    unsigned i = 0;
    // Completes the buffered block first, then hashes whole 64-byte blocks straight from input,
    // then buffers the rest. For example, with index 36 and length 100, 28 bytes finish the
    // buffer, input[28..91] forms one block, and 8 bytes stay buffered.
    if (length >= part) {
        std::memcpy(&context->buffer[index], input, part);
        Md5Transform(context->state, context->buffer);
        for (i = part; i + 63 < length; i += 64)
            Md5Transform(context->state, &input[i]);
        index = 0;
    }
    if (length > i)
        std::memcpy(&context->buffer[index], &input[i], length - i);
}

void Md5Final(unsigned char digest[16], Md5Context* context) {
    unsigned char bits[8];
    // The length is encoded before padding, so it counts only the message and not the padding
    // bytes.
    Encode(bits, context->count, 8);
    const unsigned index = (context->count[0] >> 3) & 0x3f;
    // Padding brings the byte count to 56 modulo 64, leaving room for the 8-byte length; for
    // example, index 60 needs 60 bytes and index 56 a full 64.
    const unsigned pad_length = index < 56 ? 56 - index : 120 - index;
    Md5Update(context, kPadding, pad_length);
    Md5Update(context, bits, 8);
    Encode(digest, context->state, 16);
    // The context is wiped after use, so it must go through Md5Init again before hashing anything
    // else.
    std::memset(context, 0, sizeof *context);
}

void Md5Transform(std::uint32_t state[4], const unsigned char block[64]) {
    // Working copies of the chaining words; x holds the block as 16 little-endian words.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    Decode(x, block, 64);

    // Round 1
    Step<F>(a, b, c, d, x[0], S11, 0xd76aa478);
    // Each step shifts the register roles by one place, so four steps update a, d, c and b in
    // turn, and round 1 takes the words in order 0 to 15.
    Step<F>(d, a, b, c, x[1], S12, 0xe8c7b756);
    Step<F>(c, d, a, b, x[2], S13, 0x242070db);
    Step<F>(b, c, d, a, x[3], S14, 0xc1bdceee);
    Step<F>(a, b, c, d, x[4], S11, 0xf57c0faf);
    Step<F>(d, a, b, c, x[5], S12, 0x4787c62a);
    Step<F>(c, d, a, b, x[6], S13, 0xa8304613);
    Step<F>(b, c, d, a, x[7], S14, 0xfd469501);
    Step<F>(a, b, c, d, x[8], S11, 0x698098d8);
    Step<F>(d, a, b, c, x[9], S12, 0x8b44f7af);
    Step<F>(c, d, a, b, x[10], S13, 0xffff5bb1);
    Step<F>(b, c, d, a, x[11], S14, 0x895cd7be);
    Step<F>(a, b, c, d, x[12], S11, 0x6b901122);
    Step<F>(d, a, b, c, x[13], S12, 0xfd987193);
    Step<F>(c, d, a, b, x[14], S13, 0xa679438e);
    Step<F>(b, c, d, a, x[15], S14, 0x49b40821);

    // Round 2
    Step<G>(a, b, c, d, x[1], S21, 0xf61e2562);
    // Round 2 takes the words starting at 1 and stepping by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
    Step<G>(d, a, b, c, x[6], S22, 0xc040b340);
    Step<G>(c, d, a, b, x[11], S23, 0x265e5a51);
    Step<G>(b, c, d, a, x[0], S24, 0xe9b6c7aa);
    Step<G>(a, b, c, d, x[5], S21, 0xd62f105d);
    Step<G>(d, a, b, c, x[10], S22, 0x02441453);
    Step<G>(c, d, a, b, x[15], S23, 0xd8a1e681);
    Step<G>(b, c, d, a, x[4], S24, 0xe7d3fbc8);
    Step<G>(a, b, c, d, x[9], S21, 0x21e1cde6);
    Step<G>(d, a, b, c, x[14], S22, 0xc33707d6);
    Step<G>(c, d, a, b, x[3], S23, 0xf4d50d87);
    Step<G>(b, c, d, a, x[8], S24, 0x455a14ed);
    Step<G>(a, b, c, d, x[13], S21, 0xa9e3e905);
    Step<G>(d, a, b, c, x[2], S22, 0xfcefa3f8);
    Step<G>(c, d, a, b, x[7], S23, 0x676f02d9);
    Step<G>(b, c, d, a, x[12], S24, 0x8d2a4c8a);

    // Round 3
    Step<H>(a, b, c, d, x[5], S31, 0xfffa3942);
    // Round 3 starts at word 5 and steps by 3 modulo 16: 5, 8, 11, 14, 1 and so on.
    Step<H>(d, a, b, c, x[8], S32, 0x8771f681);
    Step<H>(c, d, a, b, x[11], S33, 0x6d9d6122);
    Step<H>(b, c, d, a, x[14], S34, 0xfde5380c);
    Step<H>(a, b, c, d, x[1], S31, 0xa4beea44);
    Step<H>(d, a, b, c, x[4], S32, 0x4bdecfa9);
    Step<H>(c, d, a, b, x[7], S33, 0xf6bb4b60);
    Step<H>(b, c, d, a, x[10], S34, 0xbebfbc70);
    Step<H>(a, b, c, d, x[13], S31, 0x289b7ec6);
    Step<H>(d, a, b, c, x[0], S32, 0xeaa127fa);
    Step<H>(c, d, a, b, x[3], S33, 0xd4ef3085);
    Step<H>(b, c, d, a, x[6], S34, 0x04881d05);
    Step<H>(a, b, c, d, x[9], S31, 0xd9d4d039);
    Step<H>(d, a, b, c, x[12], S32, 0xe6db99e5);
    Step<H>(c, d, a, b, x[15], S33, 0x1fa27cf8);
    Step<H>(b, c, d, a, x[2], S34, 0xc4ac5665);

    // Round 4
    Step<I>(a, b, c, d, x[0], S41, 0xf4292244);
    // Round 4 starts at word 0 and steps by 7 modulo 16: 0, 7, 14, 5, 12 and so on.
    Step<I>(d, a, b, c, x[7], S42, 0x432aff97);
    Step<I>(c, d, a, b, x[14], S43, 0xab9423a7);
    Step<I>(b, c, d, a, x[5], S44, 0xfc93a039);
    Step<I>(a, b, c, d, x[12], S41, 0x655b59c3);
    Step<I>(d, a, b, c, x[3], S42, 0x8f0ccc92);
    Step<I>(c, d, a, b, x[10], S43, 0xffeff47d);
    Step<I>(b, c, d, a, x[1], S44, 0x85845dd1);
    Step<I>(a, b, c, d, x[8], S41, 0x6fa87e4f);
    Step<I>(d, a, b, c, x[15], S42, 0xfe2ce6e0);
    Step<I>(c, d, a, b, x[6], S43, 0xa3014314);
    Step<I>(b, c, d, a, x[13], S44, 0x4e0811a1);
    Step<I>(a, b, c, d, x[4], S41, 0xf7537e82);
    Step<I>(d, a, b, c, x[11], S42, 0xbd3af235);
    Step<I>(c, d, a, b, x[2], S43, 0x2ad7d2bb);
    Step<I>(b, c, d, a, x[9], S44, 0xeb86d391);

    // The block's result is added to the chaining state rather than stored, so each block builds
    // on all the blocks before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    // The decoded words are cleared so that no copy of the message stays in this stack frame.
    std::memset(x, 0, sizeof x);
}

// With length 0, no byte of data is read, which is what lets Md5String pass a null text.
void Md5Buffer(const void* data, unsigned length, unsigned char digest[16]) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, static_cast<const unsigned char*>(data), length);
    Md5Final(digest, &context);
}

void Md5String(const char* text, unsigned char digest[16]) {
    // A null text hashes as the empty string.
    Md5Buffer(text, text == nullptr ? 0 : static_cast<unsigned>(std::strlen(text)), digest);
}

// out needs room for 32 hex digits and a NUL.
void Md5StringHex(const char* text, char* out) {
    unsigned char digest[16];
    Md5String(text, digest);
    Md5DigestToHex(digest, out);
}

int Md5FileA(const char* path, unsigned char digest[16]) {
    // Returns 0 for a null path, a path that is not a regular file, or a failed read, and 1 with
    // the digest filled.
    return path == nullptr ? 0 : Md5OpenedFile(OpenRegular(path), digest);
}

int Md5FileW(const wchar_t* path, unsigned char digest[16]) {
    // The wide path is converted by detail::NativePath before the same open.
    return path == nullptr ? 0 : Md5OpenedFile(OpenRegular(detail::NativePath(path).c_str()), digest);
}

void Md5DigestToHex(const unsigned char digest[16], char* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < kMd5DigestSize; ++i) {
        // High nibble first, in lowercase; for example, 0xA5 gives a5.
        out[i * 2] = kDigits[digest[i] >> 4];
        out[i * 2 + 1] = kDigits[digest[i] & 0x0f];
    }
    // Writes 2 * kMd5DigestSize + 1 bytes in all: two per digest byte and the terminator.
    out[kMd5DigestSize * 2] = '\0';
}

int Md5HexToDigest(const char* text, unsigned char digest[16]) {
    if (text == nullptr)
        return -1;
    unsigned char* d = digest;
    // Returns the number of bytes parsed (16 on full success), fewer when the text is short or
    // meets a non-hex character, or EOF for an empty text; bytes after the stopping point keep
    // their old values.
    return std::sscanf(text,
                       "%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx", d,
                       d + 1, d + 2, d + 3, d + 4, d + 5, d + 6, d + 7, d + 8, d + 9, d + 10, d + 11, d + 12,
                       d + 13, d + 14, d + 15);
}

std::string Md5Hex(std::string text) {
    // An empty text gives an empty result, not the digest of the empty string.
    if (text.empty())
        return {};
    char hex[kMd5HexBufferSize];
    Md5StringHex(text.c_str(), hex);
    return hex;
}

std::string FileMd5Hex(const std::wstring& path) {
    unsigned char digest[16];
    // Any open or read failure yields an empty string, never a partial digest.
    if (Md5FileW(path.c_str(), digest) == 0)
        return {};
    char hex[kMd5HexBufferSize];
    Md5DigestToHex(digest, hex);
    return hex;
}

}  // namespace PULIB
