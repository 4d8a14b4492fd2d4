#pragma once
// CStableInfo: the service's answer naming the stable game version, save/stable_info.json in the program
// folder (plain UTF-8 JSON, never scrambled). The game upgrade manager reads it after fetching it and asks
// the game manifest for that version.
//
// The stable version code is "version_code" of the object "gamepack". With the code flag off "gamepack"
// is a member of the root; with it on the root is a service answer {"code": 0, "data": {"gamepack": ...}}:
// an integer "code" (32 bits, CJsonBase::GetAnswerCode) other than 0 refuses the answer, code 0 moves on
// to "data", and a missing, null or non-integer "code" leaves the root in place. Members are looked up in
// objects only, so any other root gives 0.
//
//   Init: no file                "file is not exist.path=%s."             false, code kept
//         unreadable or empty    "data is empty.path=%s."                 false, code kept
//         (also over 4 MiB, a link or not a regular file)
//   Parse: not JSON              "stable_info.json data is elligal.data=%s"   false, code kept
//          a code other than 0   "stable_info.json is failed.data: %s."   false, code 0
//          otherwise             true, code = CJsonBase::GetInt64("version_code"), 0 when absent
//
// Threads: the upgrade managers call Init from their workers and read the code from others; the code is
// replaced in one step, so a reader sees the previous result or the new one.

#include <atomic>
#include <cstdint>
#include <string>

#include "pulib/encrypted_file.h"
#include "pulib/single_singleton.h"
#include "store/json_base.h"

class CStableInfo : public PULIB::CSingleSingleton<CStableInfo>,
                    public PULIB::IEncryptedFile,
                    public CJsonBase {
public:
    std::wstring GetFilePath() override;  // GetModuleDir() + "/save/stable_info.json"
    bool Init(bool code_flag);
    bool Parse(const std::string& text, bool code_flag);

    // The stable version code of the last answer read (0 before any).
    std::int64_t GetVersionCode() const { return version_code_.load(); }
    // The answer is a few hundred bytes; the download is cut at 4 MiB, so a larger copy is not ours.
    std::size_t GetMaxFileSize() const override { return std::size_t{4} << 20; }

protected:
    friend class PULIB::CSingleSingleton<CStableInfo>;
    CStableInfo() = default;
    ~CStableInfo() = default;

private:
    std::atomic<std::int64_t> version_code_{0};
};
