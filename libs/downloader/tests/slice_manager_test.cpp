/*
 * Tests how SliceManager splits a download into slices, creates the temporary file, saves and
 * reloads the resume index, and hands slices to transfers. Most resume tests go through
 * RunScenario. A Scenario starts as a valid index with a matching temporary file, server answer
 * and settings. Breakers change parts of it, then RunScenario writes the files, calls LoadIndex
 * and reports the result, the errors logged, and what was kept. The rejection table pairs each
 * broken rule with every later one, which pins down the order LoadIndex checks in.
 */
#include "slice_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "resume_index.h"
#include "slice.h"
#include "target_file.h"
#include "test_support.h"
#include "testkit/temp_dir.h"
#include "tqn/clock.h"

namespace DOWNLOADER {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::MakeRunState;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Collects each slice's begin and end in slice order; an end of -1 means the slice runs to the end
// of the file.
Ranges RangesOf(const SliceManager& manager) {
    Ranges out;
    for (const auto& s : manager.Slices()) {
        out.emplace_back(s->begin(), s->end());
    }
    return out;
}

// Worked cases. AUTO_SLICE keeps up to 15 MiB as one slice, and above that cuts 10 MiB pieces with
// the last one open. FIXED_SLICE_SIZE 10 of 25 gives 0-9, 10-19 and an open 20. FIXED_SLICE_COUNT
// takes size / count per slice: 11 / 4 = 2 gives four 2-byte slices plus an open fifth from 8,
// while 12 / 4 = 3 gives exactly four. A zero size, count or per-slice share yields no slices at
// all, yet planning still succeeds.
TEST(SlicePlanTest, EachPolicyAtItsBoundaries) {
    constexpr int64_t MiB = 1048576;
    const struct {
        const char* what;
        SlicePolicy policy;
        int64_t value;
        int64_t size;
        bool ranges;
        Ranges expected;
    } cases[] = {
        {"auto 1 byte", AUTO_SLICE, 0, 1, true, {{0, -1}}},
        {"auto 15 MiB", AUTO_SLICE, 0, 15 * MiB, true, {{0, -1}}},
        {"auto 15 MiB + 1", AUTO_SLICE, 0, 15 * MiB + 1, true, {{0, 10 * MiB - 1}, {10 * MiB, -1}}},
        {"auto 30 MiB",
         AUTO_SLICE,
         0,
         30 * MiB,
         true,
         {{0, 10 * MiB - 1}, {10 * MiB, 20 * MiB - 1}, {20 * MiB, -1}}},
        {"size 10 of 25", FIXED_SLICE_SIZE, 10, 25, true, {{0, 9}, {10, 19}, {20, -1}}},
        {"size 10 of 20", FIXED_SLICE_SIZE, 10, 20, true, {{0, 9}, {10, -1}}},
        {"size 10 of 5", FIXED_SLICE_SIZE, 10, 5, true, {{0, -1}}},
        {"size 0", FIXED_SLICE_SIZE, 0, 25, true, {}},
        // The last slice is the one numbered like the count: with a remainder there is one slice more.
        {"count 4 of 11", FIXED_SLICE_COUNT, 4, 11, true, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, -1}}},
        {"count 4 of 10", FIXED_SLICE_COUNT, 4, 10, true, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, -1}}},
        {"count 4 of 12", FIXED_SLICE_COUNT, 4, 12, true, {{0, 2}, {3, 5}, {6, 8}, {9, -1}}},
        {"count 1 of 11", FIXED_SLICE_COUNT, 1, 11, true, {{0, -1}}},
        {"count 10 of 5", FIXED_SLICE_COUNT, 10, 5, true, {}},
        {"count 0", FIXED_SLICE_COUNT, 0, 10, true, {}},
        {"single stream with a size", SINGLE_STREAM, 1, 10, true, {}},
        {"unknown size", FIXED_SLICE_SIZE, 10, -1, true, {{0, -1}}},
        {"no ranges, auto", AUTO_SLICE, 0, 30 * MiB, false, {{0, -1}}},
        {"no ranges, count", FIXED_SLICE_COUNT, 4, 11, false, {{0, -1}}},
        {"unknown size, single stream", SINGLE_STREAM, 0, -1, false, {{0, -1}}},
    };
    // Each case gets its own directory and manager, so temporary files from earlier cases cannot
    // affect later ones.
    for (const auto& c : cases) {
        testkit::TempDir dir;
        auto state = MakeRunState(dir.Sub("out/f.bin"));
        state->run.slice_policy = c.policy;
        state->run.slice_value = c.value;
        auto manager = std::make_shared<SliceManager>(state.get(), "");
        manager->SetFileSize(c.size);
        ASSERT_EQ(manager->PlanSlices(c.ranges), SUCCESSED) << c.what;
        EXPECT_EQ(RangesOf(*manager), c.expected) << c.what;
        // A fresh temporary file of the file's size (empty when unknown), open, and nothing downloaded.
        ASSERT_NE(manager->TempFile(), nullptr) << c.what;
        EXPECT_TRUE(manager->TempFile()->IsOpen());
        EXPECT_EQ(manager->TempFile()->Path(), dir.Sub("out/f.bin.tmp"));
        // An unknown size of -1 gives an empty file, through max(size, 0), not a negative length.
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(dir.Sub("out/f.bin.tmp"))),
                  std::max<int64_t>(c.size, 0));
        EXPECT_EQ(manager->Downloaded(), 0);
        // Planned slices are numbered from 0 and all start waiting; restored slices differ, as the
        // index test below shows.
        for (size_t i = 0; i < manager->Slices().size(); ++i) {
            EXPECT_EQ(manager->Slices()[i]->index(), static_cast<int32_t>(i));
            EXPECT_EQ(manager->Slices()[i]->status(), Slice::kWaiting);
        }
    }
}

// The verbose table prints each slice as index, begin~end, then end - begin in parentheses, or *
// when the end is -1, followed by the written and cached counts. Rows are separated by CRLF.
TEST(SlicePlanTest, LogsTheSliceTableAndFailsWhenTheTempFileCannotBeMade) {
    testkit::TempDir dir;
    auto state = MakeRunState(dir.Sub("f.bin"));
    LogCapture log;
    log.Attach(*state);
    state->run.slice_policy = FIXED_SLICE_SIZE;
    state->run.slice_value = 10;
    auto manager = std::make_shared<SliceManager>(state.get(), "");
    manager->SetFileSize(25);
    ASSERT_EQ(manager->PlanSlices(true), SUCCESSED);
    EXPECT_TRUE(
        log.VerboseHas("<0> [0~9] (9), Disk: 0, Buffer: 0\r\n<1> [10~19] (9), Disk: 0, Buffer: 0\r\n"
                       "<2> [20~-1] (*), Disk: 0, Buffer: 0\r\n"));

    // A regular file sits where the temporary file's directory would have to be, so creating
    // blocker/f.bin.tmp must fail.
    testkit::WriteFile(dir.Sub("blocker"), "a file where a folder is needed");
    auto blocked_state = MakeRunState(dir.Sub("blocker/f.bin"));
    // Sharing the error output lets the same LogCapture see the blocked manager's error.
    blocked_state->run.error_output = state->run.error_output;
    auto blocked = std::make_shared<SliceManager>(blocked_state.get(), "");
    blocked->SetFileSize(25);
    // On failure the manager keeps neither a temporary file nor any slices.
    EXPECT_EQ(blocked->PlanSlices(true), CREATE_TARGET_FILE_FAILED);
    EXPECT_EQ(blocked->TempFile(), nullptr);
    EXPECT_TRUE(blocked->Slices().empty());
    ASSERT_FALSE(log.Errors().empty());
    // rfind with position 0 matches only at the start, so this checks that the line begins with
    // the prefix.
    EXPECT_EQ(log.Errors().back().rfind("[downloader] create temp file failed,code=", 0), 0u);
    EXPECT_NE(log.Errors().back().find(", path=" + dir.Sub("blocker/f.bin.tmp") + ", origin_file_size_=25"),
              std::string::npos);
}

// Writes `count` bytes of `fill` into a slice that has no cache: straight to the temporary file.
void Feed(Slice& slice, int64_t count, char fill) {
    // An ASSERT inside a void helper returns only from the helper, so a failed write stops Feed
    // and leaves the test running.
    const std::string data(static_cast<size_t>(count), fill);
    ASSERT_TRUE(slice.OnData(data.data(), count));
}

// Saves an index after partial writes, checks its exact bytes, then loads it in a fresh manager
// and keeps writing through the restored slices.
TEST(ResumeIndexFileTest, SaveWritesTheIndexThatLoadResumesFrom) {
    testkit::TempDir dir;
    const std::string target = dir.Sub("f.bin");
    auto state = MakeRunState(target, "http://origin.example/f.bin");
    state->run.slice_policy = FIXED_SLICE_SIZE;
    state->run.slice_value = 10;
    state->run.content_md5_check = true;

    // A fixed clock makes update_time in the index predictable; it is written as whole seconds.
    const tqn::ManualClock written_at{
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))};
    auto writer = std::make_shared<SliceManager>(state.get(), "http://cdn.example/f.bin");
    writer->SetClock(written_at);
    writer->SetFileSize(25);
    writer->SetContentMd5("ABCDEF");
    ASSERT_EQ(writer->PlanSlices(true), SUCCESSED);
    Feed(*writer->Slices()[0], 10, 'a');
    Feed(*writer->Slices()[1], 3, 'b');
    ASSERT_TRUE(writer->SaveIndex());
    // The index is the version header followed by JSON with sorted keys. Each slice's capacity is
    // its written count (10, 3, 0), url comes from the run state, and redirect_url from the
    // manager's constructor.
    EXPECT_EQ(testkit::ReadFile(target + ".dlindex"),
              "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0)"
              R"({"content_md5":"ABCDEF","file_size":25,"redirect_url":"http://cdn.example/f.bin",)"
              R"("slices":[{"begin":0,"capacity":10,"end":9},{"begin":10,"capacity":3,"end":19},)"
              R"({"begin":20,"capacity":0,"end":-1}],"target_tmp_file_path":")" +
                  target + R"(.tmp","update_time":1700000000,"url":"http://origin.example/f.bin"})");
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(target).parent_path()), fs::directory_iterator()),
              2);    // the temporary file and the index: no staging file left
    writer.reset();  // the run ends; both files stay

    LogCapture log;
    log.Attach(*state);
    const tqn::ManualClock loaded_at{std::chrono::system_clock::time_point(std::chrono::seconds(1700000100))};
    auto loader = std::make_shared<SliceManager>(state.get(), "http://cdn.example/f.bin");
    loader->SetClock(loaded_at);
    // The fetched digest differs from the saved one only in letter case, and the loaded manager
    // keeps the fetched spelling.
    ASSERT_EQ(loader->LoadIndex(25, "abcdef"), SUCCESSED);
    EXPECT_EQ(RangesOf(*loader), (Ranges{{0, 9}, {10, 19}, {20, -1}}));
    std::vector<int64_t> written;
    for (const auto& s : loader->Slices()) {
        written.push_back(s->written());
    }
    EXPECT_EQ(written, (std::vector<int64_t>{10, 3, 0}));
    EXPECT_EQ(loader->Slices()[0]->index(), 1);  // restored slices are numbered from 1
    EXPECT_EQ(loader->ContentMd5(), "abcdef");
    EXPECT_EQ(loader->FileSize(), 25);
    ASSERT_NE(loader->TempFile(), nullptr);
    EXPECT_TRUE(loader->TempFile()->IsOpen());
    // 13 is 10 + 3, the written counts carried over from the index.
    EXPECT_EQ(loader->Downloaded(), 13);
    // Slice 0's 10 written bytes fill its span 0..9, so it counts as complete without any new
    // data.
    EXPECT_TRUE(loader->Slices()[0]->IsComplete());
    EXPECT_TRUE(log.VerboseHas("[downloader] Load exist slice success."));
    EXPECT_TRUE(log.Errors().empty());

    // What the restored slices write continues the file where the first run stopped.
    Feed(*loader->Slices()[1], 7, 'c');
    Feed(*loader->Slices()[2], 5, 'd');
    EXPECT_EQ(testkit::ReadFile(target + ".tmp"),
              std::string(10, 'a') + "bbb" + std::string(7, 'c') + "ddddd");
}

// One index on disk and everything a later run compares it with; each field can be broken on its own.
struct Scenario {
    // The index's update_time. now defaults to 10 seconds after it, well inside the 3600-second
    // expiry.
    static constexpr int64_t kWritten = 1700000000;
    ResumeIndex index;
    std::string raw;  // when not empty: the index file's bytes instead of `index`
    bool index_exists = true;
    // kGood writes 25 bytes, kMissing writes nothing, kFolder puts a directory at the temporary
    // path, and kWrongSize writes 24 bytes.
    enum TempKind { kGood, kMissing, kFolder, kWrongSize } temp = kGood;
    // The defaults match the index: the same size, and the same digest apart from letter case.
    int64_t fetched_size = 25;
    std::string fetched_md5 = "abcdef";
    std::string redirect = "http://cdn.example/f.bin";
    int64_t now = kWritten + 10;
    int32_t expiry = 3600;
    bool md5_check = true;
    bool redirect_check = true;
    Validators fetched;         // what the server sends now
    std::string expected_hash;  // an expected MD5 the run checks
};

using Breaker = std::function<void(Scenario&, const testkit::TempDir&)>;

const Breaker kNoIndex = [](Scenario& s, const testkit::TempDir&) { s.index_exists = false; };
const Breaker kBadHeader = [](Scenario& s, const testkit::TempDir&) {
    // The version header is 34 characters long, so substr(34) keeps the JSON body and only the
    // version changes.
    s.raw = "DOWNLOADER:SEGMENTED-DOWNLOAD(2.0)" + EncodeResumeIndex(s.index).substr(34);
};
const Breaker kBadJson = [](Scenario& s, const testkit::TempDir&) {
    // A valid header followed by JSON cut off mid-object.
    s.raw = "DOWNLOADER:SEGMENTED-DOWNLOAD(1.0){\"file_size\":";
};
const Breaker kIndexIsPipe = [](Scenario& s, const testkit::TempDir& dir) {
    s.index_exists = false;
    // The index path exists but is a FIFO. index_exists is cleared so RunScenario does not write
    // index bytes through it.
    ASSERT_EQ(mkfifo((dir.Sub("f.bin") + ".dlindex").c_str(), 0600), 0);
};
// One second past the 3600-second expiry.
const Breaker kExpired = [](Scenario& s, const testkit::TempDir&) { s.now = Scenario::kWritten + 3601; };
// The index records 30 bytes while the server reports 25, which gives the message 30 -> 25.
const Breaker kSizeChanged = [](Scenario& s, const testkit::TempDir&) { s.index.file_size = 30; };
const Breaker kMd5Changed = [](Scenario& s, const testkit::TempDir&) { s.index.content_md5 = "000000"; };
const Breaker kForeignTemp = [](Scenario& s, const testkit::TempDir& dir) {
    // A usable file of the right size: without the rule the index would make the run write into it.
    testkit::WriteFile(dir.Sub("elsewhere.bin"), std::string(25, 'e'));
    // The index points the run at a file outside its own temporary path, which must be refused
    // even though the file is usable.
    s.index.target_tmp_file_path = dir.Sub("elsewhere.bin");
};
const Breaker kTempMissing = [](Scenario& s, const testkit::TempDir&) { s.temp = Scenario::kMissing; };
const Breaker kTempFolder = [](Scenario& s, const testkit::TempDir&) { s.temp = Scenario::kFolder; };
const Breaker kTempWrongSize = [](Scenario& s, const testkit::TempDir&) { s.temp = Scenario::kWrongSize; };
const Breaker kRedirected = [](Scenario& s, const testkit::TempDir&) {
    s.redirect = "http://other.example/f.bin";
};
// Slice 1 now starts at 11, so byte 10 belongs to no slice.
const Breaker kGap = [](Scenario& s, const testkit::TempDir&) { s.index.slices[1] = {11, 19, 0}; };

struct LoadOutcome {
    Result result;
    std::vector<std::string> errors;
    size_t slices;
    bool has_temp_file;
};

// Builds a valid index with written counts 10, 3 and 0, then applies the breakers in the listed
// order, so a later breaker sees and can override an earlier one's changes.
LoadOutcome RunScenario(const std::vector<Breaker>& breakers) {
    testkit::TempDir dir;
    const std::string target = dir.Sub("f.bin");
    Scenario s;
    s.index.content_md5 = "ABCDEF";
    s.index.file_size = 25;
    s.index.redirect_url = "http://cdn.example/f.bin";
    s.index.slices = {{0, 9, 10}, {10, 19, 3}, {20, -1, 0}};
    s.index.target_tmp_file_path = target + ".tmp";
    s.index.update_time = Scenario::kWritten;
    s.index.url = "http://origin.example/f.bin";
    // Breakers run before anything is written, so they can change what goes to disk or create
    // files in dir themselves.
    for (const Breaker& b : breakers) {
        b(s, dir);
    }
    if (s.index_exists) {
        // raw, when set, replaces the encoded index, so breakers can store bytes that
        // EncodeResumeIndex would not produce.
        testkit::WriteFile(target + ".dlindex", s.raw.empty() ? EncodeResumeIndex(s.index) : s.raw);
    }
    switch (s.temp) {
        case Scenario::kGood:
            testkit::WriteFile(target + ".tmp", std::string(25, 't'));
            break;
        case Scenario::kMissing:
            break;
        case Scenario::kFolder:
            fs::create_directory(target + ".tmp");
            break;
        case Scenario::kWrongSize:
            testkit::WriteFile(target + ".tmp", std::string(24, 't'));
            break;
    }
    auto state = MakeRunState(target, "http://origin.example/f.bin");
    state->run.tmp_file_expired_time = s.expiry;
    state->run.content_md5_check = s.md5_check;
    state->run.redirected_url_check = s.redirect_check;
    state->run.expected_hash = s.expected_hash;
    LogCapture log;
    log.Attach(*state);
    const tqn::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(s.now))};
    auto manager = std::make_shared<SliceManager>(state.get(), s.redirect);
    manager->SetClock(clock);
    // The manager's redirect URL is s.redirect, so a differing value stands for the URL the slices
    // would ask this time.
    const Result result = manager->LoadIndex(s.fetched_size, s.fetched_md5, s.fetched);
    return {result, log.Errors(), manager->Slices().size(), manager->TempFile() != nullptr};
}

// Checks run in this order: the index can be opened, header, JSON, expiry, file size, digest,
// temporary path, read/write access, opening, temporary size, redirect URL, and slice coverage.
// Some rejections log no error line.
TEST(ResumeIndexFileTest, RejectionRulesApplyInOrder) {
    // Each row breaks one rule and every later rule it can: the earliest broken rule decides.
    const struct {
        const char* what;
        std::vector<Breaker> breakers;
        Result expected;
        std::string error;  // the one error line, empty for none
    } rows[] = {
        {"no index", {kNoIndex, kTempMissing, kRedirected}, OPEN_INDEX_FILE_FAILED, ""},
        {"index is a pipe",
         {kIndexIsPipe, kTempMissing, kRedirected},
         OPEN_INDEX_FILE_FAILED,
         "[downloader] Index file refused, code=22: "},
        {"header", {kBadHeader, kTempMissing, kRedirected}, INVALID_INDEX_FORMAT, ""},
        {"json",
         {kBadJson, kTempMissing, kRedirected},
         INVALID_INDEX_FORMAT,
         "[downloader] Load exist slice exception: "},
        {"expired",
         {kExpired, kSizeChanged, kMd5Changed, kForeignTemp, kTempMissing, kRedirected, kGap},
         TMP_FILE_EXPIRED,
         ""},
        {"file size",
         {kSizeChanged, kMd5Changed, kForeignTemp, kTempMissing, kRedirected, kGap},
         TMP_FILE_EXPIRED,
         "[downloader] File size has changed, tmp file expired: 30 -> 25."},
        {"content md5",
         {kMd5Changed, kForeignTemp, kTempMissing, kRedirected, kGap},
         TMP_FILE_EXPIRED,
         "[downloader] Content md5 has changed, tmp file expired: 000000 -> abcdef."},
        {"foreign temp path",
         {kForeignTemp, kTempMissing, kRedirected, kGap},
         INVALID_INDEX_FORMAT,
         "[downloader] Temp file path in index is not ours: "},
        {"temp not read/write",
         {kTempMissing, kRedirected, kGap},
         TMP_FILE_CANNOT_RW,
         "[downloader] Temp file cannot read/write: "},
        {"temp cannot open",
         {kTempFolder, kRedirected, kGap},
         OPEN_TMP_FILE_FAILED,
         "[downloader] Open temp file failed: "},
        {"temp size",
         {kTempWrongSize, kRedirected, kGap},
         TMP_FILE_SIZE_ERROR,
         "[downloader] Temp file size error: 24 -> 25."},
        {"redirect", {kRedirected, kGap}, REDIRECT_URL_DIFFERENT, ""},
        {"slices with a gap",
         {kGap},
         INVALID_INDEX_FORMAT,
         "[downloader] Index slices do not cover the file: "},
        {"nothing broken", {}, SUCCESSED, ""},
    };
    for (const auto& row : rows) {
        const LoadOutcome out = RunScenario(row.breakers);
        EXPECT_EQ(out.result, row.expected) << row.what;
        if (row.error.empty()) {
            // A stray error is printed with the failure message, so its text shows without
            // rerunning.
            EXPECT_TRUE(out.errors.empty()) << row.what << ": " << (out.errors.empty() ? "" : out.errors[0]);
        } else {
            ASSERT_EQ(out.errors.size(), 1u) << row.what;
            EXPECT_EQ(out.errors[0].rfind(row.error, 0), 0u) << row.what << ": " << out.errors[0];
        }
        // Any rejection leaves no slices and no temporary file; only success keeps the three
        // slices from the index.
        const bool resumed = row.expected == SUCCESSED;
        EXPECT_EQ(out.slices, resumed ? 3u : 0u) << row.what;
        EXPECT_EQ(out.has_temp_file, resumed) << row.what;
    }
}

// Each row passes or fails against the defaults in RunScenario, with only the named breakers
// applied.
TEST(ResumeIndexFileTest, ChecksThatAreOffOrCannotFail) {
    const Breaker md5_off = [](Scenario& s, const testkit::TempDir&) { s.md5_check = false; };
    const Breaker redirect_off = [](Scenario& s, const testkit::TempDir&) { s.redirect_check = false; };
    const Breaker never_expires = [](Scenario& s, const testkit::TempDir&) {
        s.expiry = -1;
        // 100LL makes the product 64-bit. 100 * 365 * 24 * 3600 = 3153600000 would not fit in a
        // 32-bit int.
        s.now = Scenario::kWritten + 100LL * 365 * 24 * 3600;
    };
    const Breaker md5_case = [](Scenario& s, const testkit::TempDir&) { s.fetched_md5 = "AbCdEf"; };
    const Breaker unknown_size = [](Scenario& s, const testkit::TempDir& dir) {
        s.index.file_size = -1;
        s.fetched_size = -1;
        s.index.slices = {{0, -1, 0}};
        s.temp = Scenario::kMissing;
        // kMissing keeps RunScenario from writing a 25-byte file, so the empty one written here
        // stays as the temporary file.
        testkit::WriteFile(dir.Sub("f.bin.tmp"), "");
    };
    // 11 written bytes in the 10-byte span 0..9.
    const Breaker overfull = [](Scenario& s, const testkit::TempDir&) { s.index.slices[0].capacity = 11; };
    // Slice 1 now starts at 9, the last byte of slice 0.
    const Breaker overlap = [](Scenario& s, const testkit::TempDir&) { s.index.slices[1].begin = 9; };
    // The last slice stops at 23, so byte 24 of the 25-byte file is covered by no slice.
    const Breaker short_of_end = [](Scenario& s, const testkit::TempDir&) { s.index.slices[2].end = 23; };

    // Validators that agree keep the part when no digest does.
    const Breaker same_validators = [](Scenario& s, const testkit::TempDir&) {
        s.index.etag = "\"a-1\"";
        s.fetched.etag = s.index.etag;
    };

    // The changed digest alone would expire the index. Turning the check off and supplying
    // matching validators keeps it.
    EXPECT_EQ(RunScenario({kMd5Changed, md5_off, same_validators}).result, SUCCESSED);
    EXPECT_EQ(RunScenario({kRedirected, redirect_off}).result, SUCCESSED);
    EXPECT_EQ(RunScenario({never_expires}).result, SUCCESSED);
    EXPECT_EQ(RunScenario({md5_case}).result, SUCCESSED);
    // A download of unknown size never resumes: the sizes match, the temporary file's does not.
    EXPECT_EQ(RunScenario({unknown_size}).result, TMP_FILE_SIZE_ERROR);
    EXPECT_EQ(RunScenario({overfull}).result, INVALID_INDEX_FORMAT);
    EXPECT_EQ(RunScenario({overlap}).result, INVALID_INDEX_FORMAT);
    EXPECT_EQ(RunScenario({short_of_end}).result, INVALID_INDEX_FORMAT);
}

// The index's validators are those of the URL its slices asked (its redirect URL, here
// http://cdn.example/f.bin): they are compared only with what that URL answers now. Another server, or
// another file of the same server (nginx sends the same ETag for two files of one size and time), may send
// the same ones for other bytes. Where they cannot be compared (another URL, an index without them), whether
// the server sends some or none, the part is kept only when a digest of the whole file checks the result:
// a file replaced by another of the same size cannot be told by its size.
TEST(ResumeIndexFileTest, ValidatorsAreComparedOnlyWithTheUrlThatSentThem) {
    const Validators first{"\"a-1\"", "Mon, 14 Dec 2026 18:00:00 GMT"};
    const Validators other{"\"b-2\"", "Mon, 14 Dec 2026 18:00:05 GMT"};
    // sends sets the validators the server answers with now.
    const auto sends = [](Validators v) {
        return [v](Scenario& s, const testkit::TempDir&) { s.fetched = v; };
    };
    // kept stores validators in the saved index.
    const auto kept = [](Validators v) {
        return [v](Scenario& s, const testkit::TempDir&) {
            s.index.etag = v.etag;
            s.index.last_modified = v.last_modified;
        };
    };
    // asks changes the URL the slices would ask, and turns the redirect check off so
    // REDIRECT_URL_DIFFERENT does not decide first.
    const auto asks = [](std::string url) {
        return [url](Scenario& s, const testkit::TempDir&) {
            s.redirect = url;
            s.redirect_check = false;
        };
    };
    // The digest check, on by default in a Scenario, is turned off.
    const Breaker no_digest = [](Scenario& s, const testkit::TempDir&) { s.md5_check = false; };
    // The Content-MD5 check is off, but an expected hash still stands as a digest of the whole
    // file.
    const Breaker expected_md5 = [](Scenario& s, const testkit::TempDir&) {
        s.md5_check = false;
        s.expected_hash = "0123456789abcdef0123456789abcdef";
    };
    const struct {
        const char* what;
        std::vector<Breaker> breakers;
        Result expected;
    } rows[] = {
        {"same server, same validators", {kept(first), sends(first), no_digest}, SUCCESSED},
        {"same server, the file changed", {kept(first), sends(other)}, TMP_FILE_EXPIRED},
        {"same server spelled otherwise, the file changed",
         {kept(first), sends(other), asks("HTTP://CDN.Example:80/f.bin")},
         TMP_FILE_EXPIRED},
        {"same URL spelled otherwise, same validators, no digest",
         {kept(first), sends(first), asks("HTTP://CDN.Example:80/f.bin#part"), no_digest},
         SUCCESSED},
        {"another path of the same server, same validators, no digest",
         {kept(first), sends(first), asks("http://cdn.example/g.bin"), no_digest},
         TMP_FILE_EXPIRED},
        {"another query of the same path, same validators, no digest",
         {kept(first), sends(first), asks("http://cdn.example/f.bin?v=2"), no_digest},
         TMP_FILE_EXPIRED},
        {"another path of the same server, same validators, Content-MD5 checked",
         {kept(first), sends(first), asks("http://cdn.example/g.bin")},
         SUCCESSED},
        {"another host, same path and validators, no digest",
         {kept(first), sends(first), asks("http://mirror.example/f.bin"), no_digest},
         TMP_FILE_EXPIRED},
        {"same server, Last-Modified alone changed",
         {kept(first), sends({first.etag, other.last_modified})},
         TMP_FILE_EXPIRED},
        {"another host, Content-MD5 checked",
         {kept(first), sends(other), asks("http://mirror.example/f.bin")},
         SUCCESSED},
        {"another host, expected MD5 checked",
         {kept(first), sends(other), asks("http://mirror.example/f.bin"), expected_md5},
         SUCCESSED},
        {"another port, no digest",
         {kept(first), sends(other), asks("http://cdn.example:8080/f.bin"), no_digest},
         TMP_FILE_EXPIRED},
        {"another scheme, no digest",
         {kept(first), sends(other), asks("https://cdn.example/f.bin"), no_digest},
         TMP_FILE_EXPIRED},
        {"another host sending none, no digest",
         {kept(first), asks("http://mirror.example/f.bin"), no_digest},
         TMP_FILE_EXPIRED},
        {"another host sending none, expected MD5 checked",
         {kept(first), asks("http://mirror.example/f.bin"), expected_md5},
         SUCCESSED},
        {"index without validators, no digest", {sends(first), no_digest}, TMP_FILE_EXPIRED},
        {"index without validators, expected MD5 checked", {sends(first), expected_md5}, SUCCESSED},
        {"index without validators, server sends none, no digest", {no_digest}, TMP_FILE_EXPIRED},
        {"index without validators, server sends none, Content-MD5 checked", {}, SUCCESSED},
        {"index without validators, server sends none, expected MD5 checked", {expected_md5}, SUCCESSED},
    };
    // Per the rows: scheme and host letter case, an explicit port 80 and a fragment leave the URL
    // the same; another path, query, host, port or scheme make it another URL. On the same URL,
    // changed validators expire the index even when a digest is checked.
    for (const auto& row : rows) {
        EXPECT_EQ(RunScenario(row.breakers).result, row.expected) << row.what;
    }
}

// A range is of the version the slices continue only when its answer shows it: no validator of the file
// may differ, and the one the range was asked under (If-Range: the strong ETag, else Last-Modified) must be
// there, since a server that ignores If-Range may send its ranges without any. Only a digest of the whole
// file lets an answer without it through. A file without such a validator has nothing to be shown by.
TEST(ResumeIndexFileTest, ARangeIsTakenOnlyWhenItsAnswerShowsTheFilesVersion) {
    const std::string etag = "\"5f-1a2b\"";
    const std::string weak = "W/\"5f-1a2b\"";
    const std::string time = "Mon, 14 Dec 2026 18:00:00 GMT";
    const std::string later = "Mon, 14 Dec 2026 18:00:05 GMT";
    enum Digest { kNone, kExpectedMd5, kContentMd5 };
    const struct {
        const char* what;
        Validators file;
        Validators answer;
        Digest digest;
        bool taken;
    } rows[] = {
        {"both shown", {etag, time}, {etag, time}, kNone, true},
        {"the ETag asked under shown, no Last-Modified", {etag, time}, {etag, ""}, kNone, true},
        {"none shown", {etag, time}, {"", ""}, kNone, false},
        {"none shown, expected MD5", {etag, time}, {"", ""}, kExpectedMd5, true},
        {"none shown, Content-MD5", {etag, time}, {"", ""}, kContentMd5, true},
        {"only the Last-Modified shown, asked under the ETag", {etag, time}, {"", time}, kNone, false},
        {"another ETag", {etag, time}, {"\"60-1a2b\"", time}, kExpectedMd5, false},
        {"another Last-Modified", {etag, time}, {etag, later}, kExpectedMd5, false},
        {"weak ETag, asked under the Last-Modified, shown", {weak, time}, {"", time}, kNone, true},
        {"weak ETag shown alone", {weak, time}, {weak, ""}, kNone, false},
        {"Last-Modified only, none shown", {"", time}, {"", ""}, kNone, false},
        {"weak ETag only, none shown", {weak, ""}, {"", ""}, kNone, true},
        {"no validators, any answer", {"", ""}, {etag, time}, kNone, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testkit::TempDir dir;
        auto state = MakeRunState(dir.Sub("f.bin"));
        // kContentMd5 both turns the check on and sets a content MD5; kExpectedMd5 sets only the
        // expected hash.
        state->run.expected_hash = row.digest == kExpectedMd5 ? "0123456789abcdef0123456789abcdef" : "";
        state->run.content_md5_check = row.digest == kContentMd5;
        auto manager = std::make_shared<SliceManager>(state.get(), "");
        manager->SetFileSize(25);
        manager->SetContentMd5(row.digest == kContentMd5 ? "0123456789abcdef0123456789abcdef" : "");
        manager->SetValidators(row.file);
        // The answer is judged against the validators set just above; only the digest settings
        // vary besides.
        EXPECT_EQ(manager->AnswerIsThisVersion(row.answer.etag, row.answer.last_modified), row.taken);
    }
}

// Slice 0 is filled before scheduling starts, so the scheduler has only slices 1 and 2 to hand
// out.
TEST(SliceSchedulingTest, NextFreeSliceTakesEachWaitingSliceOnce) {
    testkit::TempDir dir;
    auto state = MakeRunState(dir.Sub("f.bin"));
    state->run.slice_policy = FIXED_SLICE_SIZE;
    state->run.slice_value = 10;
    auto manager = std::make_shared<SliceManager>(state.get(), "");
    manager->SetFileSize(25);
    ASSERT_EQ(manager->PlanSlices(true), SUCCESSED);
    const auto& slices = manager->Slices();
    Feed(*slices[0], 10, 'a');  // complete
    // PendingCount counts waiting slices: 2 of the 3, since slice 0 is complete.
    EXPECT_EQ(manager->PendingCount(), 2);
    EXPECT_EQ(manager->TotalSize(), 25);
    EXPECT_EQ(manager->Downloaded(), 10);

    // Each call marks the slice it returns as taken, so the same slice is never handed out twice.
    EXPECT_EQ(manager->NextFreeSlice(false, nullptr), slices[1]);
    EXPECT_EQ(slices[1]->status(), Slice::kTaken);
    EXPECT_EQ(slices[2]->status(), Slice::kWaiting);  // without reclaiming nothing else changes
    EXPECT_EQ(manager->PendingCount(), 1);
    EXPECT_EQ(manager->NextFreeSlice(false, nullptr), slices[2]);
    EXPECT_EQ(manager->NextFreeSlice(false, nullptr), nullptr);
    // Taken slices were never started, so none counts as started.
    EXPECT_EQ(manager->FirstStartedSlice(), nullptr);
    EXPECT_EQ(manager->PendingCount(), 0);
}

TEST(SliceSchedulingTest, ReclaimingStopsCompletedSlicesOnTheWay) {
    testkit::TempDir dir;
    auto state = MakeRunState(dir.Sub("f.bin"));
    state->run.slice_policy = FIXED_SLICE_SIZE;
    state->run.slice_value = 10;
    auto manager = std::make_shared<SliceManager>(state.get(), "");
    manager->SetFileSize(25);
    ASSERT_EQ(manager->PlanSlices(true), SUCCESSED);
    const auto& slices = manager->Slices();
    CURLM* multi = curl_multi_init();
    ASSERT_EQ(manager->NextFreeSlice(true, multi), slices[0]);
    // 64 bytes of cache is more than the 10 that follow, so Feed leaves them all cached and
    // nothing written.
    ASSERT_EQ(slices[0]->Start(multi, 64, -1, ""), SUCCESSED);
    EXPECT_EQ(manager->FirstStartedSlice(), slices[0]);
    Feed(*slices[0], 10, 'a');  // completes the slice in its cache
    EXPECT_TRUE(slices[0]->IsComplete());
    EXPECT_EQ(slices[0]->written(), 0);

    // Reclaiming with the multi handle stops the completed slice 0 as it walks past, then returns
    // the first waiting slice.
    EXPECT_EQ(manager->NextFreeSlice(true, multi), slices[1]);
    EXPECT_EQ(slices[0]->Handle(), nullptr);  // stopped: transfer ended, cache written and freed
    EXPECT_EQ(slices[0]->written(), 10);
    EXPECT_EQ(slices[0]->cached(), 0);
    EXPECT_EQ(slices[2]->status(), Slice::kWaiting);  // the walk ended at the answer
    // Stopping wrote slice 0's cached bytes to its place in the temporary file.
    EXPECT_EQ(testkit::ReadFile(dir.Sub("f.bin.tmp")).substr(0, 10), std::string(10, 'a'));
    curl_multi_cleanup(multi);
}

TEST(SliceSchedulingTest, SpeedSharesAndTheSpeedSum) {
    testkit::TempDir dir;
    auto state = MakeRunState(dir.Sub("f.bin"));
    state->run.slice_policy = FIXED_SLICE_COUNT;
    state->run.slice_value = 4;
    auto manager = std::make_shared<SliceManager>(state.get(), "");
    // 11 bytes with a count of 4 plans five slices, as in the planning cases.
    manager->SetFileSize(11);
    ASSERT_EQ(manager->PlanSlices(true), SUCCESSED);
    ASSERT_EQ(manager->Slices().size(), 5u);
    // The total is split evenly with integer division: 1001 / 5 = 200, and the remainder of 1 is
    // dropped.
    manager->SetMaxDownloadSpeed(1001);
    for (const auto& s : manager->Slices()) {
        EXPECT_EQ(s->SpeedLimit(), 200);
    }
    // A negative total gives every slice 0.
    manager->SetMaxDownloadSpeed(-1);
    for (const auto& s : manager->Slices()) {
        EXPECT_EQ(s->SpeedLimit(), 0);
    }
}

}  // namespace
}  // namespace DOWNLOADER
