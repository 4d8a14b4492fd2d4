#pragma once
// Texts of the SDK request signing.
//
// Stateless free functions; any thread; they neither log nor throw.

#include <string>

// The MD5 digest (RFC 1321) of the text's bytes as 32 lower-case hexadecimal characters.
std::string md5_hex(const std::string& text);
