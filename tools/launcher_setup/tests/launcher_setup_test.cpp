// The launcher installer as a program: an install into a folder with files of its own, a cut payload,
// a failure that puts every old file back, hostile archive entries, wrong arguments, and an installer
// stopped at each step of its placement (launcher_setup_held holds it there) by a signal or a kill.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"
#include "pulib/process.h"
#include "pulib/program_placement.h"
#include "pulib/registry.h"
#include "pulib/strings.h"
#include "setup_install.h"
#include "setup_payload.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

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

// Every file, link and folder below folder: a file with its bytes, a link with its target, a folder as "/".
std::map<std::string, std::string> Tree(const fs::path& folder) {
    return testkit::FolderTree(folder);
}

class LauncherSetup : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VANTOR_REGISTRY_DIR", registry_.c_str(), 1);
        testkit::WriteFile(next_ / "vantorLauncher", "new launcher");
        testkit::WriteFile(next_ / "Update", "new updater");
        testkit::WriteFile(next_ / "resource/res.xml", "<Res/>");
        testkit::WriteFile(next_ / "plugins/libextra.so", "a file in a folder the old version has not");
        testkit::WriteFile(next_ / "resource/data/ver.dat",
                           Scrambled(R"({"version":"1.1.0","version_code":110,"vorn_env_id":"prod1"})"));
        LayOld();
    }
    // The installed version: the files the payload replaces, and files of the folder it does not carry.
    void LayOld() {
        fs::remove_all(install_);
        testkit::WriteFile(install_ / "vantorLauncher", "old launcher");
        testkit::WriteFile(install_ / "Update", "old updater");
        testkit::WriteFile(install_ / "resource/data/ver.dat", "old version");
        testkit::WriteFile(install_ / "save/setting.dat", "settings");
        testkit::WriteFile(install_ / "resource/cer/cacert.pem", "ca");
    }
    void Pack(bool store_only = false, const char* program = LAUNCHER_SETUP) {
        std::string error;
        ASSERT_TRUE(
            launcher_setup::MakeInstaller(program, next_.string(), installer_.string(), &error, store_only))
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

    // Starts the installer held at the step hold ("place:2", see held_setup_main.cpp); its pid once it holds.
    pid_t StartHeld(const std::string& hold) {
        std::vector<std::string> env{"VANTOR_SETUP_HOLD=" + hold, "VANTOR_SETUP_HELD=" + held_.string()};
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        fs::remove(held_);
        const pid_t pid = testkit::Spawn(
            installer_.string(),
            {.args = {"--silent=1", "--install_path=" + install_.string(), "--source=launcher"},
             .env = env,
             .output = dir_.path() / "held.txt",
             .append = true});
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(testkit::WaitForFile(held_, std::chrono::seconds(60))) << hold;
        return pid;
    }
    // The new version as the installer leaves it.
    std::map<std::string, std::string> NewTree() {
        std::map<std::string, std::string> tree = Tree(next_);
        for (const auto& [name, bytes] : Tree(install_))
            if (name.rfind("save", 0) == 0 || name.rfind("resource/cer", 0) == 0)
                tree[name] = bytes;
        return tree;
    }
    // Whether the registry's folder holds a temp file of a hive.
    bool RegistryTempLeft() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(registry_, ec))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                return true;
        return false;
    }

    testkit::TempDir dir_;
    fs::path registry_ = dir_.path() / "registry";
    fs::path held_ = dir_.path() / "held";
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

// A signal that comes while the installer places its files (a kill, Ctrl-C, a closed terminal) is taken
// between two files: the folder is exactly the old version again, or, once the placement is past its point of
// no return, exactly the new one; no staging folder and no temp file of the registry stay.
TEST_F(LauncherSetup, ASignalWhilePlacingLeavesTheOldVersionOrTheNewOneWhole) {
    Pack(false, LAUNCHER_SETUP_HELD);
    const std::map<std::string, std::string> old_tree = Tree(install_);
    struct Case {
        const char* hold;
        int signal;
        bool finished;
    };
    // Five files go in (the fixture's four and ver.dat last); three old ones are kept first.
    const Case cases[] = {
        {"backup:1", SIGTERM, false}, {"place:0", SIGINT, false}, {"place:2", SIGHUP, false},
        {"place:4", SIGTERM, false},  {"commit:0", SIGHUP, true}, {"clean:0", SIGINT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hold) + " " + sigabbrev_np(c.signal));
        LayOld();
        fs::remove_all(registry_);
        const pid_t pid = StartHeld(c.hold);
        ASSERT_EQ(kill(pid, c.signal), 0);
        EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)),
                  c.finished ? launcher_setup::kExitOk : launcher_setup::kExitInterrupted);
        EXPECT_EQ(Tree(install_), c.finished ? NewTree() : old_tree);
        EXPECT_EQ(KeyValue(L"InstallLocation"), c.finished ? install_.wstring() : L"");
        EXPECT_FALSE(RegistryTempLeft());
    }
}

// The uninstall key is written whole whatever comes: a hang-up while the installer waits for the registry's
// lock (the test holds it) waits until the key is in, and the installation finishes.
TEST_F(LauncherSetup, AHangUpWhileTheKeyIsWrittenWaitsForTheKey) {
    Pack(false, LAUNCHER_SETUP_HELD);
    fs::create_directories(registry_);
    const int lock =
        ::open((registry_ / "HKEY_LOCAL_MACHINE.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const pid_t pid = StartHeld("place:4");
    ASSERT_EQ(kill(pid, SIGUSR1), 0);  // on to the key
    // Its wait for the registry's lock shows in /proc/locks ("->": a waiter).
    const std::string waiter = " " + std::to_string(pid) + " ";
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            const std::string locks = testkit::ReadFile("/proc/locks");
            for (std::size_t at = locks.find("->"); at != std::string::npos; at = locks.find("->", at + 1))
                if (locks.substr(at, locks.find('\n', at) - at).find(waiter) != std::string::npos)
                    return true;
            return false;
        },
        {}, std::chrono::seconds(60)));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ::close(lock);
    EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)), launcher_setup::kExitOk);
    EXPECT_EQ(Tree(install_), NewTree());
    EXPECT_EQ(KeyValue(L"InstallLocation"), install_.wstring());
    EXPECT_FALSE(RegistryTempLeft());
}

// A kill at any step (a power cut, the out-of-memory killer) never leaves a path of the folder missing, and
// the recovery the programs run at their start puts the folder right from what the staging holds: the old
// version while the placement could still be undone (an undo cut half-way too), the new one past the point
// of no return.
TEST_F(LauncherSetup, AKillAnywhereIsPutRightByTheNextStart) {
    Pack(false, LAUNCHER_SETUP_HELD);
    const std::map<std::string, std::string> old_tree = Tree(install_);
    struct Case {
        const char* hold;
        PULIB::RecoveryResult result;
    };
    using R = PULIB::RecoveryResult;
    const Case cases[] = {
        {"backup:0", R::kRemoved}, {"backup:2", R::kRemoved}, {"place:0", R::kUndone},
        {"place:1", R::kUndone},   {"place:2", R::kUndone},   {"place:3", R::kUndone},
        {"place:4", R::kUndone},   {"commit:0", R::kUndone},  {"clean:0", R::kFinished},
        {"undo:1", R::kUndone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        LayOld();
        fs::remove_all(registry_);
        if (std::string(c.hold) == "undo:1") {
            // An undo of its own: the uninstall key cannot be written.
            testkit::WriteFile(registry_ / "HKEY_LOCAL_MACHINE.json", "not a document");
        }
        const pid_t pid = StartHeld(c.hold);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)), 128 + SIGKILL);
        for (const char* program : {"vantorLauncher", "Update", "resource/data/ver.dat"})
            EXPECT_TRUE(fs::is_regular_file(install_ / program)) << program;
        EXPECT_TRUE(fs::exists(install_ / launcher_setup::kStagingName));
        EXPECT_EQ(PULIB::RecoverPlacement(install_.string()).result, c.result);
        EXPECT_EQ(Tree(install_), c.result == R::kFinished ? NewTree() : old_tree);
        EXPECT_EQ(PULIB::RecoverPlacement(install_.string()).result, R::kNothing);
    }
}

// The same recovery runs at the real start of the installer (before it reads its payload: a cut one fails
// after) and of the updater (before it reads the version file: without a display it ends right after).
TEST_F(LauncherSetup, TheInstallerAndTheUpdaterPutAKilledPlacementRightAtTheirStart) {
    const std::map<std::string, std::string> old_tree = Tree(install_);
    Pack(false, LAUNCHER_SETUP_HELD);
    const std::string whole = testkit::ReadFile(installer_);
    pid_t pid = StartHeld("place:3");
    kill(pid, SIGKILL);
    testkit::WaitExit(pid, std::chrono::seconds(60));
    testkit::WriteFile(installer_, whole.substr(0, whole.size() - 100));
    chmod(installer_.c_str(), 0755);
    EXPECT_EQ(Install(), launcher_setup::kExitPayload);
    EXPECT_EQ(Tree(install_), old_tree);

    testkit::WriteFile(installer_, whole);
    chmod(installer_.c_str(), 0755);
    pid = StartHeld("place:2");
    kill(pid, SIGKILL);
    testkit::WaitExit(pid, std::chrono::seconds(60));
    std::vector<std::string> env{"VANTOR_PROGRAM_DIR=" + install_.string(), "HOME=" + dir_.path().string(),
                                 "VANTOR_REGISTRY_DIR=" + registry_.string()};
    const int code =
        testkit::RunToExit(VANTOR_UPDATE_EXE,
                           {.args = {"--version=1.1.0", "--version_code=110",
                                     "--url=https://127.0.0.1:9/launcher/1.1.0/qds_setup", "--pack_size=4096",
                                     "--pack_md5=0123456789abcdef0123456789abcdef"},
                            .env = env,
                            .output = dir_.path() / "update.txt"},
                           std::chrono::seconds(90));
    EXPECT_NE(code, -1);
    EXPECT_EQ(Tree(install_), old_tree);
    EXPECT_NE(testkit::ReadFile(dir_.path() / "update.txt").find("the old version is whole again"),
              std::string::npos);
}

// A running installer's staging is not a dead one's: the recovery of another program's start, and a second
// installer, leave it and the folder as they are; the running one then ends as it would have.
TEST_F(LauncherSetup, ARunningInstallersPlacementIsLeftAlone) {
    Pack(false, LAUNCHER_SETUP_HELD);
    const std::map<std::string, std::string> old_tree = Tree(install_);
    const pid_t pid = StartHeld("place:2");
    const std::map<std::string, std::string> held = Tree(install_);
    EXPECT_EQ(PULIB::RecoverPlacement(install_.string()).result, PULIB::RecoveryResult::kBusy);
    EXPECT_EQ(Install(), launcher_setup::kExitPlace);
    EXPECT_EQ(Tree(install_), held);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)), launcher_setup::kExitInterrupted);
    EXPECT_EQ(Tree(install_), old_tree);
}

}  // namespace
