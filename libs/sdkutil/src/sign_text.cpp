/*
 * Builds the signing source text and hashes texts with OpenSSL's one-shot EVP digest.
 */
#include "sdkutil/sign_text.h"

#include <openssl/evp.h>

#include <cstdio>

std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The one-shot EVP call: MD5() itself is deprecated in OpenSSL 3.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16)
        return {};
    std::string hex(32, '\0');
    for (unsigned int i = 0; i < size; ++i)
        std::snprintf(&hex[i * 2], 3, "%02x", digest[i]);
    return hex;
}

std::string sdk_sign_source(const std::string& access_key, const std::string& timestamp,
                            const std::string& canonical, const std::string& secret) {
    return "access_key=" + access_key + "timestamp=" + timestamp + canonical + secret;
}
