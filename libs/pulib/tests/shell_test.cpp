/*
 * Tests the URL and folder openers against testkit's fake xdg-open, which logs every call it gets
 * so WaitForCall can read back what reached it. Refused inputs must leave no log line. URLs that
 * are accepted, including percent-decoded ones, must arrive as one argument with their shell
 * characters left unread. ShellOpen sends URLs to xdg-open and starts programs without it.
 */
#include "pulib/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "testkit/fake_xdg_open.h"

namespace {

class FakeXdgOpen : public ::testing::Test {
protected:
    std::string WaitForCall(const std::string& line) { return xdg_open_.WaitForCall(line); }

    testkit::FakeXdgOpen xdg_open_;
};

TEST_F(FakeXdgOpen, OpenUrlHandsOnlyWebUrlsToXdgOpen) {
    const char* refused[] = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "FILE:///etc/passwd",
        " http://lead.test/",
        "http://",
        "http:///path",
        "ftp://h.test/x",
        "http://h.test/a\nb",
        "https://h.test/\x1b[2J",
        "https://h.test/\x7f",
        "",
        "--help",
    };
    for (const char* url : refused) {
        EXPECT_FALSE(PULIB::OpenUrl(url)) << url;
        EXPECT_FALSE(PULIB::OpenUrlW(std::wstring(url, url + std::char_traits<char>::length(url)))) << url;
    }
    // The length 29 keeps the embedded NUL, so the text after it can't slip past a check that
    // stops at the NUL.
    EXPECT_FALSE(PULIB::OpenUrlW(std::wstring(L"https://ok.test/\0javascript:x", 29)));
    // These are checked after decoding: one becomes a javascript URL and the other contains a line
    // feed, so neither may be started.
    PULIB::OpenUrlDecoded("javascript%3Aalert(1)");
    PULIB::OpenUrlDecoded("https%3A%2F%2Fh.test%2F%0Ax");

    // Shell characters reach xdg-open as one plain argument.
    const std::string url = "HTTPS://h.test/p?q=1&r=$(touch pwned);`id`|x";
    EXPECT_TRUE(PULIB::OpenUrl(url));
    // The + decodes to a space, giving the log line waited for below.
    PULIB::OpenUrlDecoded("http%3A%2F%2Fh.test%2Fa+b");
    WaitForCall("1|http://h.test/a b");
    const std::string log = WaitForCall("1|" + url);
    // Exactly the two accepted calls (in either order): nothing refused was started.
    EXPECT_NE(log.find("1|http://h.test/a b\n"), std::string::npos) << log;
    EXPECT_NE(log.find("1|" + url + "\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    // No file named pwned means no shell ever read the URL.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(FakeXdgOpen, OpenFolderOnlyOpensExistingFolders) {
    const std::filesystem::path folder = xdg_open_.dir() / "My Games";
    std::filesystem::create_directories(folder);
    PULIB::OpenFolder(L"/no/such/folder");
    PULIB::OpenFolder(L"");
    // This path is not an existing folder, so nothing is opened.
    PULIB::OpenFolder((xdg_open_.dir() / "calls.missing").wstring());
    PULIB::OpenFolder(folder.wstring());
    const std::string log = WaitForCall("1|" + folder.string());
    EXPECT_EQ(log, "1|" + folder.string() + "\n");
}

TEST_F(FakeXdgOpen, ShellOpenChoosesUrlFolderOrProgram) {
    EXPECT_TRUE(PULIB::ShellOpen(L"https://h.test/x"));
    EXPECT_FALSE(PULIB::ShellOpen(L"javascript:alert(1)"));
    EXPECT_FALSE(PULIB::ShellOpen(L""));
    // The program is started directly, so it adds no line to the xdg-open log.
    EXPECT_TRUE(PULIB::ShellOpen(L"true"));  // a program from PATH
    const std::string log = WaitForCall("1|https://h.test/x");
    EXPECT_EQ(log, "1|https://h.test/x\n");
}

}  // namespace
