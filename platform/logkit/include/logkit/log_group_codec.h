#pragma once
// The kit's wire form (README.md): the log-group body, its LZ4 block compression and the request
// signature. The producer writes with these; a log service (the local publisher's) reads with them.
//
// Stateless free functions; any thread; they neither log nor throw (a failed allocation aside).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logkit {

using Pair = std::pair<std::string, std::string>;

struct LogRecord {
    std::uint64_t time = 0;  // seconds since the Unix epoch, UTC
    std::vector<Pair> contents;

    bool operator==(const LogRecord&) const = default;
};

struct LogGroup {
    std::string topic;
    std::string source;
    std::vector<Pair> tags;
    std::vector<LogRecord> logs;

    bool operator==(const LogGroup&) const = default;
};

inline constexpr char kGroupMagic[] = "LKG1";
// A body larger than this (before compression) is neither written nor read.
inline constexpr std::size_t kMaxRawBodySize = 128u << 20;

// The body before compression.
std::string EncodeLogGroup(const LogGroup& group);
// Reads a body; false for anything that is not exactly one well-formed group (out is then unspecified).
bool DecodeLogGroup(std::string_view body, LogGroup& out);

// LZ4 block format, no frame. False when the input is too large or the data does not decompress to
// exactly raw_size bytes.
bool Lz4Compress(std::string_view raw, std::string& out);
bool Lz4Decompress(std::string_view compressed, std::size_t raw_size, std::string& out);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

// The text that the signature covers (README.md, "Signature").
std::string StringToSign(std::string_view path, std::string_view project, std::size_t raw_size,
                         std::string_view body_sha256, std::string_view security_token);
// Base64 of HMAC-SHA256(secret, text).
std::string SignText(std::string_view secret, std::string_view text);

}  // namespace logkit
