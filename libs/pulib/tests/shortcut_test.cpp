/*
 * Tests the Linux form of shortcuts. CreateShortcut writes an executable .desktop file, and the
 * Get functions read its Exec target and arguments back. Link names are mapped to .desktop file
 * names, values with control characters are refused, SetShortcutIcon edits a file in place, and
 * the desktop folder comes from the user-dirs configuration. The DesktopEntry cases check the
 * format's quoting and escaping on their own.
 */
#include "pulib/shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "pulib/command_line.h"
#include "pulib/desktop_entry.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"

namespace PULIB {
namespace {

class ShortcutTest : public ::testing::Test {
protected:
    // Every link in these tests goes into dir_/links, which made_ creates.
    std::wstring Folder() const { return Utf8ToWide(dir_.Sub("links")); }
    std::wstring Link(const std::string& name) const { return Utf8ToWide(dir_.Sub("links/" + name)); }
    size_t FileCount() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Sub("links")))
            ++n;
        return n;
    }

    testkit::TempDir dir_;
    // HOME and XDG_CONFIG_HOME point into dir_, so the desktop folder lookup reads only files the
    // test writes.
    testkit::ScopedEnv home_{"HOME", dir_.Sub("home")};
    testkit::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Sub("config")};
    // Runs after dir_ is built, in declaration order, so the links folder exists before any test
    // body starts.
    bool made_ = std::filesystem::create_directories(dir_.Sub("links"));
};

TEST_F(ShortcutTest, ArgumentsRoundTripThroughTheDesktopFile) {
    // An empty line, a quoted path with a space, and a mix of doubled quotes, shell characters, a
    // backslash, a percent sign and an empty quoted word.
    const std::wstring arguments[] = {
        L"",
        L"--gamePath=\"/home/u/My Games\" --envId=E",
        L"\"a \"\"quoted\"\" word\" $HOME `x` back\\slash 50% \"\" tail",
        L"--source=1 --gameId=G",
    };
    const std::wstring target = L"/opt/my game/bin/game.x86_64";
    for (const std::wstring& args : arguments) {
        // The .lnk name is turned into Play.desktop, and each pass overwrites the same file.
        ASSERT_TRUE(CreateShortcut(target.c_str(), Folder().c_str(), L"Play.lnk", L"/opt/my game/bin",
                                   args.c_str(), L"/opt/icon.png", 0, L"Starts the game", 5));
        const std::wstring link = Link("Play.desktop");
        EXPECT_EQ(GetShortcutTarget(link), target);
        // Whatever the quoting written, the words are the ones the arguments split into.
        EXPECT_EQ(SplitCommandLine(GetShortcutArguments(link)), SplitCommandLine(args)) << WideToUtf8(args);
        // The command line is the unquoted target, one space, then the arguments as stored.
        EXPECT_EQ(GetShortcutCommandLine(link), target + L" " + GetShortcutArguments(link));
    }
    // A missing file yields an empty target and empty arguments joined by the single space.
    EXPECT_EQ(GetShortcutCommandLine(Link("missing.desktop")), L" ");

    const DesktopEntryKeys keys =
        ParseDesktopEntry(testkit::ReadFile(dir_.path() / "links" / "Play.desktop"));
    EXPECT_EQ(DesktopEntryValue(keys, "Type"), "Application");
    EXPECT_EQ(DesktopEntryValue(keys, "Name"), "Play");
    EXPECT_EQ(DesktopEntryValue(keys, "Path"), "/opt/my game/bin");
    EXPECT_EQ(DesktopEntryValue(keys, "Icon"), "/opt/icon.png");
    EXPECT_EQ(DesktopEntryValue(keys, "Comment"), "Starts the game");
    struct stat st {};
    ASSERT_EQ(stat(dir_.Sub("links/Play.desktop").c_str(), &st), 0);
    // The owner execute bit is set on the created file.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(ShortcutTest, FileNamesAndRefusals) {
    const struct {
        const wchar_t* link_name;
        std::wstring target;
        std::wstring file;
    } names[] = {
        {L"Game.LNK", L"/x/game", L"Game.desktop"},
        {L"Game", L"/x/game", L"Game.desktop"},
        {L"Game.desktop", L"/x/game", L"Game.desktop"},
        {nullptr, L"/x/game.x86_64", L"game.desktop"},
        {nullptr, L"C:\\x\\game.exe", L"game.desktop"},
        {nullptr, L"game.exe", L""},  // no folder part
        {nullptr, L"/x/", L""},
        {L"../evil", L"/x/game", L""},
        {L".lnk", L"/x/game", L""},
        {L"..", L"/x/game", L""},
        {L"a\nb", L"/x/game", L""},
    };
    // .lnk is dropped in any case and an existing .desktop suffix is kept. A null name takes the
    // target's stem, after a / or a backslash. Names that would leave the folder, are empty,
    // contain a line feed, or come from a target with no folder part map to "".
    for (const auto& c : names)
        EXPECT_EQ(ShortcutFileName(c.link_name, c.target), c.file) << WideToUtf8(c.target);

    // A value with a line feed or other control character would add keys: nothing is written.
    EXPECT_FALSE(CreateShortcut(L"/x/game", Folder().c_str(), nullptr, L"/x\nExec=/bin/evil", nullptr,
                                nullptr, 0, nullptr, 5));
    EXPECT_FALSE(
        CreateShortcut(L"/x/game", Folder().c_str(), nullptr, nullptr, nullptr, L"/i.png\r", 0, nullptr, 5));
    EXPECT_FALSE(
        CreateShortcut(L"/x/game", Folder().c_str(), nullptr, nullptr, L"--a\n--b", nullptr, 0, nullptr, 5));
    EXPECT_FALSE(
        CreateShortcut(L"/x/game", Folder().c_str(), nullptr, nullptr, nullptr, nullptr, 0, L"a\x1b", 5));
    // A target without a folder part and a null folder are refused; FileCount then confirms no
    // file was written.
    EXPECT_FALSE(
        CreateShortcut(L"game", Folder().c_str(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 5));
    EXPECT_FALSE(CreateShortcut(L"/x/game", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 5));
    EXPECT_EQ(FileCount(), 0u);
    EXPECT_FALSE(CreateShortcut(L"/x/game", Utf8ToWide(dir_.Sub("no/such")).c_str(), nullptr, nullptr,
                                nullptr, nullptr, 0, nullptr, 5));

    EXPECT_EQ(GetFileIcon(L"/bin/sh"), nullptr);
}

TEST_F(ShortcutTest, DesktopShortcutAndItsIcon) {
    // The desktop folder has a localised name, read from user-dirs.dirs with $HOME expanded.
    const std::filesystem::path desktop = dir_.path() / "home" / "Schreibtisch";
    testkit::WriteFile(dir_.path() / "config" / "user-dirs.dirs",
                       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    std::filesystem::create_directories(desktop);
    ASSERT_EQ(GetDesktopDir(), Utf8ToWide(desktop.string()));

    const std::string icon = dir_.Sub("logo.png");
    testkit::WriteFile(icon, "png");
    // Path becomes the target's folder, and the icon file does not exist.
    ASSERT_TRUE(CreateDesktopShortcut(L"/opt/v/Platform", L"--source=1", L"My Platform",
                                      Utf8ToWide(icon + ".missing").c_str()));
    const std::wstring link = Utf8ToWide((desktop / "My Platform.desktop").string());
    DesktopEntryKeys keys = ParseDesktopEntry(testkit::ReadFile(WideToUtf8(link)));
    EXPECT_EQ(DesktopEntryValue(keys, "Path"), "/opt/v");
    EXPECT_EQ(DesktopEntryValue(keys, "Icon"), "");  // a missing icon is not set

    // Setting the icon keeps every other line, other groups included.
    testkit::WriteFile(WideToUtf8(link),
                       testkit::ReadFile(WideToUtf8(link)) + "\n[Desktop Action x]\nIcon=keep\n");
    // The extra group with its own Icon line is appended first to check that only the Desktop
    // Entry's Icon changes.
    ASSERT_TRUE(SetShortcutIcon(link, Utf8ToWide(icon)));
    const std::string text = testkit::ReadFile(WideToUtf8(link));
    keys = ParseDesktopEntry(text);
    EXPECT_EQ(DesktopEntryValue(keys, "Icon"), icon);
    EXPECT_EQ(GetShortcutArguments(link), L"--source=1");
    EXPECT_NE(text.find("[Desktop Action x]\nIcon=keep\n"), std::string::npos);
    ASSERT_TRUE(SetShortcutIcon(link, L"/other.png"));  // replaced, not added twice
    keys = ParseDesktopEntry(testkit::ReadFile(WideToUtf8(link)));
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const auto& kv) { return kv.first == "Icon"; }), 1);

    EXPECT_FALSE(SetShortcutIcon(link, L"/a\nExec=/bin/evil"));
    // An empty icon is refused, and so is a file that has no Desktop Entry group; that file's
    // content stays unchanged.
    EXPECT_FALSE(SetShortcutIcon(link, L""));
    EXPECT_FALSE(SetShortcutIcon(Utf8ToWide(icon), L"/i.png"));  // no Desktop Entry in it
    EXPECT_EQ(testkit::ReadFile(icon), "png");
    // Saving that fails is reported.
    chmod(desktop.c_str(), 0500);
    const bool saved = SetShortcutIcon(link, L"/third.png");
    chmod(desktop.c_str(), 0700);
    // Root ignores folder permissions, so the result is checked only for other users.
    if (geteuid() != 0) {
        EXPECT_FALSE(saved);
    }
}

TEST(DesktopEntry, ExecSplitsAsTheFormatQuotes) {
    const struct {
        const char* command;
        std::vector<std::string> words;
    } cases[] = {
        {R"("/o/a\"b\`c\$d\\e" plain "two words")", {"/o/a\"b`c$d\\e", "plain", "two words"}},
        {R"(/usr/bin/app %U --rate=50%% "")", {"/usr/bin/app", "--rate=50%", ""}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitDesktopExec(c.command), c.words) << c.command;
    std::string out;
    // A key with a space and a value with a line feed are refused; a backslash round-trips through
    // escaping and parsing.
    EXPECT_FALSE(DesktopEntryText({{"Na me", "x"}}, out));
    EXPECT_FALSE(DesktopEntryText({{"Name", "x\ny=1"}}, out));
    ASSERT_TRUE(DesktopEntryText({{"Name", "back\\slash"}}, out));
    EXPECT_EQ(DesktopEntryValue(ParseDesktopEntry(out), "Name"), "back\\slash");
}

}  // namespace
}  // namespace PULIB
