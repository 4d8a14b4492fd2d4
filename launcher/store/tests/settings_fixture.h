#pragma once
// Shared set-up of the settings-store tests: a temp program folder (VANTOR_PROGRAM_DIR), fresh instances of
// the singletons and a fake application host.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pulib/strings.h"
#include "store/config_mgr.h"
#include "store/ini_mgr.h"
#include "store/setting_mgr.h"
#include "store/store_host.h"
#include "store_test_support.h"
#include "testkit/temp_dir.h"

namespace store_test {

// Fresh instances: each test gets its own, built after its program folder is in place.
class FreshSettings : public CSettingMgr {
public:
    using CSettingMgr::SetMigrationSources;
};
using FreshIni = Fresh<IniMgr>;
using FreshConfig = Fresh<CConfigMgr>;

// Records what the stores ask; the hand-off stores the language as the application does.
class FakeHost : public lau::IStoreHost {
public:
    explicit FakeHost(std::string language = {}) : language_(std::move(language)) {}

    std::string CurrentLanguage() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++language_asked;
        return language_;
    }
    void SaveLastLangName(const std::string& code) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handed_off.push_back(code);
        }
        if (settings != nullptr)
            settings->SaveCurLanguage(code);
    }
    bool HasUpgradeCtrl() override { return false; }

    CSettingMgr* settings = nullptr;
    int language_asked = 0;
    std::vector<std::string> handed_off;

private:
    std::mutex mutex_;
    std::string language_;
};

// Installs a host for the life of the scope.
class ScopedHost {
public:
    explicit ScopedHost(std::shared_ptr<lau::IStoreHost> host) { lau::SetStoreHost(std::move(host)); }
    ~ScopedHost() { lau::SetStoreHost(nullptr); }
};

class ProgramDirTest : public ::testing::Test {
protected:
    std::filesystem::path Path(const std::string& relative) const { return dir_.path() / relative; }
    std::filesystem::path SettingFile() const { return Path("save/setting.dat"); }
    // The decoded text of setting.dat; empty when it cannot be decoded.
    std::string StoredText() const {
        std::string text;
        ScrambledWriter(SettingFile()).Load(text, true);
        return text;
    }
    void WriteScrambled(const std::filesystem::path& path, const std::string& text) const {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(ScrambledWriter(path).Save(text, true));
    }
    // The file's inode: every save renames a new file into place, so it changes with each save.
    ino_t Inode(const std::filesystem::path& path) const {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    testkit::TempDir dir_;
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", dir_.path().string()};
};

}  // namespace store_test
