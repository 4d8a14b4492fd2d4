/*
 * Derives a stable GUID-shaped text from a machine id. The id's 32 hex digits become 16 bytes,
 * which key an HMAC-SHA256 over a fixed application id, and the first 16 digest bytes are stamped
 * as a version-4, RFC 4122 variant UUID. MachineGuidFromFile reads the id through the bounded
 * regular-file reader and hands the content to MachineGuidFromId. Any failure along the way gives
 * an empty string.
 */
#include "registry/machine_guid.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "fileread/regular_file.h"

namespace registry {
namespace {

// Fixed application id that keys the derivation; changing it changes every machine GUID.
constexpr std::array<uint8_t, 16> kApplicationId = {0x6b, 0x1f, 0xd2, 0x3e, 0x97, 0x4a, 0x4c, 0x58,
                                                    0xa1, 0x0e, 0x35, 0xc9, 0x72, 0x84, 0xbb, 0x61};

// The value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string MachineGuidFromId(std::string_view machine_id) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!machine_id.empty() && blank(machine_id.front()))
        machine_id.remove_prefix(1);
    while (!machine_id.empty() && blank(machine_id.back()))
        machine_id.remove_suffix(1);
    // After surrounding blanks are trimmed, exactly 32 characters must remain; a dashed
    // 36-character form, for instance, gives an empty result.
    if (machine_id.size() != 32)
        return {};

    std::array<uint8_t, 16> id{};
    bool all_zero = true;
    for (size_t i = 0; i < id.size(); ++i) {
        const int high = HexDigit(machine_id[2 * i]);
        const int low = HexDigit(machine_id[2 * i + 1]);
        if (high < 0 || low < 0)
            return {};
        // Digits are read in pairs with the high nibble first, so "3f" becomes 0x3f.
        id[i] = static_cast<uint8_t>(high << 4 | low);
        all_zero = all_zero && id[i] == 0;
    }
    if (all_zero)
        return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    // The 16 id bytes serve as the HMAC key and the application id as the message; a digest
    // shorter than 16 bytes could not fill a GUID, so it fails too.
    if (HMAC(EVP_sha256(), id.data(), static_cast<int>(id.size()), kApplicationId.data(),
             kApplicationId.size(), digest, &digest_size) == nullptr ||
        digest_size < 16) {
        return {};
    }
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);  // version 4
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant

    // Holds 36 characters in the 8-4-4-4-12 hex grouping plus the terminator.
    char text[37];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
                  digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14],
                  digest[15]);
    return text;
}

std::string MachineGuidFromFile(const std::filesystem::path& machine_id_file) {
    // A machine id file is 33 bytes; the cap is enough to refuse anything longer. /etc/machine-id is often
    // a link, so links are followed; a FIFO or device is still refused without blocking.
    std::string content;
    if (fileread::ReadRegularFile(machine_id_file.string(), 128, content, fileread::Links::kFollow) !=
        fileread::Result::kOk)
        return {};
    return MachineGuidFromId(content);
}

}  // namespace registry
