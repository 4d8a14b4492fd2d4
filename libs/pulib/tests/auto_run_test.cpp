/*
 * Tests how auto start is set, checked and removed: SetAutoRun writes a Run value under the
 * machine key and a desktop autostart file, IsAutoRunSet reads them back, and RemoveAutoRun
 * deletes both. SetUserAutoRun writes the user key plus a flag in config.ini and shares the same
 * desktop file. The fixture sends the registry, XDG config folder and program folder into a fresh
 * temp folder through environment variables, so each test starts with nothing set.
 * DesktopExecValue and IsAutostartEntryActive are also tested alone, as the quoting and parsing
 * steps behind the desktop file.
 */
#include "pulib/auto_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pulib/paths.h"
#include "pulib/registry.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"

namespace PULIB {
namespace {

// The machine Run key is the one SetAutoRun writes and IsAutoRunSet asks; kUserRun is the key
// SetUserAutoRun writes.
const wchar_t kMachineRun[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kUserRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Members are built in declaration order, so dir_ must stay above the ScopedEnv members, whose
// initialisers call dir_.Sub.
class AutoRunTest : public ::testing::Test {
protected:
    // The autostart folder sits under XDG_CONFIG_HOME, which config_ points at dir_/config.
    std::filesystem::path DesktopFile(const std::string& name) const {
        return dir_.path() / "config" / "autostart" / (name + ".desktop");
    }
    // Any read result other than kErrorSuccess becomes "<missing>", so the tests can compare an
    // absent value as a string; the value type is read but not checked.
    std::wstring RunValue(HKEY root, const wchar_t* key, const std::wstring& name) {
        CRegistry reg;
        reg.SetRoot(root);
        std::wstring text;
        DWORD type = 0;
        return reg.ReadString(key, name, text, type) == kErrorSuccess ? text : L"<missing>";
    }
    // The program folder name holds a quote, a blank and a dollar sign, so every expected value
    // exercises the quoting rules.
    std::wstring Program() const {
        return Utf8ToWide(dir_.Sub("my \"game\" $dir")) + L"/" + GetModuleNameOf(nullptr);
    }

    testkit::TempDir dir_;
    testkit::ScopedEnv registry_{"VANTOR_REGISTRY_DIR", dir_.Sub("registry")};
    testkit::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Sub("config")};
    testkit::ScopedEnv program_{"VANTOR_PROGRAM_DIR", dir_.Sub("my \"game\" $dir")};
};

TEST_F(AutoRunTest, EntryIsWrittenRecognisedAndRemoved) {
    EXPECT_FALSE(IsAutoRunSet(L"env-1"));
    ASSERT_TRUE(SetAutoRun(L" --auto_start=1 ", L"env-1"));

    // The Run value: quoted program path, two blanks, the arguments unchanged.
    EXPECT_EQ(RunValue(kHkeyLocalMachine, kMachineRun, L"env-1"),
              L"\"" + Program() + L"\"   --auto_start=1 ");
    const std::string desktop = testkit::ReadFile(DesktopFile("env-1"));
    EXPECT_NE(desktop.find("[Desktop Entry]\nType=Application\nName=env-1\n"), std::string::npos) << desktop;
    // A quote in the path first gets a backslash for the Exec field, and then that backslash is
    // doubled as a desktop-file string: " becomes \\" and $ becomes \\$ in the file. The arguments
    // lose their outer blanks here, while the Run value above keeps them.
    const std::string exec_line = "Exec=\"" + dir_.path().string() + "/my \\\\\"game\\\\\" \\\\$dir/" +
                                  WideToUtf8(GetModuleNameOf(nullptr)) + "\" --auto_start=1\n";
    EXPECT_NE(desktop.find(exec_line), std::string::npos) << desktop << "\nwanted " << exec_line;
    EXPECT_TRUE(IsAutoRunSet(L"env-1"));

    // A desktop tool that disables or deletes the entry turns it off.
    testkit::WriteFile(DesktopFile("env-1"), desktop + "Hidden=true\n");
    // The file is still there and still has Exec, so Hidden=true alone is what makes the check
    // answer false.
    EXPECT_FALSE(IsAutoRunSet(L"env-1"));
    std::filesystem::remove(DesktopFile("env-1"));
    EXPECT_FALSE(IsAutoRunSet(L"env-1"));

    ASSERT_TRUE(SetAutoRun(L" --auto_start=1 ", L"env-1"));
    EXPECT_TRUE(RemoveAutoRun(L"env-1"));
    EXPECT_FALSE(std::filesystem::exists(DesktopFile("env-1")));
    EXPECT_EQ(RunValue(kHkeyLocalMachine, kMachineRun, L"env-1"), L"<missing>");
    EXPECT_FALSE(IsAutoRunSet(L"env-1"));
    EXPECT_FALSE(RemoveAutoRun(L"env-1"));  // nothing left to delete
}

TEST_F(AutoRunTest, FailuresAreReportedAndLeaveNoHalfEntry) {
    // The name becomes a file name: names that would leave the autostart folder are refused.
    for (const wchar_t* name : {L"", L".", L"..", L"../escape", L"a/b", L"a\\b", L"line\nbreak"}) {
        // Each of these names is refused before anything is written to disk, as the next two
        // checks show.
        EXPECT_FALSE(SetAutoRun(L"", name)) << WideToUtf8(name);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape.desktop"));
    EXPECT_FALSE(SetAutoRun(std::wstring(600, L'x'), L"env-1"));  // longer than the registry text allows

    // The desktop file cannot be written: the Run value does not stay behind.
    testkit::WriteFile(dir_.path() / "config" / "autostart", "a file, not a folder");
    // A plain file stands where the autostart folder must go, so the desktop file cannot be
    // created; the Run value written for the same name must be gone afterwards.
    EXPECT_FALSE(SetAutoRun(L" --auto_start=1 ", L"env-1"));
    EXPECT_EQ(RunValue(kHkeyLocalMachine, kMachineRun, L"env-1"), L"<missing>");
    EXPECT_FALSE(IsAutoRunSet(L"env-1"));
}

// Besides the Run value, the user variant writes auto_startup to config.ini in "key = value" form
// and keeps the keys that were already there.
TEST_F(AutoRunTest, UserVariantKeepsItsFlagFileAndSharesTheDesktopFile) {
    testkit::WriteFile(dir_.path() / "my \"game\" $dir" / "config.ini", "[General]\nother=kept\n");
    ASSERT_TRUE(SetUserAutoRun(L"--x", L"env-2"));
    // Quoted path, two blanks and then the arguments as given: "--x" has no leading blank, so only
    // two blanks appear here.
    EXPECT_EQ(RunValue(kHkeyCurrentUser, kUserRun, L"env-2"), L"\"" + Program() + L"\"  --x");
    std::string ini = testkit::ReadFile(dir_.path() / "my \"game\" $dir" / "config.ini");
    EXPECT_NE(ini.find("auto_startup = 1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("other = kept"), std::string::npos) << ini;
    EXPECT_FALSE(IsAutoRunSet(L"env-2"));  // that one asks the machine Run key

    ASSERT_TRUE(SetAutoRun(L"--x", L"env-2"));
    EXPECT_TRUE(RemoveUserAutoRun(L"env-2"));
    EXPECT_TRUE(std::filesystem::exists(DesktopFile("env-2")));  // the machine entry still uses it
    EXPECT_TRUE(IsAutoRunSet(L"env-2"));
    ini = testkit::ReadFile(dir_.path() / "my \"game\" $dir" / "config.ini");
    EXPECT_NE(ini.find("auto_startup = 0"), std::string::npos) << ini;
    EXPECT_TRUE(RemoveAutoRun(L"env-2"));
    EXPECT_FALSE(std::filesystem::exists(DesktopFile("env-2")));
}

// A FIFO is opened in neither place: a read of it would wait for a writer, and a replace would
// swap it for a regular file.
TEST_F(AutoRunTest, FilesThatAreNotRegularAreNeitherWaitedOnNorReplaced) {
    // A FIFO at the desktop entry: the check answers at once (no writer ever comes).
    ASSERT_TRUE(SetAutoRun(L"--x", L"env-3"));
    std::filesystem::remove(DesktopFile("env-3"));
    // A FIFO now stands at the desktop entry's path, so IsAutoRunSet must answer false without
    // blocking.
    ASSERT_EQ(::mkfifo(DesktopFile("env-3").c_str(), 0600), 0);
    EXPECT_FALSE(IsAutoRunSet(L"env-3"));

    // config.ini as a FIFO, or as a link to a file elsewhere: the flag is not written through it and
    // neither is replaced.
    const std::filesystem::path ini = dir_.path() / "my \"game\" $dir" / "config.ini";
    std::filesystem::create_directories(ini.parent_path());
    ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    // The result is ignored; only the state of the FIFO afterwards is checked.
    SetUserAutoRun(L"--x", L"env-3");
    EXPECT_TRUE(std::filesystem::is_fifo(ini));
    std::filesystem::remove(ini);
    testkit::WriteFile(dir_.path() / "elsewhere.ini", "[General]\nother=kept\n");
    // config.ini is now a link, so a write through it would change elsewhere.ini, and a replace
    // would turn it into a regular file.
    std::filesystem::create_symlink(dir_.path() / "elsewhere.ini", ini);
    SetUserAutoRun(L"--x", L"env-3");
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_EQ(testkit::ReadFile(dir_.path() / "elsewhere.ini"), "[General]\nother=kept\n");
}

// Each case gives the exact Exec value built from a program path and an argument string, and the
// checks at the end list the inputs that are refused.
TEST(AutoRunExec, QuotesAsTheDesktopEntryFormatRequires) {
    const struct {
        std::wstring program, arguments;
        std::string exec;
    } cases[] = {
        {L"/opt/v/launcher", L" --auto_start=1 ", R"("/opt/v/launcher" --auto_start=1)"},
        {L"/opt/my games/l", L"", R"("/opt/my games/l")"},
        // Inside quotes ", `, $ and \ get a backslash; then every \ is doubled as a desktop-file string.
        {L"/o/a\"b`c$d\\e", L"", R"("/o/a\\"b\\`c\\$d\\\\e")"},
        {L"/o/100%", L"--rate=50% \"two words\" a;b", R"("/o/100%%" --rate=50%% "two words" "a;b")"},
        {L"/o/\u00e9", L"\"\"", "\"/o/\xC3\xA9\" \"\""},
    };
    for (const auto& c : cases) {
        std::string exec;
        ASSERT_TRUE(DesktopExecValue(c.program, c.arguments, exec)) << c.exec;
        EXPECT_EQ(exec, c.exec);
    }
    std::string exec;
    // Control characters such as a line feed, tab or carriage return, and an empty program, make
    // the call return false.
    EXPECT_FALSE(DesktopExecValue(L"/o/a\nb", L"", exec));
    EXPECT_FALSE(DesktopExecValue(L"/o/a", L"--x\t\r", exec));
    EXPECT_FALSE(DesktopExecValue(L"", L"", exec));
}

// An entry counts as active only with Exec in its [Desktop Entry] group and neither Hidden=true
// nor X-GNOME-Autostart-enabled=false there. Keys in other groups do not count, and CRLF line ends
// are read like LF.
TEST(AutoRunExec, RecognisesActiveEntries) {
    const struct {
        const char* text;
        bool active;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/x\n", true},
        {"[Desktop Entry]\r\nExec=/x\r\nHidden=false\r\n", true},
        {"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nType=Application\n", false},
        {"[Other]\nExec=/x\n", false},
        {"[Desktop Entry]\nExec=/x\n[Desktop Action a]\nHidden=true\n", true},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAutostartEntryActive(c.text), c.active) << c.text;
}

}  // namespace
}  // namespace PULIB
