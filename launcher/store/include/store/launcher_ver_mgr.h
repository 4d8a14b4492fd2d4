#pragma once
// CLauncherVerMgr: the launcher's own version file, resource/data/ver.dat in the program folder
// (scrambled data-file format; a plain file is refused). Both programs call Init first thing at start-up
// and stop when it returns false; afterwards the values are only read, from any thread (no lock).
//
//   Key            Member             Before Parse   Absent or mistyped
//   "version"      version text       ""             ""
//   "env"          environment name   "prod"         ""   ("prod" is only ever seen before Init)
//   "vorn_env_id"  SDK environment    ""             ""
//   "version_code" version number     0              0
//
// Init fails with "ver.dat is not exist." (no file) or "ver.dat data is empty." (load or decoding
// failed, or an empty text), and silently when the text is not JSON or its root is not an object; in
// every failure the members keep their values. No key is required.
//
// The store is the log set-up's source of the environment id: after a successful Init of the
// process-wide instance it is handed to timber::SetEnvIdProvider.

#include <cstdint>
#include <string>

#include "filelog/env_id_provider.h"
#include "pulib/encrypted_file.h"
#include "pulib/single_singleton.h"
#include "store/json_base.h"

class CLauncherVerMgr : public PULIB::CSingleSingleton<CLauncherVerMgr>,
                        public PULIB::IEncryptedFile,
                        public CJsonBase,
                        public timber::IEnvIdProvider {
public:
    std::wstring GetFilePath() override;  // GetModuleDir() + "/resource/data/ver.dat"
    bool Init();
    bool Parse(const std::string& text);

    // True exactly when "vorn_env_id" is "uat" (byte-exact, so "UAT" is not).
    bool IsUat() const;
    std::string GetVersion() const { return version_; }
    std::string GetEnv() const { return env_; }
    std::string GetVornEnvId() const { return vorn_env_id_; }
    std::int32_t GetVersionCode() const { return version_code_; }

    // timber::IEnvIdProvider
    std::string vornEnvId() const override { return vorn_env_id_; }

    // "a.b.c" as a * 1000000 + b * 1000 + c, each part its leading decimal number (0 when it has none),
    // parts after the third ignored; 0 for fewer than three parts; -1 for the empty text.
    static std::int64_t SplitVersion(const std::string& version);

protected:
    friend class PULIB::CSingleSingleton<CLauncherVerMgr>;
    CLauncherVerMgr() = default;
    ~CLauncherVerMgr() override = default;

private:
    std::string version_;
    std::int32_t version_code_ = 0;
    std::string env_ = "prod";
    std::string vorn_env_id_;
};
