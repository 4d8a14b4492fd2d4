#pragma once
// CJsonBase: typed reads out of a parsed JSON document, for the launcher's JSON data stores.
//
// Each read takes the JSON value to look the key up in (an object; a null value reads as if the member
// were absent; any other kind reads the default), the key (UTF-8, exact bytes) and a default. It returns
// the member's value when the member has the expected type and the default in every other case:
//
//   GetInt64   a signed integer; an unsigned integer below 2^63; a floating-point number with no fractional
//              part, at least -2^63 and below 2^63.
//   GetInt     a signed integer from -2147483648 to 2147483647; an unsigned integer up to 2147483647; a
//              floating-point number with no fractional part in that range (6.0 reads 6, 6.5 the default).
//   GetString  a JSON string, the empty one included. Numbers are never turned into text.
//
// Absent, null, boolean, string (for the integers), array, object and out-of-range members all read the
// default. The reads keep no state, never log and never fail; any thread may call them.
//
// A store that keeps a JSON document in the scrambled data-file format derives, in this order,
// PULIB::CSingleSingleton<Store>, PULIB::IEncryptedFile and CJsonBase, and has:
//   GetInstance  the one instance, built on first use;
//   GetFilePath  PULIB::GetModuleDir() + "/resource/data/<file>";
//   Init         missing file: "<file> is not exist.", false; a load that fails (a plain file included)
//                or gives an empty text: "<file> data is empty.", false; else the result of Parse;
//   Parse        a text that is not JSON or whose root is not an object: false with every member as it
//                was; else every key is read in a fixed order and the store's required members checked.
// ParseText and LoadScrambledText below are those shared steps; LoadPlainText is Init's for the plain files
// of the save folder.

#include <cstdint>
#include <string>
#include <string_view>

#include <json/value.h>

namespace PULIB {
class IEncryptedFile;
}

class CJsonBase {
public:
    static std::int64_t GetInt64(const Json::Value& value, std::string_view key, std::int64_t def);
    static std::int32_t GetInt(const Json::Value& value, std::string_view key, std::int32_t def);
    static std::string GetString(const Json::Value& value, std::string_view key, const std::string& def);

    // jsoncpp's reader in its default mode (comments allowed). False, root untouched, when the text is not
    // JSON (also for a document nested too deeply to read).
    static bool ParseText(const std::string& text, Json::Value& root);

    // Init's first two steps for a scrambled store whose file is named file_name ("ver.dat"): no file at
    // file.GetFilePath() logs "<file_name> is not exist.", a failed decoding load or an empty text logs
    // "<file_name> data is empty.", both at error level, and give false; else true with the decoded text
    // in text (untouched on failure).
    static bool LoadScrambledText(PULIB::IEncryptedFile& file, const char* file_name, std::string& text);

    // The same for a plain JSON file read without decoding (the manifests and the stable-version answer):
    // "file is not exist.path=%s." and "data is empty.path=%s." with the wide path.
    static bool LoadPlainText(PULIB::IEncryptedFile& file, std::string& text);

    // The result code of a service answer {"code": ..., "data": ...}: true, with code set, when root is an
    // object whose "code" is an integer that fits in 32 signed bits (an integral real number counts);
    // false, code untouched, when "code" is missing, null or anything else.
    static bool GetAnswerCode(const Json::Value& root, std::int32_t& code);
};
