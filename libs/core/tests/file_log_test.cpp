/*
 * Tests the file log that timber::InitFileLog sets up under a temporary $HOME. It checks which
 * levels reach main_log-yymmdd.txt, the line format with \r\n endings, and the trace switch read
 * from cfg.data. It also covers size rotation, the periodic flush, a second set-up, unusable
 * environment ids, an unopenable file, and a no-wait call that drops lines when the queue is full.
 * FileLogTest sets and clears the process-wide logging state around each test, and the helpers
 * find the dated file and split it into lines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "filelog/env_id_provider.h"
#include "filelog/file_log_setup.h"
#include "filelog/file_tree.h"
#include "filelog/log_backend.h"
#include "filelog/trace_mode_config.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"
#include "timber/timber.h"

namespace {

namespace fs = std::filesystem;

// Hands the logger a fixed environment id, which names the log folder under .vantor/launcher.
class FixedEnvId : public timber::IEnvIdProvider {
public:
    explicit FixedEnvId(std::string id) : id_(std::move(id)) {}
    std::string vornEnvId() const override { return id_; }

private:
    std::string id_;
};

std::string DatedName(const std::string& prefix, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char name[32];
    // The file's date comes from local time as log- plus the two-digit year, month and day, so
    // prefix main_ gives main_log-yymmdd.txt.
    std::strftime(name, sizeof name, "log-%y%m%d.txt", &local);
    return prefix + name;
}

// The lines of a log file, each of which must end with "\r\n".
std::vector<std::string> ReadLines(const fs::path& path) {
    const std::string text = testkit::ReadFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // A missing \r\n at the end fails the test rather than being read as a last line.
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line in " << path << ": " << text.substr(start);
            break;
        }
        const std::string line = text.substr(start, end - start);
        // A bare \n inside a line would mean a line was written without the \r\n form.
        EXPECT_EQ(line.find('\n'), std::string::npos) << "bare line feed in " << line;
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& fragment) {
    for (const auto& line : lines) {
        if (line.find(fragment) != std::string::npos)
            return true;
    }
    return false;
}

// A temp $HOME, the environment id "uat", trace mode off; the file log is taken down after each test so
// the next one creates its own logger.
class FileLogTest : public ::testing::Test {
protected:
    FileLogTest() : home_env_("HOME", home_.path().string()) {}

    void SetUp() override {
        // Trace mode and the env id provider are process-wide, so each test starts from trace mode
        // 0 and the id "uat".
        TraceModeConfig::instance().setTraceMode(0);
        timber::SetEnvIdProvider(std::make_shared<FixedEnvId>("uat"));
    }
    void TearDown() override { TakeDown(); }

    static void TakeDown() {
        // Undoes everything InitFileLog changed: it uproots the tree, shuts down the backend,
        // resets the forest threshold to 1 and clears trace mode and the provider.
        timber::Forest::instance().uproot(timber::kFileTreeName);
        timber::LogBackend::shutdown();
        timber::Forest::instance().setThreshold(1);
        TraceModeConfig::instance().setTraceMode(0);
        timber::SetEnvIdProvider(nullptr);
    }

    fs::path LogDir(const std::string& id = "uat") const { return home_.path() / ".vantor/launcher" / id; }

    // The single log file with this prefix in folder (named for today, or tomorrow when the test ran
    // across midnight).
    static fs::path LogFile(const fs::path& folder, const std::string& prefix, std::time_t started) {
        // The start time is tried first, then now; the two differ only when midnight passed during
        // the test.
        for (std::time_t when : {started, std::time(nullptr)}) {
            const fs::path path = folder / DatedName(prefix, when);
            if (fs::exists(path))
                return path;
        }
        ADD_FAILURE() << "no " << prefix << "log file in " << folder;
        return {};
    }

    static void LogEveryLevel(const char* tag) {
        FUNC_TRACE();
        // Levels 1 to 7 are logged inside FUNC_TRACE, so a traced run also writes Enter Function
        // and Exit Function lines.
        for (int level = 1; level <= 7; ++level)
            TLOG(level, "%s level %d", tag, level);
    }

    testkit::TempDir home_;
    testkit::ScopedEnv home_env_;
};

TEST_F(FileLogTest, DefaultWritesLevelsThreeToSevenAsFullLines) {
    const std::time_t started = std::time(nullptr);
    const timber::FileLogFolders folders = timber::InitFileLog();
    ASSERT_TRUE(folders.planted);
    // Both folders are wide strings ending in "/", and the log folder is
    // $HOME/.vantor/launcher/<env id>/.
    EXPECT_EQ(folders.profileDir, PULIB::Utf8ToWide(home_.path().string() + "/"));
    EXPECT_EQ(folders.logDir, PULIB::Utf8ToWide(LogDir().string() + "/"));

    LogEveryLevel("plain");
    TLOGW(L"wide %s", L"Grüße 日本");
    timber::LogBackend::shutdown();

    const auto lines = ReadLines(LogFile(LogDir(), "main_", started));
    // Levels 3 to 7 give five lines, plus the wide one, for 6 in all. Levels 1 and 2 and the
    // FUNC_TRACE lines are not written by default.
    ASSERT_EQ(lines.size(), 6u);
    for (int level = 3; level <= 7; ++level)
        EXPECT_TRUE(lines[level - 3].ends_with("plain level " + std::to_string(level))) << lines[level - 3];
    // The wide call ends up as the same narrow text as the plain literal spells.
    EXPECT_TRUE(lines[5].ends_with("wide Grüße 日本")) << lines[5];

    // The line form is: date and time with milliseconds, [pid], [thread id], [level letter],
    // [timber], [file:line], [function], then the message. Level 5 carries E.
    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[)" + std::to_string(getpid()) +
                          R"(\] \[\d+\] \[E\] \[timber\] \[file_log_test\.cpp:\d+\] \[[^\]]*LogEveryLevel\] )"
                          R"(plain level 5)");
    // lines[2] is level 5, because the file starts at level 3.
    EXPECT_TRUE(std::regex_match(lines[2], form)) << lines[2];
}

TEST_F(FileLogTest, TraceSwitchDecidesWhetherLevelsOneAndTwoAreWritten) {
    // Only an integer trace_mode turns levels 1 and 2 on. The string "1" and a missing file both
    // leave them off.
    const struct {
        const char* cfg;  // null: no cfg.data
        bool all_levels;
    } cases[] = {
        {nullptr, false},
        {R"({"trace_mode": "1"})", false},
        {R"({"trace_mode": 1})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfg ? c.cfg : "no cfg.data");
        const fs::path cfg = home_.path() / ".vantor/cfg.data";
        fs::remove(cfg);
        if (c.cfg)
            testkit::WriteFile(cfg, c.cfg);
        fs::remove_all(LogDir());
        // TakeDown at the end of each round clears the provider, so it is set again before each
        // set-up.
        timber::SetEnvIdProvider(std::make_shared<FixedEnvId>("uat"));
        const std::time_t started = std::time(nullptr);

        ASSERT_TRUE(timber::InitFileLog().planted);
        LogEveryLevel("traced");
        timber::LogBackend::shutdown();

        const auto lines = ReadLines(LogFile(LogDir(), "main_", started));
        EXPECT_EQ(AnyLineContains(lines, "traced level 1"), c.all_levels);
        EXPECT_EQ(AnyLineContains(lines, "traced level 2"), c.all_levels);
        // Verbose lines carry the letter V, and Enter and Exit Function come from FUNC_TRACE in
        // LogEveryLevel.
        EXPECT_EQ(AnyLineContains(lines, "[V] [timber] [file_log_test.cpp:"), c.all_levels);
        EXPECT_EQ(AnyLineContains(lines, "] Enter Function"), c.all_levels);
        EXPECT_EQ(AnyLineContains(lines, "] Exit Function"), c.all_levels);
        for (int level = 3; level <= 7; ++level)
            EXPECT_TRUE(AnyLineContains(lines, "traced level " + std::to_string(level)));
        TakeDown();
    }
}

TEST(TraceModeConfig, OnlyAnIntegerTraceModeInAJsonObjectCounts) {
    const std::string long_pad(1100, 'x');
    // Load reads cfg.data from the given folder. The trace mode counts only from a JSON object
    // whose trace_mode is an integer, and comments are allowed. 4294967296, one past the 32-bit
    // unsigned range, is rejected, and any other file, or none, gives 0.
    const struct {
        const char* name;
        std::string content;  // "-" : no file
        int expected;
    } cases[] = {
        {"number", R"({"trace_mode": 1})", 1},
        {"other number", R"({"trace_mode": 7, "x": [1, 2]})", 7},
        {"comment allowed", "// switch\n{\"trace_mode\": 2 /* on */}", 2},
        {"zero", R"({"trace_mode": 0})", 0},
        {"missing file", "-", 0},
        {"empty file", "", 0},
        {"string", R"({"trace_mode": "1"})", 0},
        {"fraction", R"({"trace_mode": 1.5})", 0},
        {"too large", R"({"trace_mode": 4294967296})", 0},
        {"array root", R"([{"trace_mode": 1}])", 0},
        {"no key", R"({"mode": 1})", 0},
        {"malformed", R"({"trace_mode": 1)", 0},
        {"cut at 1023 bytes", R"({"pad": ")" + long_pad + R"(", "trace_mode": 1})", 0},
        {"nested deeper than the reader allows", std::string(1023, '['), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        if (c.content != "-")
            testkit::WriteFile(dir.path() / "cfg.data", c.content);
        TraceModeConfig config;
        // Load succeeds whether or not the file is usable. Only an empty folder path makes it
        // return false.
        EXPECT_TRUE(config.Load(PULIB::Utf8ToWide(dir.path().string() + "/")));
        EXPECT_EQ(config.traceMode(), c.expected);
    }
    TraceModeConfig config;
    EXPECT_FALSE(config.Load(L""));
}

TEST_F(FileLogTest, RotatesAtTheSizeLimitKeepingTheNewestFiles) {
    timber::FileLogSettings settings;
    // 1024-byte files with 3 backups: the current .txt plus .1 to .3.
    settings.limits.maxFileSize = 1024;
    settings.limits.maxFiles = 3;
    const std::time_t started = std::time(nullptr);
    ASSERT_TRUE(timber::InitFileLog(settings).planted);
    const std::string pad(40, '.');
    // 200 lines, each padded with 40 dots, are far more than four files hold, so older files are
    // rotated out.
    for (int i = 0; i < 200; ++i)
        TLOGI("line %03d %s", i, pad.c_str());
    timber::LogBackend::shutdown();

    const fs::path current = LogFile(LogDir(), "main_", started);
    const std::string stem = current.stem().string();
    std::vector<std::string> lines;
    // Files are read from oldest (.3) to newest (.txt), so the joined lines should be in write
    // order.
    for (const std::string suffix : {".3.txt", ".2.txt", ".1.txt", ".txt"}) {
        const fs::path file = LogDir() / (stem + suffix);
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_LE(fs::file_size(file), 1024u) << file;
        for (const auto& line : ReadLines(file))
            lines.push_back(line);
    }
    EXPECT_FALSE(fs::exists(LogDir() / (stem + ".4.txt")));

    // Oldest kept file to current file: consecutive lines ending with the last one written.
    ASSERT_GE(lines.size(), 10u);
    const int first = 200 - static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "line %03d ", first + static_cast<int>(i));
        EXPECT_NE(lines[i].find(expected), std::string::npos) << lines[i];
    }
}

TEST_F(FileLogTest, SecondInitialisationKeepsTheFirstFileAndLevel) {
    const std::time_t started = std::time(nullptr);
    ASSERT_TRUE(timber::InitFileLog().planted);

    // Neither a different env id nor a second logger with the same name at verbose level may
    // displace the first: lines still go to the uat file at the default level.
    timber::SetEnvIdProvider(std::make_shared<FixedEnvId>("prod"));
    ASSERT_TRUE(timber::InitFileLog().planted);
    timber::LogBackend other;
    EXPECT_TRUE(other.init(timber::kFileLoggerName, (home_.path() / "other.txt").string(), "verbose"));
    TLOGI("after the second set-up");
    TLOGV("verbose after the second set-up");
    timber::LogBackend::shutdown();

    const auto lines = ReadLines(LogFile(LogDir("uat"), "main_", started));
    EXPECT_TRUE(AnyLineContains(lines, "after the second set-up"));
    // The verbose line is not written, so the first set-up's level still holds.
    EXPECT_FALSE(AnyLineContains(lines, "verbose after"));
    EXPECT_FALSE(fs::exists(home_.path() / "other.txt"));
    // The second set-up creates the prod folder but writes nothing into it.
    EXPECT_TRUE(fs::is_empty(LogDir("prod")));
}

TEST_F(FileLogTest, LinesReachTheFileByThePeriodicFlush) {
    timber::FileLogSettings settings;
    settings.filePrefix = "update_";
    // A 50 ms flush period, with the file name prefix changed to update_.
    settings.limits.flushInterval = std::chrono::milliseconds(50);
    const std::time_t started = std::time(nullptr);
    ASSERT_TRUE(timber::InitFileLog(settings).planted);
    TLOGI("flushed by the timer");

    // No shutdown: only the flusher can move the line out of the file buffer. Its period is short, so the
    // wait below ends within a few periods; the deadline only bounds a broken flusher.
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            bool found = false;
            for (std::time_t when : {started, std::time(nullptr)}) {
                const std::string text = testkit::ReadFile(LogDir() / DatedName("update_", when));
                // Both the start date's file and the current date's file are checked, as LogFile
                // does.
                found = found || text.find("flushed by the timer\r\n") != std::string::npos;
            }
            return found;
        },
        {}, std::chrono::seconds(60)));
}

TEST_F(FileLogTest, TreeWithoutFolderWritesUnderQorInTheProfile) {
    const std::time_t started = std::time(nullptr);
    // A FileTree planted directly, with no folder set, writes to $HOME/.qor with an empty prefix.
    timber::Forest::instance().plant(std::make_shared<timber::FileTree>(), timber::kFileTreeName);
    TLOGE("no folder was set");
    timber::LogBackend::shutdown();
    EXPECT_TRUE(AnyLineContains(ReadLines(LogFile(home_.path() / ".qor", "", started)), "no folder was set"));
}

TEST_F(FileLogTest, EnvironmentIdThatIsNoFolderNameStaysInsideTheLauncherFolder) {
    // A relative path that climbs out and an absolute path are both refused as folder names. The
    // log then lands in the launcher folder itself and says why.
    for (const char* id : {"../../escape", "/tmp/abs"}) {
        SCOPED_TRACE(id);
        timber::SetEnvIdProvider(std::make_shared<FixedEnvId>(id));
        const std::time_t started = std::time(nullptr);
        const timber::FileLogFolders folders = timber::InitFileLog();
        ASSERT_TRUE(folders.planted);
        EXPECT_EQ(folders.logDir, PULIB::Utf8ToWide((home_.path() / ".vantor/launcher/").string()));
        timber::LogBackend::shutdown();
        const auto lines = ReadLines(LogFile(home_.path() / ".vantor/launcher", "main_", started));
        EXPECT_TRUE(
            AnyLineContains(lines, std::string("vorn_env_id \"") + id + "\" cannot name a log folder"));
        TakeDown();
        // The launcher folder is removed between rounds, so each round's file is found fresh.
        fs::remove_all(home_.path() / ".vantor/launcher");
    }
    // The ../../escape id created no folder outside .vantor/launcher.
    EXPECT_FALSE(fs::exists(home_.path() / "escape"));
}

TEST_F(FileLogTest, UnopenableFileIsReportedAndNothingIsPlanted) {
    // A folder where the file should be: the logging library cannot open it.
    const std::time_t now = std::time(nullptr);
    // Both today's and tomorrow's names are blocked, so a run that crosses midnight still fails to
    // open its file.
    for (std::time_t when : {now, now + 24 * 3600})
        fs::create_directories(LogDir() / DatedName("main_", when));
    timber::ScopedMemoryTree logs;
    const timber::FileLogFolders folders = timber::InitFileLog();
    EXPECT_FALSE(folders.planted);
    EXPECT_EQ(timber::Forest::instance().treeCount(), 1u);  // the memory tree only
    const auto records = logs->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, timber::Error);
    // The last record is an error that names the file it could not open.
    EXPECT_NE(records.back().message.find("main_log-"), std::string::npos) << records.back().message;
}

// A line that must not wait for the log (a forced end's) is queued while the queue has room, as a planted
// tree writes it, and dropped at once when the writer is stuck on its disk and the queue is full, while a
// caller of the ordinary log waits there holding the forest. Before the log and after its end it goes
// nowhere.
TEST_F(FileLogTest, ALineThatMustNotWaitIsQueuedOnlyWhenThereIsRoom) {
    // tryLog returns false when nothing takes the line; before InitFileLog there is no logger to
    // take it.
    EXPECT_FALSE(timber::LogBackend::tryLog(timber::kFileLoggerName, timber::Error, "before the log"));
    // The log file is a FIFO whose reader (this test, read and write) reads nothing, filled to the brim.
    fs::create_directories(LogDir());
    std::vector<int> fifos;
    const std::time_t now = std::time(nullptr);
    for (std::time_t when : {now, now + 24 * 3600}) {
        const fs::path path = LogDir() / DatedName("main_", when);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Opening read-write keeps the FIFO open without waiting for another reader, and
        // non-blocking lets the loop below fill it until write fails.
        fifos.push_back(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(fifos.back(), 0);
        while (::write(fifos.back(), "x", 1) > 0) {
        }
    }
    ASSERT_TRUE(timber::InitFileLog().planted);
    // The queue is still empty, so this no-wait line is queued.
    TLOG_FILE_NOWAIT(timber::Error, "queued at once");

    std::atomic<bool> stop{false};
    // The producer keeps calling the ordinary log, which blocks once the queue is full.
    std::thread producer([&] {
        while (!stop) {
            TLOGI("a line of a log whose disk blocks");
        }
    });
    // Each probe that finds room adds a line; the queue fills behind the stuck writer.
    EXPECT_TRUE(testkit::WaitUntil(
        [] { return !timber::LogBackend::tryLog(timber::kFileLoggerName, timber::Error, "probe"); }, {},
        std::chrono::seconds(60)));
    // Once a probe has failed, a further line is refused at once rather than waiting.
    EXPECT_FALSE(timber::LogBackend::tryLog(timber::kFileLoggerName, timber::Error, "dropped"));

    // The disk comes back: everything is read, so the writer, the producer and the log's end go on.
    std::string written;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            // ended is read before draining, so the final pass after shutdown still reads every
            // byte written before it.
            const bool last = ended;
            for (const int fd : fifos) {
                for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
                    written.append(buffer, static_cast<std::size_t>(got));
            }
            if (last)
                return;
            // Woken by the next bytes; the time-out only lets it see the log's end.
            std::vector<pollfd> readable;
            for (const int fd : fifos)
                readable.push_back({fd, POLLIN, 0});
            ::poll(readable.data(), readable.size(), 100);
        }
    });
    // The producer is stopped first; only then is the tree uprooted and the backend shut down
    // while the reader drains the FIFOs.
    stop = true;
    producer.join();
    timber::Forest::instance().uproot(timber::kFileTreeName);
    timber::LogBackend::shutdown();
    ended = true;
    reader.join();
    for (const int fd : fifos)
        ::close(fd);
    EXPECT_FALSE(timber::LogBackend::tryLog(timber::kFileLoggerName, timber::Error, "after the log"));

    const std::size_t at = written.find("queued at once\r\n");
    ASSERT_NE(at, std::string::npos);
    // Takes 216 bytes: up to 200 before the queued line plus its 16 bytes ("queued at once\r\n"),
    // so the $ in the regex anchors on that line's end.
    const std::string around = written.substr(at < 200 ? 0 : at - 200, 216);
    const std::regex queued(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[)" + std::to_string(getpid()) +
                            R"(\] \[\d+\] \[E\] \[timber\] \[file_log_test\.cpp:\d+\] \[[^\]]*TestBody\] )"
                            R"(queued at once\r\n$)");
    EXPECT_TRUE(std::regex_search(around, queued)) << around;
    // None of the refused lines reached the file.
    for (const char* never : {"before the log", "dropped", "after the log"})
        EXPECT_EQ(written.find(never), std::string::npos) << never;
}

TEST_F(FileLogTest, DroppedLevelsAreNotAskedOfTheForest) {
    // What the log calls ask before formatting: with only a default file tree, levels 1-2 are not wanted.
    auto& forest = timber::Forest::instance();
    // anyTreeWants is asked before formatting, and with no tree planted no level is wanted.
    EXPECT_FALSE(forest.anyTreeWants(timber::Info));  // no tree at all

    auto tree = std::make_shared<timber::FileTree>();
    forest.plant(tree, timber::kFileTreeName);
    const struct {
        const char* levelName;
        int lowest;
    } cases[] = {{"", timber::Info}, {"error", timber::Error}, {"verbose", timber::Verbose}};
    for (const auto& c : cases) {
        tree->setLevelName(c.levelName);
        for (int level = 0; level <= 8; ++level) {
            const bool wanted = level >= c.lowest && level <= timber::Assert;
            EXPECT_EQ(forest.anyTreeWants(level), wanted) << c.levelName << " " << level;
        }
    }
}

}  // namespace
