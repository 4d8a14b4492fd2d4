/*
 * Checks that OutputVerbose and OutputError format printf-style lines and hand each one whole to
 * the given sink, or, when no sink is given, log it in the process log at the matching level.
 */
#include "output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timber/memory_tree.h"
#include "timber/timber.h"

namespace DOWNLOADER {
namespace {

TEST(OutputTest, LinesGoToTheSinkWhole) {
    std::vector<std::string> lines;
    const OutputFunction sink = [&](const std::string& line) { lines.push_back(line); };
    timber::ScopedMemoryTree logs;
    // At 5000 characters the expected first line is the format with the whole text spliced in, so
    // any cut in formatting shows up.
    const std::string long_text(5000, 'x');
    OutputVerbose(sink, "[downloader] URL: %s.", long_text.c_str());
    OutputError(sink, "[downloader] code %d", 7);
    // A null format yields no line, so the sink ends with exactly two lines.
    OutputError(sink, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[downloader] URL: " + long_text + ".");
    EXPECT_EQ(lines[1], "[downloader] code 7");
    EXPECT_TRUE(logs->records().empty());  // a line with a sink goes only there
}

TEST(OutputTest, WithoutASinkLinesGoToTheProcessLog) {
    timber::ScopedMemoryTree logs;
    // An empty OutputFunction counts as no sink.
    OutputVerbose({}, "[downloader] Thread number: %d.", 4);
    OutputError({}, "[downloader] %s", "Fetch file size failed.");
    const auto records = logs->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "[downloader] Thread number: 4.");
    EXPECT_EQ(records[0].level, timber::Verbose);
    EXPECT_EQ(records[1].message, "[downloader] Fetch file size failed.");
    EXPECT_EQ(records[1].level, timber::Error);
}

}  // namespace
}  // namespace DOWNLOADER
