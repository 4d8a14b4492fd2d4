// The launcher installer as a program: an install into a folder with files of its own, a cut payload,
// a failure that puts every old file back, hostile archive entries, and wrong arguments.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"
#include "pulib/process.h"
#include "pulib/registry.h"
#include "pulib/strings.h"
#include "setup_install.h"
#include "setup_payload.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Scrambled(const std::string& plain) {
    PULIB::CByteBuffer encoded;
    EXPECT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(plain, encoded));
    return std::string(reinterpret_cast<const char*>(encoded.data), encoded.size);
}

// Every file below folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = testkit::ReadFile(e.path());
    return files;
}

class LauncherSetup : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VANTOR_REGISTRY_DIR", (dir_.path() / "registry").c_str(), 1);
        testkit::WriteFile(next_ / "vantorLauncher", "new launcher");
        testkit::WriteFile(next_ / "Update", "new updater");
        testkit::WriteFile(next_ / "resource/res.xml", "<Res/>");
        testkit::WriteFile(next_ / "resource/data/ver.dat",
                           Scrambled(R"({"version":"1.1.0","version_code":110,"vorn_env_id":"prod1"})"));
        testkit::WriteFile(install_ / "vantorLauncher", "old launcher");
        testkit::WriteFile(install_ / "resource/data/ver.dat", "old version");
        testkit::WriteFile(install_ / "save/setting.dat", "settings");
        testkit::WriteFile(install_ / "resource/cer/cacert.pem", "ca");
    }
    void Pack(bool store_only = false) {
        std::string error;
        ASSERT_TRUE(launcher_setup::MakeInstaller(LAUNCHER_SETUP, next_.string(), installer_.string(), &error,
                                                  store_only))
            << error;
    }
    int Run(const std::vector<std::string>& args) {
        int error = 0;
        PULIB::ProcessHandle process = PULIB::StartProcess(installer_.string(), args, "", &error);
        EXPECT_TRUE(process) << error;
        std::uint32_t code = 1000;
        EXPECT_EQ(process.Wait(60000), PULIB::ProcessHandle::WaitResult::kExited);
        process.GetExitCode(&code);
        return static_cast<int>(code);
    }
    int Install() { return Run({"--silent=1", "--install_path=" + install_.string(), "--source=launcher"}); }
    static std::wstring KeyValue(const wchar_t* name) {
        PULIB::CRegistry registry;
        std::wstring text;
        PULIB::DWORD type = 0;
        registry.ReadString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{prod1}_is1", name,
                            text, type);
        return text;
    }

    testkit::TempDir dir_;
    fs::path next_ = dir_.path() / "next";
    fs::path install_ = dir_.path() / "install dir";
    fs::path installer_ = dir_.path() / "qds_setup";
};

TEST_F(LauncherSetup, InstallsTheNewFilesKeepsTheOthersAndWritesTheKey) {
    // A compressed payload, then a stored one (as the demo packs large builds) over it.
    for (const bool store_only : {false, true}) {
        SCOPED_TRACE(store_only ? "stored" : "compressed");
        Pack(store_only);
        ASSERT_EQ(Install(), 0);
        std::map<std::string, std::string> expected = Snapshot(next_);
        expected["save/setting.dat"] = "settings";
        expected["resource/cer/cacert.pem"] = "ca";
        EXPECT_EQ(Snapshot(install_), expected);
        EXPECT_FALSE(fs::exists(install_ / launcher_setup::kStagingName));
        EXPECT_EQ(KeyValue(L"InstallLocation"), install_.wstring());
        EXPECT_EQ(KeyValue(L"LauncherName"), L"vantorLauncher");
        EXPECT_EQ(KeyValue(L"DisplayIcon"), (install_ / "vantorLauncher").wstring());
    }
}

TEST_F(LauncherSetup, ACutPayloadOrALateFailureLeavesTheOldFilesByteForByte) {
    Pack();
    const std::map<std::string, std::string> before = Snapshot(install_);
    const std::string whole = testkit::ReadFile(installer_);
    // Cut: the trailer is gone.
    testkit::WriteFile(installer_, whole.substr(0, whole.size() - 100));
    chmod(installer_.c_str(), 0755);
    EXPECT_EQ(Install(), launcher_setup::kExitPayload);
    EXPECT_EQ(Snapshot(install_), before);
    // The last step fails (the registry cannot be written): every file placed, ver.dat too, goes back.
    testkit::WriteFile(installer_, whole);
    chmod(installer_.c_str(), 0755);
    testkit::WriteFile(dir_.path() / "registry/HKEY_LOCAL_MACHINE.json", "not a document");
    EXPECT_EQ(Install(), launcher_setup::kExitRegistry);
    EXPECT_EQ(Snapshot(install_), before);
    fs::remove(dir_.path() / "registry/HKEY_LOCAL_MACHINE.json");
    EXPECT_FALSE(fs::exists(install_ / launcher_setup::kStagingName));
    EXPECT_EQ(KeyValue(L"InstallLocation"), L"");
}

TEST_F(LauncherSetup, HostileEntriesFailWithoutWritingOutside) {
    // A payload whose archive names a file outside the install folder.
    const fs::path archive = dir_.path() / "hostile.7z";
    struct archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    ASSERT_EQ(archive_write_open_filename(a, archive.c_str()), ARCHIVE_OK);
    for (const char* name : {"payload/vantorLauncher", "payload/../../evil"}) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 4);
        archive_write_header(a, e);
        archive_write_data(a, "evil", 4);
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    std::string bytes = testkit::ReadFile(LAUNCHER_SETUP) + testkit::ReadFile(archive);
    const std::uint64_t size = fs::file_size(archive);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>(size >> (8 * i)));
    bytes += launcher_setup::kPayloadMarker;
    testkit::WriteFile(installer_, bytes);
    chmod(installer_.c_str(), 0755);
    const std::map<std::string, std::string> before = Snapshot(install_);
    EXPECT_NE(Install(), 0);
    EXPECT_EQ(Snapshot(install_), before);
    EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
    EXPECT_FALSE(fs::exists(install_.parent_path().parent_path() / "evil"));
}

TEST_F(LauncherSetup, OnlyTheThreeArgumentsAreTaken) {
    Pack();
    const std::string path = "--install_path=" + install_.string();
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--silent=1", path},
        {"--silent=1", path, "--source=launcher", "--extra"},
        {path, "--silent=1", "--source=launcher"},
        {"--silent=0", path, "--source=launcher"},
        {"--silent=1", "--install_path=", "--source=launcher"},
        {"--silent=1", "--install_path=relative/dir", "--source=launcher"},
        {"--silent=1", path, "--source=other"},
    };
    const std::map<std::string, std::string> before = Snapshot(install_);
    for (const auto& args : wrong) {
        EXPECT_EQ(Run(args), launcher_setup::kExitUsage) << ::testing::PrintToString(args);
    }
    EXPECT_EQ(Snapshot(install_), before);
}

}  // namespace
