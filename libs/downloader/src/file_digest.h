#pragma once
// Digests of a whole file: MD5 (RFC 1321), CRC-32 (the CRC of zlib and IEEE 802.3), SHA-1 and SHA-256
// (FIPS 180-4), each as lower-case hexadecimal text without separators (32, 8, 40 and 64 digits).
//
// Each routine has a path form, which opens the file for reading and closes it before returning, and a
// stream form, which reads an open stream from its start and leaves it at the end. The file is read in
// blocks; when an owner (the state of a running download) is given, its stop request is checked after every
// block, so a stop is seen within one block.
//
// Results: SUCCESSED with the text in `out` (replacing its content); CALCULATE_HASH_FAILED when the file
// cannot be opened or read, no stream is given, or the digest is not available; CANCELED when the owner
// asked to stop. On failure `out` is left untouched. The routines keep no shared state and may run on any
// thread; the stream form must not run concurrently with other use of the same stream.

#include <cstdio>
#include <string>

#include "downloader/types.h"

namespace DOWNLOADER {

struct DownloaderPrivate;

Result CalcFileMd5(const std::string& path, const DownloaderPrivate* owner, std::string& out);
Result CalcFileMd5(FILE* stream, const DownloaderPrivate* owner, std::string& out);
Result CalcFileCrc32(const std::string& path, const DownloaderPrivate* owner, std::string& out);
Result CalcFileCrc32(FILE* stream, const DownloaderPrivate* owner, std::string& out);
Result CalcFileSha1(const std::string& path, const DownloaderPrivate* owner, std::string& out);
Result CalcFileSha1(FILE* stream, const DownloaderPrivate* owner, std::string& out);
Result CalcFileSha256(const std::string& path, const DownloaderPrivate* owner, std::string& out);
Result CalcFileSha256(FILE* stream, const DownloaderPrivate* owner, std::string& out);

// The routine of the given type; a type outside MD5..SHA256 gives CALCULATE_HASH_FAILED without reading.
Result CalcFileHash(HashType type, const std::string& path, const DownloaderPrivate* owner, std::string& out);
Result CalcFileHash(HashType type, FILE* stream, const DownloaderPrivate* owner, std::string& out);

}  // namespace DOWNLOADER
