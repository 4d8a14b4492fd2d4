/*
 * Tests the timber logging macros and the Forest that fans records out to planted trees. Widget
 * logs from a namespaced class, a lambda and a traced method, so the recorded file, qualified
 * function and line can be checked. Further tests cover the text prefix and its fields, the level
 * threshold, empty and null formats, wide versus narrow formatting, the message cap, planting and
 * uprooting trees, and trees that log or throw from inside their own write. ScopedMemoryTree
 * captures what is logged in each test, and ThresholdGuard resets the process-wide threshold
 * afterwards.
 */
#include "timber/timber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "timber/memory_tree.h"

namespace vantor_test {

// Calls from inside a namespace and a class, so the recorded names can be checked.
struct Widget {
    int run() {
        TLOGW("widget %d ran", 7);
        // __LINE__ - 1 is the line of the TLOGW call, which the test compares with the recorded
        // line.
        return __LINE__ - 1;
    }
    void traced(bool fail) {
        // Logs Enter Function where it is constructed and Exit Function when the scope ends, even
        // while an exception unwinds it.
        FUNC_TRACE();
        TLOGI("inside");
        if (fail)
            throw std::runtime_error("boom");
    }
    int inLambda() {
        int line = 0;
        [&] {
            TLOGI("from lambda");
            // Inside the lambda, so the recorded function name must end in ::<lambda>.
            line = __LINE__ - 1;
        }();
        return line;
    }
};

}  // namespace vantor_test

namespace {

// Matches a 23-character timestamp, for example 2000-01-01 00:00:00.000: 10 for the date, 1 for
// the space, 8 for the time, 4 for the dot and milliseconds.
const char kTimePattern[] = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";

// Restores the process-wide threshold after a test that changes it.
struct ThresholdGuard {
    // Sets 1 whatever the test set, so later tests see the same threshold.
    ~ThresholdGuard() { timber::Forest::instance().setThreshold(1); }
};

TEST(Timber, QualifiedNameFromCompilerText) {
    const struct {
        std::string_view pretty;
        std::string_view name;
    } cases[] = {
        {"void f()", "f"},
        {"static std::vector<int> ns::Foo<T>::bar(int, const char*) [with T = int]", "ns::Foo<T>::bar"},
        {"bool timber::FileTree::setLogDirPath(const string&, const string&)",
         "timber::FileTree::setLogDirPath"},
        {"void ns::Foo<T>::operator()() const [with T = int]", "ns::Foo<T>::operator()"},
        {"bool ns::Foo<T>::operator<(const ns::Foo<T>&) const [with T = int]", "ns::Foo<T>::operator<"},
        {"ns::Foo<T>::operator bool() const [with T = int]", "ns::Foo<T>::operator bool"},
        {"ns::Foo<T>::~Foo() [with T = int]", "ns::Foo<T>::~Foo"},
        {"void ns::B::m() const &", "ns::B::m"},
        {"decltype (t) ns::B::x(T) [with T = int; decltype (t) = int]", "ns::B::x"},
        {"std::map<std::pair<int, int>, int> n11::tq::TaskQueue::add(std::function<void(int)>)",
         "n11::tq::TaskQueue::add"},
        {"void {anonymous}::helper()", "{anonymous}::helper"},
    };
    for (const auto& c : cases) {
        // Answers begin and end offsets into the text. The name leaves out the return type, the
        // parameters, cv/ref qualifiers and the "[with ...]" part, but keeps an operator's own
        // symbol or "()", a conversion type and a destructor's tilde.
        const auto range = timber::detail::qualifiedNameRange(c.pretty);
        EXPECT_EQ(c.pretty.substr(range.begin, range.end - range.begin), c.name) << c.pretty;
    }
    // Evaluated at compile time. The lambda's parameters and its "[with ...]" part are dropped,
    // leaving ::<lambda>.
    static constexpr timber::detail::FunctionName lambda{
        "ns::Foo<int>::bar(int, const char*)::<lambda(auto:11)> [with auto:11 = int]"};
    EXPECT_STREQ(lambda.c_str(), "ns::Foo<int>::bar::<lambda>");
}

TEST(Timber, FileBaseNameTakesEitherSeparator) {
    // 10 is the length of "libs/core/", where the base name starts.
    static_assert(timber::fileBaseNameOffset("libs/core/x.cpp") == 10);
    const struct {
        const char* path;
        const char* base;
    } cases[] = {
        {"libs/core/src/x.cpp", "x.cpp"},
        {"upgrademgr\\MultiDownloader.cpp", "MultiDownloader.cpp"},
        {"a\\b/c.h", "c.h"},
        {"plain.cpp", "plain.cpp"},
        {"dir/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timber::fileBaseName(c.path), c.base) << c.path;
    // A null path gives an empty name, not a crash.
    EXPECT_EQ(timber::fileBaseName(nullptr), "");
}

TEST(Timber, LogCallRecordsBaseNameQualifiedFunctionAndLine) {
    timber::ScopedMemoryTree logs;
    vantor_test::Widget widget;
    const int line = widget.run();
    const int lambda_line = widget.inLambda();

    const auto records = logs->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, timber::Warn);
    EXPECT_EQ(records[0].tag, "timber");
    EXPECT_EQ(records[0].file, "timber_test.cpp");
    EXPECT_EQ(records[0].function, "vantor_test::Widget::run");
    EXPECT_EQ(records[0].line, std::to_string(line));
    EXPECT_EQ(records[0].message, "widget 7 ran");
    // A narrow format call records wide as false.
    EXPECT_FALSE(records[0].wide);
    EXPECT_EQ(records[1].function, "vantor_test::Widget::inLambda::<lambda>");
    EXPECT_EQ(records[1].line, std::to_string(lambda_line));

    // The formatted text must read time, [pid], [tid], [level letter], [tag], [file:line],
    // [function], then the message.
    const std::string expected = std::string("^") + kTimePattern + " \\[" + std::to_string(getpid()) +
                                 "\\] \\[" + std::to_string(gettid()) +
                                 "\\] \\[W\\] \\[timber\\] \\[timber_test\\.cpp:" + std::to_string(line) +
                                 "\\] \\[vantor_test::Widget::run\\] widget 7 ran$";
    EXPECT_TRUE(std::regex_match(records[0].text, std::regex(expected))) << records[0].text;
}

TEST(Timber, PrefixShowsOnlyTheFieldsThatAreSet) {
    // Level 9 is outside the named levels and prints as S. With empty tag, file, function and
    // line, only the time, ids and level remain, followed by a space.
    timber::Leaf bare(9, "", "", "", "");
    const std::string pid = std::to_string(getpid());
    const std::string tid = std::to_string(gettid());
    EXPECT_TRUE(std::regex_match(bare.toString(), std::regex(std::string("^") + kTimePattern + " \\[" + pid +
                                                             "\\] \\[" + tid + "\\] \\[S\\] $")))
        << bare.toString();
    EXPECT_EQ(bare.time.size(), 23u);

    // Empty line still printed with its file; an empty time, pid and tid leave their parts out.
    bare.time.clear();
    bare.processId.clear();
    bare.threadId.clear();
    bare.level = timber::Assert;
    bare.tag = "timber";
    bare.file = "f.cpp";
    // The file part is kept even though the line is empty, so it reads "f.cpp:".
    EXPECT_EQ(bare.toString(), "[A] [timber] [f.cpp:] ");
    bare.function = "ns::f";
    bare.line = "12";
    EXPECT_EQ(bare.toString(), "[A] [timber] [f.cpp:12] [ns::f] ");

    // Once dispatched, the tag part follows the level part.
    timber::ScopedMemoryTree logs;
    // The leaf had no tag, yet the dispatched line shows [timber] right after the level.
    timber_log_dispatch(&timber::Forest::instance(), timber::makeLeaf(9, "", "", "", ""), "x");
    ASSERT_EQ(logs->lines().size(), 1u);
    EXPECT_NE(logs->lines()[0].find("] [S] [timber] x"), std::string::npos) << logs->lines()[0];
}

TEST(Timber, ThresholdComparesLevelsUnsigned) {
    ThresholdGuard guard;
    timber::ScopedMemoryTree logs;
    auto& forest = timber::Forest::instance();
    const struct {
        int threshold;
        int level;
        bool passes;
        char letter;
    } cases[] = {
        {1, 0, false, '-'}, {1, 1, true, 'V'},  {1, 3, true, 'I'},  {1, 7, true, 'A'},
        {1, 8, true, 'S'},  {1, -1, true, 'S'}, {4, 3, false, '-'}, {4, 4, true, 'W'},
    };
    for (const auto& c : cases) {
        logs->clear();
        forest.setThreshold(c.threshold);
        TLOG(c.level, "level %d", c.level);
        const auto lines = logs->lines();
        ASSERT_EQ(lines.size(), c.passes ? 1u : 0u) << "threshold " << c.threshold << " level " << c.level;
        if (c.passes) {
            EXPECT_NE(lines[0].find(std::string("[") + c.letter + "] [timber]"), std::string::npos)
                << lines[0];
        }
    }
}

TEST(Timber, EmptyOrNullFormatProducesNothing) {
    timber::ScopedMemoryTree logs;
    const char* empty = "";
    // Passed as a variable rather than a literal, so an empty runtime format is also checked.
    TLOGI(empty);
    TLOGI(L"");
    // A null format pointer, narrow or wide, must log nothing and not fail.
    timber_log_dispatch(&timber::Forest::instance(), timber::makeLeaf(3, "", "", "", ""),
                        static_cast<const char*>(nullptr));
    timber_log_dispatch(&timber::Forest::instance(), timber::makeLeaf(3, "", "", "", ""),
                        static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(logs->records().empty());
}

TEST(Timber, WideAndNarrowCallsCarryUtf8AndWideArguments) {
    timber::ScopedMemoryTree logs;
    const std::wstring path = L"/home/\u00E9l\u00E8ve/\U0001F600";
    // In a wide format, %s takes a wide string. The message is stored as UTF-8, for example é as
    // C3 A9 and the emoji as four bytes.
    TLOGE(L"cannot open %s (%d)", path.c_str(), 2);
    // In a narrow format, %ls converts a wide argument to UTF-8.
    TLOGI("narrow %s and wide %ls", "\xC3\xA9", L"\u20AC");

    const auto records = logs->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].wide);
    EXPECT_EQ(records[0].level, timber::Error);
    EXPECT_EQ(records[0].message, "cannot open /home/\xC3\xA9l\xC3\xA8ve/\xF0\x9F\x98\x80 (2)");
    EXPECT_NE(records[0].text.find("[E] [timber] [timber_test.cpp:"), std::string::npos) << records[0].text;
    EXPECT_FALSE(records[1].wide);
    EXPECT_EQ(records[1].message, "narrow \xC3\xA9 and wide \xE2\x82\xAC");
}

TEST(Timber, MessagesAreCutAtTheCap) {
    timber::ScopedMemoryTree logs;
    const std::string narrow(200000, 'n');
    const std::wstring wide(200000, L'w');
    TLOGI("%s", narrow.c_str());
    TLOGI(L"%s", wide.c_str());
    // One byte under the cap, so this message must come through whole.
    TLOGI("%s", narrow.substr(0, 102399).c_str());

    const auto messages = logs->messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], narrow.substr(0, timber::kMaxNarrowMessage));
    // The narrow cap is 102399 bytes of the 200000.
    EXPECT_EQ(messages[0].size(), 102399u);
    // The wide message is kept to 102400 characters.
    EXPECT_EQ(messages[1], std::string(102400, 'w'));
    EXPECT_EQ(messages[2].size(), 102399u);
}

TEST(Timber, FuncTraceLogsEnterAndExitEvenWhenUnwinding) {
    timber::ScopedMemoryTree logs;
    vantor_test::Widget widget;
    widget.traced(false);
    EXPECT_THROW(widget.traced(true), std::runtime_error);

    const auto records = logs->records();
    // Three records per call. The throwing call must still log Exit Function as its scope unwinds.
    ASSERT_EQ(records.size(), 6u);
    const char* expected[] = {"Enter Function", "inside", "Exit Function",
                              "Enter Function", "inside", "Exit Function"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].message, expected[i]) << i;
        EXPECT_EQ(records[i].function, "vantor_test::Widget::traced") << i;
    }
    // Enter and Exit: level 1, wide, the file as the build names it, the line of construction.
    for (const std::size_t i : {0u, 2u}) {
        EXPECT_EQ(records[i].level, timber::Verbose);
        EXPECT_TRUE(records[i].wide);
        // The trace records the file exactly as the build names it, not the base name that the log
        // macros use.
        EXPECT_EQ(records[i].file, __FILE__);
        EXPECT_EQ(records[i].line, records[0].line);
    }
    // TLOGI sits on the line after FUNC_TRACE, so its line is one more than the trace's line of
    // construction.
    EXPECT_EQ(std::stoi(records[1].line), std::stoi(records[0].line) + 1);
}

TEST(Timber, PlantReplacesByNameAndEveryTreeReceivesEveryRecord) {
    auto& forest = timber::Forest::instance();
    auto first = std::make_shared<timber::MemoryTree>();
    auto second = std::make_shared<timber::MemoryTree>();
    auto other = std::make_shared<timber::MemoryTree>();
    forest.plant(first, "a");
    // Planting under a name already in use replaces the earlier tree, so the count stays 2 and
    // first receives nothing.
    forest.plant(second, "a");
    forest.plant(other, "b");
    EXPECT_EQ(forest.treeCount(), 2u);
    TLOGI("hello");
    EXPECT_TRUE(first->records().empty());
    EXPECT_EQ(second->messages(), std::vector<std::string>{"hello"});
    EXPECT_EQ(other->messages(), std::vector<std::string>{"hello"});

    EXPECT_TRUE(forest.uproot("a"));
    // Only the first uproot of a name finds a tree.
    EXPECT_FALSE(forest.uproot("a"));
    forest.clear();
    EXPECT_EQ(forest.treeCount(), 0u);
    TLOGI("after clear");
    // After clear, other is no longer planted, so "after clear" never reaches it and its count
    // stays 1.
    EXPECT_EQ(other->records().size(), 1u);
}

// A tree that logs from inside its own write, and one that throws.
class MisbehavingTree : public timber::MemoryTree {
public:
    bool log(int level, const std::string& tag, const std::string& text) override {
        // Logs from inside its own write. The test expects this nested record to reach no tree.
        TLOGE("nested");
        // Throws before the base class records anything, so a throwing message never reaches this
        // tree's records.
        if (text.find("throw") != std::string::npos)
            throw std::runtime_error("tree failed");
        return MemoryTree::log(level, tag, text);
    }
};

TEST(Timber, TreeThatLogsOrThrowsNeitherHangsNorFailsTheCaller) {
    auto tree = std::make_shared<MisbehavingTree>();
    timber::ScopedMemoryTree logs;
    timber::Forest::instance().plant(tree, "misbehaving");
    TLOGI("outer");
    TLOGI("please throw");
    timber::Forest::instance().uproot("misbehaving");

    // Only "outer" is stored here: the nested record is dropped and "please throw" ends in the
    // exception.
    EXPECT_EQ(tree->messages(), std::vector<std::string>{"outer"});
    EXPECT_EQ(logs->count("nested"), 0u);
    // The exception from the other tree does not stop delivery, so the scoped tree still gets both
    // messages.
    EXPECT_EQ(logs->messages(), (std::vector<std::string>{"outer", "please throw"}));
}

TEST(Timber, ConcurrentCallsDeliverWholeRecords) {
    timber::ScopedMemoryTree logs;
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Even lines use the narrow macro and odd lines the wide one, so both paths run at
                // once.
                if (i % 2 == 0) {
                    TLOGD("thread %d line %d", t, i);
                } else {
                    TLOGD(L"thread %d line %d", t, i);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto records = logs->records();
    // 4 threads times 200 lines gives 800 records, so none may be lost.
    ASSERT_EQ(records.size(), std::size_t{kThreads * kLines});
    const std::regex whole(R"(thread \d line \d+)");
    for (const auto& r : records) {
        // Each message must match a whole "thread t line i", and each text must end with its
        // message, so no record may be interleaved with another.
        EXPECT_TRUE(std::regex_match(r.message, whole)) << r.message;
        EXPECT_TRUE(r.text.ends_with(r.message));
    }
}

}  // namespace
