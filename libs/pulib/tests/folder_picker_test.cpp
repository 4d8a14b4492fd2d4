/*
 * Tests folder choosing by putting a stub zenity first on PATH. The stub writes each argument on
 * its own line to a file, then prints an answer, exits 1 or exits 5 as an environment variable
 * says. The fixture sets that environment for every test, and tests read the arguments back to
 * check the command line built for the dialog. A window seam and an installed picker function are
 * swapped in and restored afterwards to check owner handling and the replacement route.
 */
#include "pulib/folder_picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "pulib/strings.h"
#include "pulib/window_seam.h"
#include "testkit/temp_dir.h"

namespace PULIB {
namespace {

// A zenity that records its arguments (one per line) and answers as $STUB_ZENITY_MODE says.
const char kStub[] = R"(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$STUB_ZENITY_ARGS"
case "$STUB_ZENITY_MODE" in
  choose) printf '%s\n' "$STUB_ZENITY_ANSWER" ;;
  cancel) exit 1 ;;
  *) exit 5 ;;
esac
)";

// Only handle 7 maps to a native id, so only that owner can have the dialog attached. Any other
// handle maps to 0.
class NativeIdSeam : public IWindowSeam {
public:
    uint64_t GetNativeId(winmsg::Handle window) override {
        return window == winmsg::Handle{7} ? 0x3a00007 : 0;
    }
};

class FolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::WriteFile(dir_.path() / "bin" / "zenity", kStub);
        // The stub must be executable to be run from PATH.
        chmod(dir_.Sub("bin/zenity").c_str(), 0755);
        std::filesystem::create_directories(dir_.path() / "start dir");
    }
    // Splits the recorded file at line feeds. A final piece without a feed is dropped.
    std::vector<std::string> Args() const {
        std::vector<std::string> lines;
        std::string text = testkit::ReadFile(args_file_);
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    std::wstring Start() const { return Utf8ToWide(dir_.Sub("start dir")); }

    testkit::TempDir dir_;
    // Members are built in declaration order, so dir_ exists before these paths use it, and each
    // ScopedEnv restores its variable when the fixture ends.
    std::string args_file_ = dir_.Sub("args.txt");
    testkit::ScopedEnv path_{"PATH", dir_.Sub("bin") + ":/usr/bin:/bin"};
    testkit::ScopedEnv args_{"STUB_ZENITY_ARGS", args_file_};
    testkit::ScopedEnv mode_{"STUB_ZENITY_MODE", "choose"};
    testkit::ScopedEnv answer_{"STUB_ZENITY_ANSWER", "/home/u/My Games"};
};

TEST_F(FolderPickerTest, ZenityGivesTheChosenFolder) {
    // The start folder is expected as --filename with a '/' appended.
    EXPECT_EQ(BrowseForFolder(winmsg::kNullHandle, L"Install to", Start().c_str()), L"/home/u/My Games");
    EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--directory", "--title=Install to",
                                                "--filename=" + dir_.Sub("start dir") + "/"}));

    // An owner whose native window is known makes the dialog modal to it.
    const std::shared_ptr<IWindowSeam> previous = SetWindowSeam(std::make_shared<NativeIdSeam>());
    // With the seam giving a native id for handle 7, the legacy call adds --modal and --attach
    // with that id and passes no title or start.
    EXPECT_EQ(BrowseForFolderLegacy(nullptr, winmsg::Handle{7}), L"/home/u/My Games");
    SetWindowSeam(previous);
    EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--directory", "--modal",
                                                "--attach=" + std::to_string(0x3a00007)}));
}

TEST_F(FolderPickerTest, CancelFailureAndMissingStartGiveNothing) {
    {
        testkit::ScopedEnv mode{"STUB_ZENITY_MODE", "cancel"};
        EXPECT_EQ(BrowseForFolder(winmsg::kNullHandle, L"t", nullptr), L"");
    }
    {
        testkit::ScopedEnv mode{"STUB_ZENITY_MODE", "broken"};
        EXPECT_EQ(BrowseForFolder(winmsg::kNullHandle, L"t", nullptr), L"");
    }
    {
        testkit::ScopedEnv answer{"STUB_ZENITY_ANSWER", "relative/answer"};
        // A relative answer is refused and gives an empty result.
        EXPECT_EQ(BrowseForFolder(winmsg::kNullHandle, L"t", nullptr), L"");
    }
    // The args file is removed first, so its absence afterwards shows no dialog ran for a missing
    // start folder.
    std::filesystem::remove(args_file_);
    EXPECT_EQ(BrowseForFolder(winmsg::kNullHandle, L"t", Utf8ToWide(dir_.Sub("no such")).c_str()), L"");
    EXPECT_FALSE(std::filesystem::exists(args_file_));  // no dialog was started
    {
        // With no zenity on PATH, the call gives an empty string.
        testkit::ScopedEnv path{"PATH", dir_.Sub("empty")};
        EXPECT_EQ(BrowseForFolder(winmsg::kNullHandle, L"t", nullptr), L"");
    }
}

TEST_F(FolderPickerTest, AnInstalledPickerReplacesZenity) {
    FolderPickerRequest seen;
    // SetFolderPicker returns the previous picker, which is put back at the end.
    const FolderPicker previous = SetFolderPicker([&seen](const FolderPickerRequest& request) {
        seen = request;
        return std::wstring(L"/picked");
    });
    EXPECT_EQ(BrowseForFolder(winmsg::Handle{3}, nullptr, Start().c_str()), L"/picked");
    EXPECT_EQ(seen.owner, winmsg::Handle{3});
    EXPECT_FALSE(seen.has_title);
    EXPECT_EQ(seen.start_folder, Start());
    // A start folder that does not exist is refused even with a picker installed.
    EXPECT_EQ(BrowseForFolder(winmsg::kNullHandle, nullptr, L"/no/such/folder"), L"");
    SetFolderPicker(previous);
    EXPECT_EQ(BrowseForFolder(winmsg::kNullHandle, nullptr, nullptr), L"/home/u/My Games");
}

}  // namespace
}  // namespace PULIB
