#pragma once
// MD5 message digests (RFC 1321) of buffers, texts and files.
//
// The core is the RFC's reference form: an 88-byte context driven by Md5Init, Md5Update and Md5Final.
// A digest is 16 bytes (the four state words little-endian, A first); its hex form is 32 lower-case
// hexadecimal characters ("%02x" per byte, first byte first). The C-string forms write the hex form into
// a caller's buffer of at least 33 bytes and end it with a NUL.
//
// Every function works on its own context, keeps no state, may run on any thread at once, and reports
// failure by its result alone; nothing here logs or throws.
//
// Two empty inputs differ on purpose: Md5StringHex("") (and Md5Buffer of length 0) is the digest of the
// empty message, d41d8cd98f00b204e9800998ecf8427e, while Md5Hex of an empty std::string is an empty text.
// md5_hex of the SDK helpers (sdkutil/sign_text.h) hashes every byte of its text, inner NULs included, and
// gives the empty message's digest for an empty text; Md5Hex stops at the text's first NUL.

#include <cstdint>
#include <string>

namespace PULIB {

// The RFC 1321 context.
struct Md5Context {
    std::uint32_t state[4];    // chaining values A, B, C, D
    std::uint32_t count[2];    // message length in bits modulo 2^64, low word first
    unsigned char buffer[64];  // input not yet processed
};
static_assert(sizeof(Md5Context) == 88);

inline constexpr unsigned kMd5DigestSize = 16;
inline constexpr unsigned kMd5HexBufferSize = 33;  // 32 characters and the NUL

// ---- Core ----
void Md5Init(Md5Context* context);
// Adds length bytes of input (input may be null only when length is 0).
void Md5Update(Md5Context* context, const unsigned char* input, std::uint32_t length);
// Pads, writes the 16-byte digest and clears the whole context.
void Md5Final(unsigned char digest[16], Md5Context* context);
// The RFC's four rounds over one 64-byte block.
void Md5Transform(std::uint32_t state[4], const unsigned char block[64]);

// ---- Digests ----
void Md5Buffer(const void* data, unsigned length, unsigned char digest[16]);
// The bytes before the NUL; null counts as the empty text.
void Md5String(const char* text, unsigned char digest[16]);
void Md5StringHex(const char* text, char* out);  // out: at least 33 bytes
// 1 when the whole file was read and hashed; 0 when it cannot be opened or a read fails (a folder, an
// I/O error). On 0 the digest is left untouched. Wide paths may use "/" or "\" as separator.
int Md5FileA(const char* path, unsigned char digest[16]);
int Md5FileW(const wchar_t* path, unsigned char digest[16]);

// ---- Hex texts ----
void Md5DigestToHex(const unsigned char digest[16], char* out);  // out: at least 33 bytes
// Reads up to 16 bytes, each as at most two hexadecimal digits (either case), with nothing between them.
// Returns the number of bytes read (sscanf's count), or -1 for an empty text (and for null). Bytes after
// that count keep their values.
int Md5HexToDigest(const char* text, unsigned char digest[16]);

// ---- std::string forms ----
// The hex digest of the text up to its first NUL; an empty text gives "" (not the empty message's digest).
std::string Md5Hex(std::string text);
// The hex digest of the file; "" when it cannot be opened or read.
std::string FileMd5Hex(const std::wstring& path);

}  // namespace PULIB
