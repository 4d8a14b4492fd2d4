#pragma once
// Percent-encoding of the SDK request texts.
//
// Stateless free function; any thread; it neither logs nor throws.

#include <string>

// Copies every byte that is an ASCII letter or digit, one of "-", ".", "_", "~", or one of the bytes of
// extra; writes every other byte (every byte of 128 and above included) as "%" and two upper-case
// hexadecimal digits, so a blank becomes "%20".
std::string url_encode(const std::string& text, const std::string& extra = std::string());
