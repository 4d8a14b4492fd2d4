/*
 * Runs the ui_shot program as a child process against small skins and language files written into
 * a temporary folder, then checks its exit status, what it printed and the PNG it wrote. RunUiShot
 * spawns the program with stdout and stderr sent to files in that folder and reads them back;
 * PngSize reads the image size from the PNG header. The fixture writes all inputs before each
 * test, and Args builds the common options. The exit statuses the tests expect are 0 for success,
 * 1 for faults of the skin, language file or changes, 2 for bad options and 3 for texts that do
 * not fit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

// Passed to posix_spawn so that the child gets the test's own environment.
extern char** environ;

namespace {

// status stays -1 unless the child was spawned, waited for and ended by exiting rather than by a
// signal.
struct Result {
    int status = -1;
    std::string err;
    std::string out;
};

// Runs ui_shot with the given arguments; its exit status and what it wrote to stderr and stdout.
Result RunUiShot(std::vector<std::string> args, const testkit::TempDir& tmp) {
    // The program's name is put before the arguments in the pointer list, not inserted into args: GCC 12 at
    // -O2 took the move of a string into the shifted vector for a copy past a small-string buffer and
    // warned (-Warray-bounds).
    std::string program = UI_SHOT_PROGRAM;
    // argv points into the buffers of program and of args, which is taken by value for this;
    // neither may change size or go out of scope before posix_spawn has returned.
    std::vector<char*> argv{program.data()};
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // posix_spawn requires argv to end with a null pointer.
    argv.push_back(nullptr);
    const std::string err_path = tmp.Sub("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC is needed because one test runs the program several times into the same stderr.txt
    // and stdout.txt, and each Result must hold only its own run's output.
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string out_path = tmp.Sub("stdout.txt");
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Result result;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // If the spawn fails, waitpid fails or the child dies by a signal, status keeps -1, which no
    // case expects, so the test fails with the captured output.
    if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.err = testkit::ReadFile(err_path);
    result.out = testkit::ReadFile(out_path);
    return result;
}

// A PNG's width and height from its header.
std::pair<int, int> PngSize(const std::string& bytes) {
    // Reads four bytes as a big-endian number; the casts to unsigned char keep bytes of 0x80 and
    // above from being sign-extended.
    const auto be = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) |
               (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    // A PNG begins with an 8-byte signature, then the IHDR chunk's length and type (8 bytes), so
    // the width sits at offset 16 and the height at 20; input shorter than 24 bytes gives {0, 0}.
    return bytes.size() < 24 ? std::pair{0, 0} : std::pair{be(16), be(20)};
}

class UiShot : public ::testing::Test {
protected:
    void SetUp() override {
        // res.xml gives main.xml the id "main", so "--skin main" and "--skin main.xml" name the
        // same skin.
        testkit::WriteFile(tmp_.path() / "skin/res.xml", R"(<Res><Xml id="main" path="main.xml"/></Res>)");
        testkit::WriteFile(tmp_.path() / "skin/main.xml", R"(<Window size="200,100">
  <VerticalLayout bkcolor="#FF204060">
    <Label text="title" resourcetext="true" textcolor="#FFFFFFFF"/>
  </VerticalLayout>
</Window>)");
        testkit::WriteFile(tmp_.path() / "skin/bad.xml", R"(<Window>
  <VerticalLayout>
    <Label text="ok"/>
    <Gizmo text="what"/>
  </VerticalLayout>
</Window>)");
        testkit::WriteFile(tmp_.path() / "skin/noimage.xml",
                           R"(<Window><VerticalLayout bkimage="img/none.png"/></Window>)");
        // With inset 10,20,10,0 and a 30-high button, a 200x100 window puts btnGo at 10 20 190 50
        // (right 200-10, bottom 20+30); 300 wide moves the right edge to 290.
        testkit::WriteFile(tmp_.path() / "skin/where.xml", R"(<Window size="200,100">
  <VerticalLayout inset="10,20,10,0">
    <Button name="btnGo" height="30"/>
  </VerticalLayout>
</Window>)");
        // Two 60-wide labels; only "cut" asks for an ellipsis, which decides which overflow is
        // reported.
        testkit::WriteFile(tmp_.path() / "skin/narrow.xml", R"(<Window size="120,40">
  <HorizontalLayout>
    <Label name="short" width="60" text="title" resourcetext="true"/>
    <Label name="cut" width="60" endellipsis="true"/>
  </HorizontalLayout>
</Window>)");
        testkit::WriteFile(tmp_.path() / "en.json", R"({"title": "Hello", "ready": "Version %s is ready"})");
        testkit::WriteFile(tmp_.path() / "broken.json", R"({"title": )");
    }

    std::vector<std::string> Args(const std::string& skin, const std::string& out) {
        return {"--resources", tmp_.Sub("skin"), "--skin", skin, "--size", "200x100", "--out", tmp_.Sub(out)};
    }

    testkit::TempDir tmp_;
};

TEST_F(UiShot, WritesThePngOfTheSkinByIdOrFileAtTheScale) {
    auto args = Args("main", "main.png");
    args.insert(args.end(), {"--lang", tmp_.Sub("en.json"), "--scale", "150"});
    const Result by_id = RunUiShot(args, tmp_);
    ASSERT_EQ(by_id.status, 0) << by_id.err;
    // With --size 200x100 at scale 150 the PNG is still 200x100, so --size gives the final pixel
    // size.
    EXPECT_EQ(PngSize(testkit::ReadFile(tmp_.path() / "main.png")), (std::pair{200, 100}));

    const Result by_file = RunUiShot(Args("main.xml", "file.png"), tmp_);
    ASSERT_EQ(by_file.status, 0) << by_file.err;
    EXPECT_TRUE(std::filesystem::exists(tmp_.path() / "file.png"));
}

TEST_F(UiShot, WherePrintsTheControlsPlaceAtTheSize) {
    const std::vector<std::string> base = {"--resources", tmp_.Sub("skin"), "--skin", "where.xml"};
    const struct {
        std::vector<std::string> more;
        int status;
        std::string says;
    } cases[] = {
        {{"--size", "200x100", "--where", "btnGo"}, 0, "10 20 190 50\n"},
        {{"--size", "300x100", "--where", "btnGo"}, 0, "10 20 290 50\n"},
        {{"--size", "200x100", "--where", "btnNone"}, 1, "btnNone"},
        {{"--size", "200x100", "--where", "btnGo", "--out", tmp_.Sub("x.png")}, 2, "--where"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.more.begin(), c.more.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result r = RunUiShot(args, tmp_);
        EXPECT_EQ(r.status, c.status) << r.err;
        // On success the answer is looked for on stdout, on failure in stderr.
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    // Combining --where with --out ends with status 2 before any PNG is written.
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "x.png"));
}

TEST_F(UiShot, ChangesControlsAsAStateDoesAndNamesTextsThatDoNotFit) {
    // Without --size the window takes the skin's own size at the scale.
    std::vector<std::string> args = {
        "--resources", tmp_.Sub("skin"),    "--skin",      "narrow.xml", "--scale",          "150",
        "--lang",      tmp_.Sub("en.json"), "--check-fit", "--out",      tmp_.Sub("fit.png")};
    const Result fits = RunUiShot(args, tmp_);
    ASSERT_EQ(fits.status, 0) << fits.err;
    // Without --size the skin's 120x40 at scale 150 gives 180x60.
    EXPECT_EQ(PngSize(testkit::ReadFile(tmp_.path() / "fit.png")), (std::pair{180, 60}));

    // A long text in the label that asks for an ellipsis is fine; in the other it is named, and the PNG is
    // still written for review.
    args.insert(args.end(), {"--text", "cut={ready|1.2.3} and more", "--set", "short.text=ready"});
    const Result overflow = RunUiShot(args, tmp_);
    // Status 3 means a text does not fit; "short" now shows the language text of "ready" and is
    // named with it, while "cut" asks for an ellipsis and is not named.
    EXPECT_EQ(overflow.status, 3) << overflow.err;
    EXPECT_NE(overflow.err.find("short \"Version %s is ready\""), std::string::npos) << overflow.err;
    EXPECT_EQ(overflow.err.find("cut"), std::string::npos) << overflow.err;
    EXPECT_TRUE(std::filesystem::exists(tmp_.path() / "fit.png"));
}

TEST_F(UiShot, FaultsAreReportedAndLeaveNoPng) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    auto with_lang = Args("main", "x.png");
    // broken.json is a cut-off JSON object, so the language file cannot be parsed.
    with_lang.insert(with_lang.end(), {"--lang", tmp_.Sub("broken.json")});
    const auto with_change = [&](const char* option, const char* change) {
        auto args = Args("narrow.xml", "x.png");
        args.insert(args.end(), {option, change});
        return args;
    };
    const Case cases[] = {
        {"an unknown element", Args("bad.xml", "x.png"), 1, "bad.xml:4: <Gizmo>"},
        {"a missing skin", Args("nothing.xml", "x.png"), 1, "nothing.xml"},
        {"an image that cannot be drawn", Args("noimage.xml", "x.png"), 1, "img/none.png"},
        {"a language file that is not JSON", with_lang, 1, "broken.json"},
        {"a bad size",
         {"--resources", tmp_.Sub("skin"), "--skin", "main", "--size", "20x", "--out", "x.png"},
         2,
         "--size"},
        {"a missing option", {"--skin", "main"}, 2, "--resources"},
        {"a change of a control the skin lacks", with_change("--set", "nobody.text=x"), 1,
         "no control nobody"},
        {"an attribute the control lacks", with_change("--set", "short.wobble=1"), 1, "no attribute wobble"},
        {"a change that is not NAME.ATTR=VALUE", with_change("--set", "short=1"), 1, "NAME.ATTR=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = RunUiShot(c.args, tmp_);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Each failing case must stop before writing its output image.
        EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "x.png"));
    }
}

}  // namespace
