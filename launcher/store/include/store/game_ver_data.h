#pragma once
// The installed game's file list: "ver.dat" in the game folder (or any list at an explicit path, such as a
// freshly downloaded one), read into GameVerInfo. The upgrade support compares such lists to plan adding,
// replacing and removing files in the game folder; its upgrade state keeps GameFileInfo lists with the
// same JSON conversion.
//
// File: one JSON object, in the scrambled data-file format (pulib/encrypted_file.h) or plain UTF-8; both
// are read. The launcher never writes it.
//   {"version": "1.2.0", "ver_code": "120",                      ver_code is text here
//    "data": [{"path": "data\\a.pak", "md5": "...", "diff_md5": "...", "size": 1024, "status": false}]}
// Other members are ignored.
//
// Conversion (from_json): members are read in the order of the fields below, each only when present and
// not null (otherwise the field keeps its value). Types: strings for the texts, a number for "size" (an
// integer unchanged, a floating value truncated toward zero), a boolean for "status", an array for "data".
// An element of "data" that is not an object gives a record with all defaults; a root that is not an
// object gives nothing. A member of another type throws the JSON library's type error; "data" is assigned
// only once its whole array converted.
//
// CGameVerData::Init(path):
//   empty path                          "ver.dat is not exist,path = %s"   false, model untouched
//   missing, unreadable or empty file   "ver.dat data is empty,path = %s"  false, model untouched
//   not JSON                            "json format illegal,path = %s"    false, model empty
//   a member of the wrong type          the library's text and the path    false, model empty
//   a record path that is not a safe    the path and the list's path       false, model empty
//     relative path (absolute, drive-qualified, "..", control characters; see pulib/untrusted_path.h)
// Record paths are kept as published ("\" separators included); whoever joins one onto the game folder
// does so through PULIB::JoinUntrustedPath, which also refuses an empty one.
//
// Threads: none inside. Each object is created, read and destroyed by one thread.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pulib/encrypted_file.h"

// One file of an installation.
struct GameFileInfo {
    std::string path;      // relative to the game folder, UTF-8
    std::string md5;       // MD5 of the file, hexadecimal text
    std::string diff_md5;  // second digest, carried for the upgrade support
    std::int64_t size = 0;
    bool status = false;  // set by the upgrade support on records of its own lists (true: fetched)

    bool operator==(const GameFileInfo&) const = default;
};

// A whole file list.
struct GameVerInfo {
    std::string version;   // display version
    std::string ver_code;  // version code as text
    std::vector<GameFileInfo> data;

    bool operator==(const GameVerInfo&) const = default;
};

void to_json(nlohmann::json& json, const GameFileInfo& info);
void from_json(const nlohmann::json& json, GameFileInfo& info);
void to_json(nlohmann::json& json, const GameVerInfo& info);
void from_json(const nlohmann::json& json, GameVerInfo& info);

class CGameVerData : public PULIB::IEncryptedFile {
public:
    CGameVerData() = default;
    ~CGameVerData() = default;
    CGameVerData(const CGameVerData&) = delete;
    CGameVerData& operator=(const CGameVerData&) = delete;

    // Reads the list at path (see the table above); called once per object.
    bool Init(const std::wstring& path);
    // The explicit path once Init stored one; before that the settings store's game folder + "/ver.dat".
    std::wstring GetFilePath() override;
    // The file list of a large game is a few MiB.
    std::size_t GetMaxFileSize() const override { return std::size_t{16} << 20; }

    // The list read by Init.
    const GameVerInfo& GetVerInfo() const { return ver_info_; }

private:
    std::wstring path_;
    GameVerInfo ver_info_;
};
