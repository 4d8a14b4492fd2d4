#pragma once
// GAMELAUNCHER::UpdaterValues: the values of the updater's command line, and the rules both programs hold
// them to: the launcher before it starts `Update`, the updater when it reads its options back. One copy of
// the rules, so a value the launcher writes is always one the updater takes.
//
//   version        A-Z a-z 0-9 "." "_" "-" (the updater also needs it non-empty)
//   channel_name   the same, may be empty
//   url            https only, something after the scheme, no blank, quote, backslash or control
//                  character
//   pack_md5       exactly 32 hexadecimal digits
//   lang           letters, digits, "-" and "_", may be empty
//   game_path      taken as it stands (one argument), but no NUL
//
// Stateless; any thread; nothing here logs.

#include <cstdint>
#include <string>

namespace GAMELAUNCHER {

struct UpdaterValues {
    std::string version;
    std::int32_t version_code = 0;
    std::string url;
    std::int64_t pack_size = 0;
    std::string pack_md5;
    std::string lang;
    bool is_backdoor = false;
    std::string channel_name;
    std::string game_path;  // UTF-8
};

// The option name of the first value the rules above refuse ("version", "channel_name", "url",
// "pack_md5", "lang", "game_path"), or the empty text when every value passes.
std::string RefusedUpdaterValue(const UpdaterValues& values);

// Whether value is exactly 32 hexadecimal digits (either case).
bool IsMd5HexText(const std::string& value);

}  // namespace GAMELAUNCHER
