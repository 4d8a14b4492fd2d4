/*
 * Tests NormalizeUntrustedRelativePath and JoinUntrustedPath on relative paths from outside
 * sources. Empty, absolute, drive, UNC, dot-only and parent-stepping paths are refused, as are
 * paths with NULs or control characters. On refusal the output keeps its earlier value. Accepted
 * paths have '\' and '.' steps turned into clean '/' form. Joins check symbolic links on disk and
 * refuse any path that would resolve outside the base.
 */
#include "pulib/untrusted_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

TEST(UntrustedPath, RefusesHostileTexts) {
    // The "s" literals keep embedded NULs, so "a\0b" reaches the function whole rather than as
    // "a".
    const std::string hostile[] = {
        ""s,
        "../x"s,
        "a/../../x"s,
        "/etc/passwd"s,
        "C:\\x"s,
        "c:x"s,
        "C:"s,
        "a\\..\\..\\x"s,
        "\\\\server\\share"s,
        "\\x"s,
        "a/.."s,
        ".."s,
        "."s,
        "./"s,
        "//"s,
        "a/./../b"s,
        "a\0b"s,
        "a\nb"s,
        "a\tb"s,
        "x\x7f"s,
        "\x01"s,
    };
    for (const auto& path : hostile) {
        // PrintToString shows control characters and NULs as escapes, so a failing entry can be
        // read in the trace.
        SCOPED_TRACE(testing::PrintToString(path));
        // The sentinel shows that a refused path leaves the output as it was.
        std::string clean = "unchanged";
        EXPECT_FALSE(PULIB::NormalizeUntrustedRelativePath(path, clean));
        EXPECT_EQ(clean, "unchanged");
        std::string joined = "unchanged";
        EXPECT_FALSE(PULIB::JoinUntrustedPath("/tmp"s, path, joined));
        EXPECT_EQ(joined, "unchanged");
    }
}

// Backslashes become '/', while empty and "." steps and trailing separators are dropped. Dots or a
// colon inside a name are kept, so "1:x" passes although "c:x" is refused above.
TEST(UntrustedPath, NormalizesOrdinaryNames) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a", "a"},           {"a/b/c.txt", "a/b/c.txt"},
        {"a\\b\\c", "a/b/c"}, {"./a//b/", "a/b"},
        {"a\\.\\b", "a/b"},   {"..a/b..", "..a/b.."},
        {"...", "..."},       {"ab:c", "ab:c"},
        {"1:x", "1:x"},       {"\xe5\x90\x8d\xe5\x89\x8d/f.txt", "\xe5\x90\x8d\xe5\x89\x8d/f.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string clean;
        ASSERT_TRUE(PULIB::NormalizeUntrustedRelativePath(c.in, clean));
        EXPECT_EQ(clean, c.out);
    }
}

TEST(UntrustedPath, WideFormFollowsTheSameRules) {
    std::wstring clean;
    EXPECT_TRUE(PULIB::NormalizeUntrustedRelativePath(std::wstring(L"dir\\\u540d.txt"), clean));
    EXPECT_EQ(clean, L"dir/\u540d.txt");
    for (const std::wstring& bad : {L"..\\x"s, L"C:\\x"s, L"/x"s, L"a\0b"s, std::wstring(1, wchar_t(0xD800)),
                                    std::wstring(1, wchar_t(0x110000))}) {
        std::wstring out;
        EXPECT_FALSE(PULIB::NormalizeUntrustedRelativePath(bad, out));
        EXPECT_FALSE(PULIB::JoinUntrustedPath(L"/tmp"s, bad, out));
    }
    std::wstring joined;
    // The trailing '/' of the base is not doubled.
    ASSERT_TRUE(PULIB::JoinUntrustedPath(L"/base/dir/"s, L"a\\b"s, joined));
    EXPECT_EQ(joined, L"/base/dir/a/b");

    // A UTF-8 record onto a wide base is checked whole: converted first, "a\0b" would pass as "a".
    std::wstring from_record = L"untouched";
    EXPECT_FALSE(PULIB::JoinUntrustedPath(L"/base"s, "a\0b"s, from_record));
    EXPECT_EQ(from_record, L"untouched");
    ASSERT_TRUE(PULIB::JoinUntrustedPath(L"/base"s, "d\\\xe5\x90\x8d"s, from_record));
    EXPECT_EQ(from_record, L"/base/d/\u540d");
}

// A real temporary folder is used because joining looks at the file system for links.
TEST(UntrustedPath, JoinsOntoTheBaseWithOneSeparator) {
    testkit::TempDir tmp;
    const std::string base = tmp.path().string();
    std::string joined;
    ASSERT_TRUE(PULIB::JoinUntrustedPath(base, "sub\\new\\file.txt"s, joined));
    EXPECT_EQ(joined, base + "/sub/new/file.txt");
    ASSERT_TRUE(PULIB::JoinUntrustedPath(base + "/", "x"s, joined));
    EXPECT_EQ(joined, base + "/x");
    // An empty base is refused even for a harmless name.
    EXPECT_FALSE(PULIB::JoinUntrustedPath(""s, "x"s, joined));
}

// The refused links resolve outside base: an absolute link, a relative "../" link, a dangling link
// whose target is outside, a chain that passes through a link inside base, and a loop that never
// resolves. The accepted paths stay inside through links or name parts that do not exist yet.
TEST(UntrustedPath, FollowsSymbolicLinksAndRefusesThoseLeavingTheBase) {
    testkit::TempDir tmp;
    const fs::path base = tmp.path() / "base";
    fs::create_directories(base / "real" / "deep");
    fs::create_directories(tmp.path() / "outside");
    fs::create_directory_symlink("/etc", base / "abs_out");
    fs::create_directory_symlink("../outside", base / "rel_out");
    fs::create_symlink(tmp.path() / "outside" / "not-yet", base / "dangling_out");
    fs::create_directory_symlink("real/deep", base / "in");
    fs::create_directory_symlink("../../rel_out", base / "real" / "deep" / "chain_out");
    fs::create_symlink("loop_b", base / "loop_a");
    fs::create_symlink("loop_a", base / "loop_b");
    fs::create_directory_symlink(base / "real", base / "abs_in");

    const std::string refused[] = {"abs_out/passwd", "abs_out", "rel_out/f",          "dangling_out",
                                   "in/chain_out/f", "loop_a",  "real/deep/chain_out"};
    for (const auto& rel : refused) {
        SCOPED_TRACE(rel);
        std::string out;
        EXPECT_FALSE(PULIB::JoinUntrustedPath(base.string(), rel, out));
    }
    const std::string accepted[] = {"in/x", "abs_in/deep/y", "real/new/z", "missing/a/b", "in"};
    for (const auto& rel : accepted) {
        SCOPED_TRACE(rel);
        std::string out;
        EXPECT_TRUE(PULIB::JoinUntrustedPath(base.string(), rel, out));
        // The result keeps the text as given, base + "/" + rel, not the resolved location.
        EXPECT_EQ(out, base.string() + "/" + rel);
    }
}

// The base is compared by its real location. "up_and_back" leaves real_base and comes back into
// it, so it is accepted even though the path runs through base_link.
TEST(UntrustedPath, BaseReachedThroughALinkIsItsRealLocation) {
    testkit::TempDir tmp;
    fs::create_directories(tmp.path() / "real_base" / "d");
    fs::create_directory_symlink(tmp.path() / "real_base", tmp.path() / "base_link");
    fs::create_directory_symlink("../real_base/d", tmp.path() / "real_base" / "up_and_back");
    std::string out;
    EXPECT_TRUE(PULIB::JoinUntrustedPath((tmp.path() / "base_link").string(), "up_and_back/f"s, out));
    EXPECT_EQ(out, (tmp.path() / "base_link").string() + "/up_and_back/f");
}

}  // namespace
