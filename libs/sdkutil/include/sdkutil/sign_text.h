#pragma once
// Texts of the SDK request signing.
//
// Stateless free functions; any thread; they neither log nor throw.

#include <string>

// The MD5 digest (RFC 1321) of the text's bytes as 32 lower-case hexadecimal characters.
std::string md5_hex(const std::string& text);

// The text whose MD5 is the signature of an SDK request: "access_key=" + access_key + "timestamp=" +
// timestamp + canonical (json_to_sign_string of the request model) + secret, with nothing in between.
// It holds the secret: never log it.
std::string sdk_sign_source(const std::string& access_key, const std::string& timestamp,
                            const std::string& canonical, const std::string& secret);
