#pragma once
// IEncryptedFile: base of the data stores kept as one whole file, plain or in the scrambled format.
//
// Scrambled format (integers little-endian; n = plain length, L = prefix length, 8 to 15):
//   offset 0       4 bytes   magic 0x5155564F (bytes 4F 56 55 51)
//   offset 4       4 bytes   checksum: WordSum of the plain data
//   offset 8       4 bytes   body length n + L
//   offset 12      n + L     body: prefix (byte 0 = L, random bytes, byte L-1 = L/2) then the plain data,
//                            byte k XOR-ed with scramble table entry k mod 16
//   offset 12+n+L  256 - L   tail of zero bytes
// Save writes exactly n + 268 bytes. Readers ignore everything after the body. Files made with another
// scramble table cannot be read; tools/datafile makes data files with this one.
//
// A derived store supplies its file's path through GetFilePath, asked afresh at every call, and calls Load
// and Save. The class has no data and no locks: Load and Save run to their end on the caller's thread,
// any thread. Save replaces the file atomically (pulib/atomic_file.h): readers on other threads or in
// other processes see the old or the new file, a failed or interrupted save leaves the old file whole. The
// folder is not created. Nothing here logs or throws; every failure is a false result.
//
// Load refuses (false, out unchanged): an empty path; a missing, unreadable or non-regular file; a file of
// 0 bytes or of 4 GiB or more; with decrypt true also a file under 12 bytes, a wrong magic (so a plain file
// is refused), a body length beyond the file, a bad prefix, a checksum mismatch or an empty result. On
// success out receives the content up to its first zero byte.
//
// Save refuses an empty path or empty data and leaves the file untouched.

#include <cstddef>
#include <cstdint>
#include <string>

namespace PULIB {

// An owned, zero-terminated byte block. Allocate(n) gives n zero bytes plus one zero byte after them.
class CByteBuffer {
public:
    CByteBuffer() = default;
    ~CByteBuffer() { Reset(); }
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // False for n 0 or when memory cannot be had (the old block is then already freed).
    bool Allocate(std::uint32_t n);
    bool AllocateFill(std::uint32_t n, unsigned char byte);
    void Reset();

    unsigned char* data = nullptr;
    std::uint32_t size = 0;
};

class IEncryptedFile {
public:
    // The full path of the store's file.
    virtual std::wstring GetFilePath() = 0;
    // The largest file Load reads; a larger one fails like a damaged one. Stores of server answers
    // (manifests, file lists, configuration) give a smaller cap.
    virtual std::size_t GetMaxFileSize() const { return kMaxFileSize; }

    bool Load(std::string& out, bool decrypt);
    bool Save(const std::string& data, bool encrypt);
    // Load with decrypt true, written as a plain file to dest_path. False for an empty dest_path.
    bool ExportDecoded(const std::wstring& dest_path);
    // The store's own file read plain, written scrambled to dest_path. False for an empty dest_path.
    bool ImportPlain(const std::wstring& dest_path);

    // The whole scrambled file for plain (n + 268 bytes); false for empty plain.
    static bool EncodeBuffer(const std::string& plain, CByteBuffer& out);
    // Header checks, unscramble, checksum test; out holds the plain data.
    static bool DecodeBuffer(const unsigned char* file, std::uint32_t size, CByteBuffer& out);
    static bool EncodeData(const std::string& plain, CByteBuffer& out);  // false for empty plain
    static bool DecodeData(const unsigned char* file, std::uint32_t size, CByteBuffer& out);  // null/0: false
    // Sum modulo 2^32 of the floor(size / 4) little-endian 32-bit words of data; 0 for null or size 0.
    static std::uint32_t WordSum(const void* data, std::uint32_t size);
    // The largest file a store reads; a bigger one is refused like a damaged one.
    static constexpr std::size_t kMaxFileSize = 64u << 20;
    // The whole regular file at path (PULIB::ReadRegularFile: no link, FIFO or device, at most
    // kMaxFileSize bytes); false for an empty or refused file.
    static bool ReadWholeFile(std::wstring path, CByteBuffer& out);
    // Replaces the file atomically; the folder is not created.
    static bool WriteWholeFile(std::wstring path, const void* data, std::uint32_t size);

protected:
    IEncryptedFile() = default;
    // Not virtual: stores are never deleted through this base.
    ~IEncryptedFile() = default;
};

// Prefix and scramble: writes n + L bytes to out (which must hold n + 15) and their count to out_len.
// False for a null pointer; n 0 writes nothing and leaves out_len untouched.
bool EncodeBody(const unsigned char* plain, std::uint32_t n, unsigned char* out, std::uint32_t* out_len);
// Unscramble, check and drop the prefix: body_len - L bytes to out and out_len. False for a bad prefix.
bool DecodeBody(const unsigned char* body, std::uint32_t body_len, unsigned char* out,
                std::uint32_t* out_len);

}  // namespace PULIB
