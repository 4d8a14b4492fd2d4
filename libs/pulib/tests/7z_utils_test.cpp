/*
 * Drives C7zUtils end to end on archives built at test time, either by libarchive's writer
 * (BuildArchive) or byte by byte (CraftZip), and also calls ReadZipLayout and ZipDirectoryOf
 * directly. Each test writes an archive under its own testkit::TempDir and runs Extract or
 * Compress through an Extraction, which pairs a C7zUtils with a Recorder observer. It then
 * compares the returned code, the Recorder's calls and a Snapshot of the written tree with what it
 * expects. The thread tests run one archive at several thread counts and require an equal Outcome,
 * so the parallel path must reproduce the single-thread result field for field.
 */
#include "pulib/7z_utils.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../src/zip_layout.h"
#include "pulib/file_mode.h"
#include "pulib/strings.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using PULIB::C7zUtils;

// ---- Archives made at test time with libarchive's writer ----

struct Item {
    // Passed to the writer as the UTF-8 pathname. The hostile tests put "@OUT@" in it, which they
    // replace with an absolute path before building.
    std::string name;
    std::string data;
    // 'c' has no helper function; the device case builds its Item with braces.
    char kind = 'f';   // 'f' file, 'd' folder, 's' symbolic link, 'h' hard link, 'c' device
    std::string link;  // target of 's' and 'h'
};

// One helper per kind keeps the test tables short. A folder's name carries no trailing slash here,
// though the zip layout test expects the zip to store one.
Item File(std::string name, std::string data) {
    return {std::move(name), std::move(data), 'f', {}};
}
Item Dir(std::string name) {
    return {std::move(name), {}, 'd', {}};
}
Item Symlink(std::string name, std::string target) {
    return {std::move(name), {}, 's', std::move(target)};
}
Item Hardlink(std::string name, std::string target) {
    return {std::move(name), {}, 'h', std::move(target)};
}

// libarchive write callback. It appends each block to the std::string passed as client data and
// returns the full size, telling the writer the whole block was taken, so the archive is built in
// memory.
la_ssize_t AppendTo(archive*, void* out, const void* data, size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// format: "zip", "7z", "tar" or "gz" (one file). password encrypts zip entries (traditional PKWARE).
std::string BuildArchive(const std::string& format, const std::vector<Item>& items,
                         const std::string& password = {}) {
    // Names are UTF-8 whatever the test's locale.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    // uselocale affects this thread only and is undone below, so the UTF-8 pathnames convert in
    // the writer whatever locale the test process runs under.
    const locale_t previous = uselocale(utf8);
    std::string out;
    archive* a = archive_write_new();
    if (format == "zip") {
        archive_write_set_format_zip(a);
    } else if (format == "7z") {
        archive_write_set_format_7zip(a);
    } else if (format == "tar") {
        archive_write_set_format_pax_restricted(a);
    } else {
        archive_write_set_format_raw(a);
        archive_write_add_filter_gzip(a);
    }
    if (!password.empty()) {
        EXPECT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK);
        archive_write_set_passphrase(a, password.c_str());
    }
    // Without this the writer pads its last block. With 1 the output ends exactly where the format
    // ends, which the tests that cut bytes off or append bytes count on.
    archive_write_set_bytes_in_last_block(a, 1);
    // Only the write callback is given; an in-memory string needs no open or close callback.
    EXPECT_EQ(archive_write_open2(a, &out, nullptr, AppendTo, nullptr, nullptr), ARCHIVE_OK);
    for (const auto& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname_utf8(e, item.name.c_str());
        // A fixed time of 1600000000 seconds after the epoch. The format test compares the
        // extracted file's modification time with it.
        archive_entry_set_mtime(e, 1600000000, 0);
        switch (item.kind) {
            case 'd':
                archive_entry_set_filetype(e, AE_IFDIR);
                archive_entry_set_perm(e, 0755);
                break;
            case 's':
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink_utf8(e, item.link.c_str());
                archive_entry_set_perm(e, 0777);
                break;
            case 'c':
                archive_entry_set_filetype(e, AE_IFCHR);
                archive_entry_set_perm(e, 0666);
                break;
            case 'h':
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink_utf8(e, item.link.c_str());
                archive_entry_set_perm(e, 0644);
                break;
            default:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, 0644);
                // Only regular files declare a size; folders, links, hard links and devices
                // declare none.
                archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        }
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << item.name << ": " << archive_error_string(a);
        // Empty data is never written, so an empty file is a header alone.
        if (!item.data.empty()) {
            EXPECT_EQ(archive_write_data(a, item.data.data(), item.data.size()),
                      static_cast<la_ssize_t>(item.data.size()));
        }
        archive_entry_free(e);
    }
    // Close flushes the format's trailing structures, such as a zip's central directory or a gzip
    // trailer, through AppendTo; out is complete only after it.
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
    uselocale(previous);
    freelocale(utf8);
    return out;
}

// Bytes that do not compress much, so archives span several read blocks.
std::string Noise(std::size_t size, std::uint32_t seed) {
    // One linear congruential step per byte, keeping the top eight bits. The same size and seed
    // always give the same bytes.
    std::string data(size, '\0');
    for (auto& c : data) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return data;
}

std::string ReadAll(const fs::path& path) {
    return testkit::ReadFile(path);
}

// Every entry below a folder, links not followed: relative name -> kind and content (or link target).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // A missing or unreadable root sets ec in the iterator's constructor, so the loop never runs
    // and the map is empty. Tests rely on this for a destination that was never made.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Keys are relative with '/' separators, e.g. "sub/a.txt" for root/sub/a.txt.
        const std::string rel = it->path().lexically_relative(root).string();
        // Checked before is_directory, which follows links. A link to a folder is recorded as
        // "link:target", and the iterator, built without follow_directory_symlink, does not
        // descend into it.
        if (it->is_symlink()) {
            out[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "dir";
        } else {
            out[rel] = "file:" + ReadAll(it->path());
        }
    }
    return out;
}

bool HasTempFiles(const fs::path& root) {
    for (const auto& [name, kind] : Snapshot(root)) {
        // rfind(prefix, 0) == 0 tests whether the file name starts with ".vxpart-". Names at every
        // depth under root are checked, folders included.
        if (fs::path(name).filename().string().rfind(".vxpart-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// ---- An observer that records every call ----

class Recorder : public PULIB::I7zObserver {
public:
    // One OnFileName call. The format test expects done to run 1, 2, ... up to count across the
    // calls.
    struct FileCall {
        std::wstring name;
        std::uint64_t count, done;
    };
    // One OnException call. The tests compare native and result with the codes Extract returns.
    struct ExceptionCall {
        std::wstring message;
        std::uint32_t native, result;
    };

    // With stop_at_call = 3, calls one and two answer true (size 1 and 2 are below 3) and the
    // third answers false, which is the stop request. Any later call would answer false as well.
    bool OnProgress(std::uint64_t total, std::uint64_t done) override {
        progress.emplace_back(total, done);
        return stop_at_call == 0 || progress.size() < stop_at_call;
    }
    void OnFileName(const std::wstring& name, std::uint64_t count, std::uint64_t done) override {
        files.push_back({name, count, done});
    }
    void OnRatio(std::uint64_t in, std::uint64_t out) override { ratios.emplace_back(in, out); }
    void OnException(const std::wstring& message, std::uint32_t native, std::uint32_t result) override {
        exceptions.push_back({message, native, result});
    }

    std::size_t stop_at_call = 0;  // answer false at this progress call (1-based); 0 never
    // (total, done) pairs in call order. Tests check that the list is sorted, so the pairs never
    // go down in (total, done) order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<FileCall> files;
    // (in, out) pairs. The format test expects the last out to equal the unpacked total and its in
    // to be above zero.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ratios;
    std::vector<ExceptionCall> exceptions;
};

// The observer's failure reports, for assertion messages.
std::string Describe(const Recorder& r) {
    std::string text;
    for (const auto& e : r.exceptions) {
        // native is printed beside each message, so a failed assertion shows the code each report
        // carried.
        text += PULIB::WideToUtf8(e.message) + " (" + std::to_string(e.native) + ")\n";
    }
    return text;
}

// The recorder exists from construction, so a test can set stop_at_call, threads or a budget on
// the object before calling Extract.
struct Extraction {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    C7zUtils utils;
    int Extract(const fs::path& src, const fs::path& dest, bool inner = false,
                const std::wstring& password = {}) {
        // Set again on every call, so each Extract reports to this object's recorder.
        utils.SetObserver(recorder);
        return utils.Extract(src.wstring(), dest.wstring(), inner, password);
    }
};

// A FIFO planted in place of the archive is refused at once: extraction never waits for a writer.
TEST(C7zUtils, AnArchiveThatIsNotARegularFileIsRefusedWithoutBlocking) {
    testkit::TempDir tmp;
    // Opening a FIFO to read waits for a writer, and no writer ever comes here. An extractor that
    // opened it would stall the test instead of returning.
    ASSERT_EQ(mkfifo((tmp.path() / "pack.zip").c_str(), 0600), 0);
    Extraction run;
    // Any nonzero code passes; the test checks only that the call returns with a refusal.
    EXPECT_NE(run.Extract(tmp.path() / "pack.zip", tmp.path() / "out"), 0);
}

// ---- Extraction of every format ----

TEST(C7zUtils, ExtractsEachFormatWithObserverCallsAndCounts) {
    const std::string big = Noise(700 * 1024, 1);  // several data blocks
    // Two folders, a file at the top, a large file, an empty file and one with a non-ASCII name:
    // four files, which the observer counts below.
    const std::vector<Item> items = {
        Dir("d"),
        Dir("d/e"),
        File("a.txt", "alpha"),
        File("d/big.bin", big),
        File("d/e/empty", ""),
        File("d/données-数据.txt", "utf-8 name"),
    };
    const struct {
        std::string format, file;
    } cases[] = {{"zip", "p.zip"}, {"7z", "p.7z"}, {"7z", "p.zvk"}, {"7z", "p.zvkp"}, {"tar", "p.tar"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testkit::TempDir tmp;
        testkit::WriteFile(tmp.path() / c.file, BuildArchive(c.format, items));
        const fs::path dest = tmp.path() / "new" / "out";  // missing with its parent
        // A longer file already sits at a.txt. It must end up holding "alpha" alone, with no
        // leftover tail of the old content.
        testkit::WriteFile(dest / "a.txt", "an older, longer file that is replaced");

        Extraction run;
        ASSERT_EQ(run.Extract(tmp.path() / c.file, dest), 0) << Describe(*run.recorder);

        EXPECT_EQ(ReadAll(dest / "a.txt"), "alpha");
        EXPECT_EQ(ReadAll(dest / "d/big.bin"), big);
        EXPECT_TRUE(fs::is_regular_file(dest / "d/e/empty"));
        EXPECT_EQ(fs::file_size(dest / "d/e/empty"), 0u);
        EXPECT_EQ(ReadAll(dest / "d/données-数据.txt"), "utf-8 name");
        EXPECT_EQ(
            fs::last_write_time(dest / "a.txt"),
            fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1600000000}}));
        EXPECT_FALSE(HasTempFiles(dest));

        const Recorder& r = *run.recorder;
        // 5 bytes for "alpha", the noise, 0 for the empty file and 10 for "utf-8 name"; folders
        // add nothing.
        const std::uint64_t total = 5 + big.size() + 10;
        // One report per file, before it is written; folders are not announced.
        ASSERT_EQ(r.files.size(), 4u);
        std::vector<std::wstring> names;
        for (std::size_t i = 0; i < r.files.size(); ++i) {
            EXPECT_EQ(r.files[i].count, 4u);
            // done counts 1, 2, 3, 4 across the calls even though the order of names is not fixed,
            // hence the sort below.
            EXPECT_EQ(r.files[i].done, i + 1);
            names.push_back(r.files[i].name);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::wstring>{L"a.txt", L"d/big.bin", L"d/données-数据.txt", L"d/e/empty"}));
        EXPECT_EQ(run.utils.ItemCount(), 4u);
        EXPECT_EQ(run.utils.FilesDone(), 4u);
        EXPECT_EQ(run.utils.TotalSize(), total);

        // At least the opening call at 0, one call in between and the closing call at the total.
        ASSERT_GE(r.progress.size(), 3u);
        EXPECT_EQ(r.progress.front(), std::make_pair(total, std::uint64_t{0}));
        EXPECT_EQ(r.progress.back(), std::make_pair(total, total));
        EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
        ASSERT_FALSE(r.ratios.empty());
        EXPECT_EQ(r.ratios.back().second, total);
        EXPECT_GT(r.ratios.back().first, 0u);
        EXPECT_TRUE(r.exceptions.empty());
    }
}

TEST(C7zUtils, GzipHoldsOneFileNamedByItsHeaderOrTheArchive) {
    const std::string data = Noise(300 * 1024, 2);
    const std::string plain = BuildArchive("gz", {File("ignored", data)});
    ASSERT_EQ(plain[3] & 0x08, 0);  // libarchive's writer records no name
    // The same stream with the original name "inner.bin" in its header.
    std::string named = plain;
    // Sets FNAME (0x08) in the flags byte at offset 3 and inserts the zero-terminated name right
    // after the 10-byte fixed header.
    named[3] = static_cast<char>(named[3] | 0x08);
    named.insert(10, std::string("inner.bin") + '\0');

    const struct {
        std::string file, bytes, expected;
    } cases[] = {{"data.bin.gz", plain, "data.bin"}, {"other.gz", named, "inner.bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        testkit::TempDir tmp;
        testkit::WriteFile(tmp.path() / c.file, c.bytes);
        Extraction run;
        ASSERT_EQ(run.Extract(tmp.path() / c.file, tmp.path() / "out"), 0);
        EXPECT_EQ(ReadAll(tmp.path() / "out" / c.expected), data);
        ASSERT_EQ(run.recorder->files.size(), 1u);
        EXPECT_EQ(run.recorder->files[0].name, PULIB::Utf8ToWide(c.expected));
        // For a gzip, the last progress pair is the single member's unpacked size as both total
        // and done.
        EXPECT_EQ(run.recorder->progress.back(),
                  std::make_pair(std::uint64_t{data.size()}, std::uint64_t{data.size()}));
    }
}

TEST(C7zUtils, SplitZipInThreeVolumesIsReadAsOne) {
    testkit::TempDir tmp;
    const std::string big = Noise(900 * 1024, 3);
    const std::string zip =
        BuildArchive("zip", {File("game/data.pak", big), File("game/run.sh", "#!/bin/sh\n")});
    // Cut at two points inside the data. The third volume takes the remainder when the size is not
    // a multiple of 3.
    const std::size_t third = zip.size() / 3;
    testkit::WriteFile(tmp.path() / "gamepack.zip.001", zip.substr(0, third));
    testkit::WriteFile(tmp.path() / "gamepack.zip.002", zip.substr(third, third));
    testkit::WriteFile(tmp.path() / "gamepack.zip.003", zip.substr(2 * third));
    // There is no .004, so this file sits after a gap in the numbering. Extraction from .001 must
    // still succeed with it present.
    testkit::WriteFile(tmp.path() / "gamepack.zip.005", "not part of the set");

    Extraction run;
    // inner = true takes the format from the extension before ".001". The dest "game" plus the
    // entries' own "game/" prefix gives game/game/.
    ASSERT_EQ(run.Extract(tmp.path() / "gamepack.zip.001", tmp.path() / "game", true), 0);
    EXPECT_EQ(ReadAll(tmp.path() / "game/game/data.pak"), big);
    EXPECT_EQ(ReadAll(tmp.path() / "game/game/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(run.recorder->files.size(), 2u);

    // Without the inner-extension rule the last extension names the format.
    Extraction plain;
    // With inner = false the extension ".001" decides the format. It is refused with code 11202
    // and a single report that quotes the suffix.
    EXPECT_EQ(plain.Extract(tmp.path() / "gamepack.zip.001", tmp.path() / "game2", false), 11202);
    ASSERT_EQ(plain.recorder->exceptions.size(), 1u);
    EXPECT_EQ(plain.recorder->exceptions[0].message, L"src_file suffix is illegal.suffix=.001");
}

// ---- Refused arguments ----

TEST(C7zUtils, RefusedArgumentsAndExtensions) {
    testkit::TempDir tmp;
    const std::string zip = BuildArchive("zip", {File("a", "x")});
    // The same zip bytes are written under every name, so only the name differs between the
    // refused cases.
    for (const char* name : {"pack.ZIP", "pack.rar", "pack", "pack.zip", "x.rar.001"}) {
        testkit::WriteFile(tmp.path() / name, zip);
    }
    // Ends in a slash so that names can be appended, as in dir + L"pack.zip".
    const std::wstring dir = tmp.path().wstring() + L"/";
    const struct {
        std::wstring src, dest;
        bool inner;
        int code;
        std::wstring message;
    } cases[] = {
        {L"", dir + L"out1", false, 11201, L"src_file or dest_path is empty."},
        {dir + L"pack.zip", L"", false, 11201, L"src_file or dest_path is empty."},
        {dir + L"pack.ZIP", dir + L"out2", false, 11202, L"src_file suffix is illegal.suffix=.ZIP"},
        {dir + L"pack.rar", dir + L"out3", false, 11202, L"src_file suffix is illegal.suffix=.rar"},
        {dir + L"pack", dir + L"out4", false, 11202, L"src_file format is illegal."},
        {dir + L"pack.zip", dir + L"out5", true, 11202, L"src_file format is illegal."},
        {dir + L"x.rar.001", dir + L"out6", true, 11202, L"src_file suffix is illegal.suffix=.rar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PULIB::WideToUtf8(c.src + L" -> " + c.dest));
        Extraction run;
        EXPECT_EQ(run.Extract(c.src, c.dest, c.inner), c.code);
        ASSERT_EQ(run.recorder->exceptions.size(), 1u);
        EXPECT_EQ(run.recorder->exceptions[0].message, c.message);
        // In these refusals, both native and result carry the code Extract returned.
        EXPECT_EQ(run.recorder->exceptions[0].native, static_cast<std::uint32_t>(c.code));
        EXPECT_EQ(run.recorder->exceptions[0].result, static_cast<std::uint32_t>(c.code));
        EXPECT_TRUE(run.recorder->files.empty());
        // The destination is made before the extension is looked at, and stays.
        if (c.code == 11202) {
            EXPECT_TRUE(fs::is_directory(c.dest));
            EXPECT_TRUE(fs::is_empty(c.dest));
        }
        C7zUtils silent;  // no observer: the same result
        EXPECT_EQ(silent.Extract(c.src, c.dest, c.inner, L""), c.code);
    }
    // An empty source is refused before any folder is made, so out1 never appears, unlike the
    // 11202 destinations.
    EXPECT_FALSE(fs::exists(dir + L"out1"));
}

// ---- Damaged archives, missing archives and stop requests ----

TEST(C7zUtils, DamagedOrMissingArchivesFailCleanly) {
    const std::string big = Noise(600 * 1024, 4);
    const std::vector<Item> items = {File("first.txt", "complete"), File("big.bin", big),
                                     File("last.txt", "end")};
    const struct {
        std::string format, file;
        std::size_t keep_percent;
    } cases[] = {
        {"zip", "t.zip", 60}, {"zip", "t.zip", 5}, {"7z", "t.7z", 60},
        {"tar", "t.tar", 60}, {"gz", "t.gz", 60},  {"zip", "t.zip", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " cut to " + std::to_string(c.keep_percent) + "%");
        testkit::TempDir tmp;
        const std::string whole =
            c.format == "gz" ? BuildArchive("gz", {File("x", big)}) : BuildArchive(c.format, items);
        // Keeps the first keep_percent of the bytes; 0 leaves an empty file. For example, 60 of
        // this zip keeps its small first entry and ends inside the noise of big.bin.
        testkit::WriteFile(tmp.path() / c.file, whole.substr(0, whole.size() * c.keep_percent / 100));
        const fs::path dest = tmp.path() / "out";

        Extraction run;
        const int result = run.Extract(tmp.path() / c.file, dest);
        // Every cut, the empty file included, gives kArchiveFailed for all four formats.
        EXPECT_EQ(result, PULIB::kArchiveFailed);
        ASSERT_FALSE(run.recorder->exceptions.empty());
        EXPECT_EQ(run.recorder->exceptions.back().result, static_cast<std::uint32_t>(result));
        // Whatever was written is whole; nothing half-written remains.
        EXPECT_FALSE(HasTempFiles(dest));
        for (const auto& [name, content] : Snapshot(dest)) {
            // Any file present must be whole. Names other than first.txt and last.txt must hold
            // big, and that includes the gzip's single output.
            const std::string expected = name == "first.txt" ? "complete" : name == "last.txt" ? "end" : big;
            EXPECT_EQ(content, "file:" + expected) << name;
        }
    }

    testkit::TempDir tmp;
    Extraction missing;
    // A missing archive returns ArchiveResultFromWin32(2) rather than kArchiveFailed, and its one
    // report carries that code as 0x80070002.
    EXPECT_EQ(missing.Extract(tmp.path() / "none.zip", tmp.path() / "out"), PULIB::ArchiveResultFromWin32(2));
    ASSERT_EQ(missing.recorder->exceptions.size(), 1u);
    EXPECT_EQ(missing.recorder->exceptions[0].result, 0x80070002u);
}

TEST(C7zUtils, GzipTrailersAreChecked) {
    const std::string first = Noise(300 * 1024, 6);
    const std::string second = "a second member";
    const std::string one = BuildArchive("gz", {File("x", first)});
    const std::string two = BuildArchive("gz", {File("x", second)});
    // Little-endian CRC-32 at size - 8 and length at size - 4 of a member.
    const auto flip = [](std::string bytes, std::size_t from_end) {
        // XOR with 1 flips the lowest bit of the field's first byte. from_end 8 changes the CRC-32
        // and from_end 4 changes the length, so the stored value no longer matches the data.
        bytes[bytes.size() - from_end] = static_cast<char>(bytes[bytes.size() - from_end] ^ 0x01);
        return bytes;
    };
    // Concatenated members extract as one file, and zero bytes after the last member are accepted.
    // One flipped trailer bit in any member fails the whole file.
    const struct {
        const char* label;
        std::string bytes;
        std::string expected;  // empty: the file fails
    } cases[] = {
        {"intact", one, first},
        {"several members", one + two, first + second},
        {"padding after the last member", one + std::string(512, '\0'), first},
        {"wrong CRC-32", flip(one, 8), ""},
        {"wrong length", flip(one, 4), ""},
        {"wrong CRC-32 in the first of two members", flip(one, 8) + two, ""},
        {"wrong length in the last of two members", one + flip(two, 4), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir tmp;
        testkit::WriteFile(tmp.path() / "data.bin.gz", c.bytes);
        const fs::path dest = tmp.path() / "out";
        Extraction run;
        const int result = run.Extract(tmp.path() / "data.bin.gz", dest);
        if (!c.expected.empty()) {
            EXPECT_EQ(result, 0) << Describe(*run.recorder);
            EXPECT_EQ(ReadAll(dest / "data.bin"), c.expected);
            continue;
        }
        EXPECT_EQ(result, PULIB::kArchiveFailed);
        // Two reports: first the entry's own failure, with kArchiveEntryDataError, then one last
        // report for the run.
        ASSERT_EQ(run.recorder->exceptions.size(), 2u) << Describe(*run.recorder);
        EXPECT_EQ(run.recorder->exceptions[0].message, L"failed file: data.bin");
        EXPECT_EQ(run.recorder->exceptions[0].native, PULIB::kArchiveEntryDataError);
        EXPECT_TRUE(Snapshot(dest).empty()) << "no file with wrong bytes, no temporary file";
    }
}

TEST(C7zUtils, TheArchiveRootEntryIsNotRefused) {
    // Three spellings of the archive root as a folder entry. Each must be skipped without failing
    // the run, and "./sub" must land as "sub".
    for (const char* root : {"./", ".", "././"}) {
        SCOPED_TRACE(root);
        testkit::TempDir tmp;
        testkit::WriteFile(
            tmp.path() / "t.tar",
            BuildArchive("tar", {Dir(root), Dir("./sub"), File("./sub/a.txt", "a"), File("b.txt", "b")}));
        Extraction run;
        EXPECT_EQ(run.Extract(tmp.path() / "t.tar", tmp.path() / "out"), 0) << Describe(*run.recorder);
        EXPECT_EQ(Snapshot(tmp.path() / "out"),
                  (std::map<std::string, std::string>{
                      {"b.txt", "file:b"}, {"sub", "dir"}, {"sub/a.txt", "file:a"}}));
    }
}

TEST(C7zUtils, DeepEntriesHoldFewDescriptors) {
    // 1000 nested "d" folders, far more levels than the 200 spare descriptors allowed below.
    std::string deep;
    for (int i = 0; i < 1000; ++i) {
        deep += "d/";
    }
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "deep.tar",
                       BuildArchive("tar", {File(deep + "bottom.txt", "deep"),
                                            File(deep + "../../x", "refused"), File("after.txt", "after")}));
    // Room for 200 descriptors more than are open now, far fewer than the path has folders.
    std::size_t open_now = 0;
    // Counts the descriptors this process has open right now, the directory iterator's own among
    // them.
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        ++open_now;
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Never raised: if the current limit is already below open_now + 200, it stays as it is.
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, open_now + 200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    Extraction run;
    const int result = run.Extract(tmp.path() / "deep.tar", tmp.path() / "out");
    // Restored before any assertion runs, so a failed check cannot leave later tests under the
    // lowered limit.
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(result, PULIB::kArchiveFailed);  // only the ".." entry
    ASSERT_EQ(run.recorder->exceptions.size(), 2u) << Describe(*run.recorder);
    EXPECT_EQ(run.recorder->exceptions[0].native, PULIB::kArchiveEntryUnsafePath);
    EXPECT_EQ(ReadAll(tmp.path() / "out" / "after.txt"), "after");
    // The bottom file is opened with openat from a handle on out, using the relative path of 1000
    // levels.
    const int out = open((tmp.path() / "out").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(out, 0);
    const std::string bottom = deep + "bottom.txt";
    // Eight zeroed bytes, so reading 4 leaves a terminator for EXPECT_STREQ.
    char text[8] = {};
    const int fd = openat(out, bottom.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << "the deep file was written";
    EXPECT_EQ(read(fd, text, sizeof text), 4);
    EXPECT_STREQ(text, "deep");
    close(fd);
    close(out);
    // Taken apart level by level: removing the chain whole walks it once per level.
    fs::path level = tmp.path() / "out" / "d";
    // Each pass moves the child chain up to tmp as levelN and then removes the level left behind,
    // which is now empty. No call walks more than one level, and TempDir removes the last one.
    for (int i = 0; fs::exists(level / "d"); ++i) {
        const fs::path next = tmp.path() / ("level" + std::to_string(i));
        fs::rename(level / "d", next);
        fs::remove_all(level);
        level = next;
    }
}

TEST(C7zUtils, StopRequestFromProgressEndsTheExtraction) {
    // 2 MiB of noise, so big.bin takes several progress calls.
    const std::string big = Noise(2 << 20, 5);
    // Progress calls: 0 at the start, 5 after "a.txt", then the first block of "big.bin".
    for (std::size_t stop_at : {1u, 3u}) {
        SCOPED_TRACE(stop_at);
        testkit::TempDir tmp;
        testkit::WriteFile(
            tmp.path() / "s.zip",
            BuildArchive("zip", {File("a.txt", "first"), File("big.bin", big), File("z.txt", "z")}));
        Extraction run;
        run.recorder->stop_at_call = stop_at;
        EXPECT_EQ(run.Extract(tmp.path() / "s.zip", tmp.path() / "out"), PULIB::kArchiveAborted);
        EXPECT_EQ(run.recorder->progress.size(), stop_at);  // asked once, never again
        ASSERT_EQ(run.recorder->exceptions.size(), 1u);
        EXPECT_EQ(run.recorder->exceptions[0].result, static_cast<std::uint32_t>(PULIB::kArchiveAborted));
        // The file being written when the stop came is not left behind half-written.
        EXPECT_FALSE(fs::exists(tmp.path() / "out/big.bin"));
        EXPECT_FALSE(fs::exists(tmp.path() / "out/z.txt"));
        EXPECT_FALSE(HasTempFiles(tmp.path() / "out"));
        // a.txt exists only when the stop came after it; with stop_at 1 nothing was written.
        EXPECT_EQ(fs::exists(tmp.path() / "out/a.txt"), stop_at == 3);
    }
}

TEST(C7zUtils, ObserverGoneMidwayStopsReportsButNotTheWork) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "p.zip",
                       BuildArchive("zip", {File("a", "1"), File("b", "2"), File("c", "3")}));
    // Releases the test's only strong reference to itself from inside OnFileName, while the
    // extractor is still in that call.
    struct Dropper : Recorder {
        std::shared_ptr<Recorder>* owner = nullptr;
        void OnFileName(const std::wstring& name, std::uint64_t count, std::uint64_t done) override {
            Recorder::OnFileName(name, count, done);
            owner->reset();  // the extractor's own lock keeps this object alive until the call returns
        }
    };
    auto dropper = std::make_shared<Dropper>();
    std::weak_ptr<Dropper> watch = dropper;
    std::shared_ptr<Recorder> holder = dropper;
    dropper->owner = &holder;
    // From here on, holder is the test's only strong reference. The Dropper releases it at the
    // first file.
    dropper.reset();
    C7zUtils utils;
    utils.SetObserver(holder);
    EXPECT_EQ(utils.Extract((tmp.path() / "p.zip").wstring(), (tmp.path() / "out").wstring(), false, L""), 0);
    // utils is still alive here, so it holds no strong reference to the observer after the call.
    // Extract still returned 0 and wrote all three files with the observer gone.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(utils.FilesDone(), 3u);
    EXPECT_EQ(ReadAll(tmp.path() / "out/c"), "3");
}

// ---- Passwords ----

TEST(C7zUtils, EncryptedZipNeedsItsPassword) {
    const std::string zip = BuildArchive(
        "zip", {File("secret.txt", "hidden words"), Dir("d"), File("d/more.txt", "more words")}, "pa55");
    const struct {
        std::wstring password;
        int result;
    } cases[] = {{L"pa55", 0}, {L"wrong", PULIB::kArchiveFailed}, {L"", PULIB::kArchiveFailed}};
    // Each password is tried on one thread and on two; both must report the same failures per
    // entry.
    for (const unsigned threads : {1u, 2u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(PULIB::WideToUtf8(c.password) + " on threads " + std::to_string(threads));
            testkit::TempDir tmp;
            testkit::WriteFile(tmp.path() / "e.zip", zip);
            Extraction run;
            run.utils.SetThreads(threads);
            EXPECT_EQ(run.Extract(tmp.path() / "e.zip", tmp.path() / "out", false, c.password), c.result);
            if (c.result == 0) {
                EXPECT_EQ(ReadAll(tmp.path() / "out/secret.txt"), "hidden words");
                EXPECT_EQ(ReadAll(tmp.path() / "out/d/more.txt"), "more words");
                continue;
            }
            EXPECT_FALSE(fs::exists(tmp.path() / "out/secret.txt"));
            EXPECT_FALSE(HasTempFiles(tmp.path() / "out"));
            // Three reports: one for each encrypted file, in archive order even on two threads,
            // then a last one. The folder d gives no report.
            ASSERT_EQ(run.recorder->exceptions.size(), 3u);
            EXPECT_EQ(run.recorder->exceptions[0].message, L"failed file: secret.txt");
            EXPECT_EQ(run.recorder->exceptions[1].message, L"failed file: d/more.txt");
            EXPECT_EQ(run.recorder->exceptions[0].native, PULIB::kArchiveEntryWrongPassword);
            EXPECT_EQ(run.recorder->exceptions[1].native, PULIB::kArchiveEntryWrongPassword);
        }
    }
}

// ---- Hostile archives ----

TEST(C7zUtils, HostileEntriesWriteNothingOutsideTheDestination) {
    // The link cases fail a link whose target leads outside ("link", "alink", "chain"). A link
    // that stays inside is kept, but a file written through it fails ("in/through.txt"). Hard
    // links to outside and the device entry fail too.
    const struct {
        const char* label;
        std::vector<Item> items;
        std::vector<std::string> failed;  // reported as failed files, in order
    } cases[] = {
        {"dot-dot",
         {File("../escape.txt", "x"), File("sub/../../escape.txt", "x")},
         {"../escape.txt", "sub/../../escape.txt"}},
        {"backslash dot-dot", {File("..\\escape.txt", "x")}, {"..\\escape.txt"}},
        {"absolute", {File("@OUT@/abs.txt", "x")}, {"@OUT@/abs.txt"}},
        {"symlink out, then through it",
         {Symlink("link", "../outside"), File("link/pwned.txt", "x")},
         {"link"}},
        {"absolute symlink, then through it",
         {Symlink("alink", "@OUT@"), File("alink/pwned.txt", "x")},
         {"alink"}},
        {"link inside, then through it",
         {Dir("real"), Symlink("in", "real"), File("in/through.txt", "x")},
         {"in/through.txt"}},
        // Lexically "sub/up/.." is "sub", but "up" is a link to the destination, so it would reach its
        // parent.
        {"link chain",
         {Dir("sub"), Symlink("sub/up", ".."), Symlink("chain", "sub/up/.."), File("chain/x", "x")},
         {"chain"}},
        {"hard link out",
         {Hardlink("h", "../outside/secret.txt"), Hardlink("h2", "@OUT@/secret.txt")},
         {"h", "h2"}},
        {"device", {{"dev", {}, 'c', {}}}, {"dev"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir tmp;
        const fs::path outside = tmp.path() / "outside";
        const fs::path dest = tmp.path() / "dest";
        testkit::WriteFile(outside / "secret.txt", "do not touch");
        fs::create_directories(dest);
        // Replaces the first "@OUT@" with the absolute path of outside, both in names and in link
        // targets.
        const auto substitute = [&](std::string text) {
            if (auto at = text.find("@OUT@"); at != std::string::npos) {
                text.replace(at, 5, outside.string());
            }
            return text;
        };
        std::vector<Item> items;
        for (auto item : c.items) {
            item.name = substitute(item.name);
            item.link = substitute(item.link);
            items.push_back(item);
        }
        // A harmless entry after the hostile ones: refusing one entry must not stop the rest.
        items.push_back(File("good.txt", "still extracted"));
        const std::string tar = BuildArchive("tar", items);
        testkit::WriteFile(tmp.path() / "h.tar", tar);
        // Taken before the extraction; outside must match it exactly afterwards.
        const auto before = Snapshot(outside);

        Extraction run;
        EXPECT_EQ(run.Extract(tmp.path() / "h.tar", dest), PULIB::kArchiveFailed);
        EXPECT_EQ(Snapshot(outside), before);
        // Snapshot is recursive, so tmp's count equals dest's plus outside's plus three (h.tar,
        // dest, outside) only when nothing else appeared anywhere under tmp.
        EXPECT_EQ(Snapshot(tmp.path()).size(), Snapshot(dest).size() + Snapshot(outside).size() + 3)
            << "only the archive, dest and outside at the top";
        EXPECT_EQ(ReadAll(dest / "good.txt"), "still extracted");
        EXPECT_FALSE(HasTempFiles(dest));

        std::vector<std::string> failed;
        const auto& exceptions = run.recorder->exceptions;
        ASSERT_FALSE(exceptions.empty());
        // All reports but the last are the failures for single entries, compared in order with
        // c.failed.
        for (std::size_t i = 0; i + 1 < exceptions.size(); ++i) {
            failed.push_back(PULIB::WideToUtf8(exceptions[i].message));
        }
        std::vector<std::string> expected;
        for (const auto& name : c.failed) {
            expected.push_back("failed file: " + substitute(name));
        }
        EXPECT_EQ(failed, expected);
        // Every non-folder item is announced, the refused ones too.
        EXPECT_EQ(run.utils.FilesDone(), run.utils.ItemCount());
    }
}

TEST(C7zUtils, LinksInsideAreKeptAndOldLinksAreNeverFollowed) {
    testkit::TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    const fs::path dest = tmp.path() / "dest";
    testkit::WriteFile(outside / "secret.txt", "do not touch");
    // Makes bin ahead of time, so the relative link bin/libgame.so lands in a folder that already
    // exists.
    fs::create_directories(dest / "bin");
    // Left in the destination by someone else: links leading out.
    fs::create_symlink(outside / "secret.txt", dest / "config.txt");
    fs::create_directory_symlink(outside, dest / "data");

    const std::string tar = BuildArchive("tar", {
                                                    File("lib/libgame.so", "code"),
                                                    Symlink("bin/libgame.so", "../lib/libgame.so"),
                                                    Symlink("current", "lib"),
                                                    Hardlink("lib/libgame.so.1", "lib/libgame.so"),
                                                    File("config.txt", "new config"),
                                                    File("data/save.dat", "x"),
                                                });
    testkit::WriteFile(tmp.path() / "l.tar", tar);
    Extraction run;
    // kArchiveFailed because data/save.dat fails; the other five entries are checked below as
    // written.
    EXPECT_EQ(run.Extract(tmp.path() / "l.tar", dest), PULIB::kArchiveFailed);

    // A link whose target stays inside is kept as a link, with its target text unchanged.
    EXPECT_EQ(fs::read_symlink(dest / "bin/libgame.so"), "../lib/libgame.so");
    EXPECT_EQ(ReadAll(dest / "bin/libgame.so"), "code");
    EXPECT_EQ(fs::read_symlink(dest / "current"), "lib");
    // The hard link names a path inside the archive and becomes a second name for the same file.
    EXPECT_TRUE(fs::equivalent(dest / "lib/libgame.so.1", dest / "lib/libgame.so"));
    // An old link in the way of a file is replaced, not written through; one in the way of a folder fails
    // the entry. The targets are untouched.
    EXPECT_FALSE(fs::is_symlink(dest / "config.txt"));
    EXPECT_EQ(ReadAll(dest / "config.txt"), "new config");
    EXPECT_EQ(ReadAll(outside / "secret.txt"), "do not touch");
    EXPECT_FALSE(fs::exists(outside / "save.dat"));
    ASSERT_EQ(run.recorder->exceptions.size(), 2u) << Describe(*run.recorder);
    EXPECT_EQ(run.recorder->exceptions[0].message, L"failed file: data/save.dat");
    EXPECT_EQ(run.recorder->exceptions[0].native, PULIB::kArchiveEntryUnsafePath);
}

// ---- Several threads ----

// One extraction with a given thread count: its result, tree, failure reports and observer totals.
struct Outcome {
    int result = 0;
    std::map<std::string, std::string> tree;
    std::vector<std::string> failed;  // the failure reports but the last, in order
    std::vector<std::wstring> announced;
    std::uint64_t items = 0, files_done = 0, total = 0;
    std::pair<std::uint64_t, std::uint64_t> last_progress;

    // Defaulted equality compares every field. A thread count that changes the result code, a
    // file's bytes, the order of failures, a count or the last progress pair fails the comparison.
    bool operator==(const Outcome&) const = default;
};

Outcome ExtractWith(unsigned threads, const fs::path& archive, const fs::path& dest, bool inner = false) {
    Extraction run;
    run.utils.SetThreads(threads);
    Outcome out;
    out.result = run.Extract(archive, dest, inner);
    out.tree = Snapshot(dest);
    const auto& exceptions = run.recorder->exceptions;
    // All reports but the last, in order; their order must match across thread counts.
    for (std::size_t i = 0; i + 1 < exceptions.size(); ++i) {
        out.failed.push_back(PULIB::WideToUtf8(exceptions[i].message));
    }
    for (const auto& file : run.recorder->files) {
        out.announced.push_back(file.name);
        // Every announcement, on any thread, carries the final item count.
        EXPECT_EQ(file.count, run.utils.ItemCount());
    }
    // Sorted, because threads may announce files in any order; only the set of names is compared.
    std::sort(out.announced.begin(), out.announced.end());
    out.items = run.utils.ItemCount();
    out.files_done = run.utils.FilesDone();
    out.total = run.utils.TotalSize();
    // With no progress calls, last_progress stays (0, 0).
    if (!run.recorder->progress.empty()) {
        out.last_progress = run.recorder->progress.back();
        EXPECT_TRUE(std::is_sorted(run.recorder->progress.begin(), run.recorder->progress.end()));
    }
    EXPECT_FALSE(HasTempFiles(dest));
    return out;
}

// Python's zipfile with ZIP_LZMA stores an empty file as an LZMA stream that libarchive cannot read
// ("lzma unknown error 10"; data/empty-lzma-member.zip: a file, such an empty member, a file after it). An
// entry that declares no bytes is written empty without its data being read, on the streaming reader of
// one thread and on the directory's readers of several.
TEST(C7zUtils, AnEmptyLzmaMemberIsWrittenEmptyAndTheEntriesAfterItFollow) {
    const fs::path fixture = fs::path(PULIB_TEST_DATA) / "empty-lzma-member.zip";
    // One thread takes the streaming reader and three take the directory's readers, as the comment
    // above describes.
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        testkit::TempDir tmp;
        const Outcome out = ExtractWith(threads, fixture, tmp.path() / "out");
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.failed, std::vector<std::string>{});
        EXPECT_EQ(out.tree, (std::map<std::string, std::string>{
                                {"first.txt", "file:before the empty member\n"},
                                {"empty.txt", "file:"},
                                {"last.txt", "file:after the empty member\n"},
                            }));
        EXPECT_EQ(out.files_done, 3u);
    }
}

// A process killed in the middle of a file leaves the file's temporary name behind. The next extraction
// into the folder removes such leftovers from the folders its entries land in, before it writes, and
// nothing else: names of another form, a folder of that form, a folder the archive does not write to, and
// what a link of that form points to all stay. On one thread and on several.
TEST(C7zUtils, PartFilesOfAKilledExtractionAreClearedFromTheFoldersItWrites) {
    const std::vector<Item> items = {File("top.txt", "top"), File("sub/a.txt", "a"), File("sub/b.txt", "b")};
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        testkit::TempDir tmp;
        testkit::WriteFile(tmp.path() / "p.zip", BuildArchive("zip", items));
        const fs::path dest = tmp.path() / "out";
        const fs::path secret = tmp.path() / "secret.txt";
        testkit::WriteFile(secret, "do not touch");
        // Left by a killed run: removed.
        testkit::WriteFile(dest / ".vxpart-abcdefghij12", "part of top.txt");
        testkit::WriteFile(dest / "sub" / ".vxpart-000000000000", "part of a.txt");
        // A link of the leftover form that points at secret. The link is removed and secret stays
        // unchanged.
        fs::create_symlink(secret, dest / "sub" / ".vxpart-zzzzzzzzzzzz");
        // Not of that form, or not where this archive writes: they stay.
        const std::map<std::string, std::string> stays = {
            {".vxpart-ABCDEFGHIJKL", "file:capitals"},
            {".vxpart-short", "file:too short"},
            {".vxpart-abcdefghij123", "file:too long"},
            {"sub/save.vxpart-aaaaaaaaaaaa", "file:another name"},
            {".vxpart-qqqqqqqqqqqq", "dir"},
            {".vxpart-qqqqqqqqqqqq/inside.txt", "file:in a folder of that form"},
            {"untouched", "dir"},
            {"untouched/.vxpart-111111111111", "file:a folder the archive does not write"},
        };
        for (const auto& [name, kind] : stays) {
            if (kind == "dir") {
                fs::create_directories(dest / name);
            } else {
                // substr(5) drops "file:" to leave the content to write.
                testkit::WriteFile(dest / name, kind.substr(5));
            }
        }

        Extraction run;
        run.utils.SetThreads(threads);
        EXPECT_EQ(run.Extract(tmp.path() / "p.zip", dest), 0) << Describe(*run.recorder);
        // The three leftovers are gone; the tree is exactly stays plus the archive's own files.
        std::map<std::string, std::string> expected = stays;
        expected.insert(
            {{"top.txt", "file:top"}, {"sub", "dir"}, {"sub/a.txt", "file:a"}, {"sub/b.txt", "file:b"}});
        EXPECT_EQ(Snapshot(dest), expected);
        EXPECT_EQ(ReadAll(secret), "do not touch");
    }
}

TEST(C7zUtils, SeveralThreadsGiveWhatOneThreadGives) {
    std::vector<Item> many;
    // 40 files of distinct sizes, i * 1500 + 1 bytes (from 1 up to 58501), in folders dir0 to
    // dir4. Each folder entry comes before its eight files.
    for (int i = 0; i < 40; ++i) {
        if (i % 8 == 0) {
            many.push_back(Dir("dir" + std::to_string(i / 8)));
        }
        many.push_back(File("dir" + std::to_string(i / 8) + "/f" + std::to_string(i),
                            Noise(static_cast<std::size_t>(i) * 1500 + 1, static_cast<std::uint32_t>(i))));
    }
    // Names that climb out, absolute names, links out, a link climbing through real/../.., and
    // good entries among them. Every thread count must give the same outcome for all of them.
    std::vector<Item> hostile = {
        File("../escape.txt", "x"),
        File("sub/../../escape.txt", "x"),
        File("..\\escape.txt", "x"),
        File("@OUT@/abs.txt", "x"),
        Symlink("out", "../outside"),
        Symlink("abs", "@OUT@"),
        Dir("real"),
        File("real/inside.txt", "inside"),
        Symlink("in", "real/inside.txt"),
        Symlink("up", "real/../.."),
        File("ok/deep/file.txt", Noise(100 * 1024, 9)),
        File("ok/other.txt", "other"),
    };
    const struct {
        const char* label;
        std::vector<Item> items;
        bool split;  // as a set of three volumes
    } cases[] = {
        {"many files in folders", many, false},
        {"the same as volumes", many, true},
        {"hostile names and links", hostile, false},
        // Order decides: a name twice, a file where a folder is needed. One thread takes them.
        {"order matters",
         {File("a", "first"), File("a", "second"), File("b", "file"), File("b/c", "x")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir tmp;
        const fs::path outside = tmp.path() / "outside";
        testkit::WriteFile(outside / "secret.txt", "do not touch");
        std::vector<Item> items;
        for (auto item : c.items) {
            // Both the name and the link target may hold the placeholder.
            for (std::string* text : {&item.name, &item.link}) {
                if (auto at = text->find("@OUT@"); at != std::string::npos) {
                    text->replace(at, 5, outside.string());
                }
            }
            items.push_back(item);
        }
        const std::string zip = BuildArchive("zip", items);
        fs::path archive = tmp.path() / "p.zip";
        // The same cut as the split test. The three-volume case is then extracted from .001 with
        // inner = true.
        if (c.split) {
            const std::size_t third = zip.size() / 3;
            testkit::WriteFile(tmp.path() / "p.zip.001", zip.substr(0, third));
            testkit::WriteFile(tmp.path() / "p.zip.002", zip.substr(third, third));
            testkit::WriteFile(tmp.path() / "p.zip.003", zip.substr(2 * third));
            archive = tmp.path() / "p.zip.001";
        } else {
            testkit::WriteFile(archive, zip);
        }
        const auto before = Snapshot(outside);

        // The single-thread outcome is the reference; 2 and 5 threads must give an equal Outcome.
        const Outcome one = ExtractWith(1, archive, tmp.path() / "one", c.split);
        for (unsigned threads : {2u, 5u}) {
            SCOPED_TRACE(threads);
            const fs::path dest = tmp.path() / ("t" + std::to_string(threads));
            EXPECT_EQ(ExtractWith(threads, archive, dest, c.split), one);
        }
        EXPECT_EQ(Snapshot(outside), before);
        // Every item was announced on one thread, the refused ones included.
        EXPECT_EQ(one.files_done, one.items);
    }
}

// The places of a zip's entries, and a zip of some of them made from its bytes and a directory of their
// own: what each thread of a parallel extraction reads.
TEST(ZipLayout, ListsEntriesByPlaceAndCutsAZipOfAGroup) {
    std::vector<Item> items;
    // Ten noise files of 40 KiB plus i bytes. A folder and a link are then inserted at 4 and 5,
    // giving 12 entries: f0 to f3, the folder, the link, then f4 to f9.
    for (int i = 0; i < 10; ++i) {
        items.push_back(File("d/f" + std::to_string(i), Noise(40 * 1024 + static_cast<std::size_t>(i), i)));
    }
    items.insert(items.begin() + 4, Dir("d/sub"));
    items.insert(items.begin() + 5, Symlink("d/link", "f0"));
    const std::string zip = BuildArchive("zip", items);
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "three volumes" : "one file");
        testkit::TempDir tmp;
        std::vector<std::string> volumes;
        if (split) {
            const std::size_t third = zip.size() / 3;
            for (int v = 0; v < 3; ++v) {
                const fs::path path = tmp.path() / ("p.zip.00" + std::to_string(v + 1));
                // v == 2 takes the rest of the zip through npos.
                testkit::WriteFile(path, zip.substr(v * third, v == 2 ? std::string::npos : third));
                volumes.push_back(path.string());
            }
        } else {
            testkit::WriteFile(tmp.path() / "p.zip", zip);
            volumes.push_back((tmp.path() / "p.zip").string());
        }
        PULIB::detail::VolumeBytes bytes;
        ASSERT_TRUE(bytes.Open(volumes));
        // One fewer than the 12 entries is allowed, so the directory is too long and no layout is
        // given.
        EXPECT_FALSE(PULIB::detail::ReadZipLayout(bytes, items.size() - 1));
        const auto layout = PULIB::detail::ReadZipLayout(bytes, items.size());
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->entries.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(layout->entries[i].name, items[i].name + (items[i].kind == 'd' ? "/" : ""));
            // Offsets count from the start of the whole zip even across three volumes. Each must
            // land on a local header signature "PK\3\4" in the unsplit bytes.
            EXPECT_EQ(zip.compare(layout->entries[i].offset, 4, "PK\3\4"), 0);
            // Strictly rising, in the order BuildArchive wrote the entries.
            EXPECT_TRUE(i == 0 || layout->entries[i].offset > layout->entries[i - 1].offset);
        }

        // Entries 3 to 7 (a file, the folder, the link, two files) as a zip of their own.
        const std::string part =
            zip.substr(0, layout->directory_offset) + PULIB::detail::ZipDirectoryOf(*layout, 3, 8);
        // part is the zip's bytes up to its directory, followed by a directory of entries 3 to 7
        // alone. The reader finds that directory through the new end record and lists only those
        // five entries.
        archive* a = archive_read_new();
        // The seekable zip reader lists entries from the central directory, so the left-out
        // entries, whose local headers are still in part, never show up.
        archive_read_support_format_zip_seekable(a);
        ASSERT_EQ(archive_read_open_memory(a, part.data(), part.size()), ARCHIVE_OK)
            << archive_error_string(a);
        archive_entry* entry = nullptr;
        std::size_t index = 3;
        for (; archive_read_next_header(a, &entry) == ARCHIVE_OK; ++index) {
            ASSERT_LT(index, 8u);
            const Item& item = items[index];
            EXPECT_EQ(archive_entry_pathname(entry), item.name + (item.kind == 'd' ? "/" : ""));
            EXPECT_EQ(archive_entry_filetype(entry), item.kind == 'd'   ? AE_IFDIR
                                                     : item.kind == 's' ? AE_IFLNK
                                                                        : AE_IFREG);
            // One byte more than the expected data, so a read that returned extra bytes would show
            // as a longer string.
            std::string data(item.data.size() + 1, '\0');
            data.resize(static_cast<std::size_t>(
                std::max<la_ssize_t>(0, archive_read_data(a, data.data(), data.size()))));
            // The link entry gives no bytes through archive_read_data; its target is not checked
            // here.
            EXPECT_EQ(data, item.kind == 's' ? "" : item.data) << item.name;
        }
        // Exactly five headers were read, with index going from 3 to 8.
        EXPECT_EQ(index, 8u) << archive_error_string(a);
        archive_read_free(a);
    }
}

// A zip laid out in any other way has no layout, and every thread count extracts it as one thread does.
TEST(ZipLayout, ZipsLaidOutOtherwiseGiveNoneAndExtractAsOnOneThread) {
    std::vector<Item> items;
    for (int i = 0; i < 6; ++i) {
        items.push_back(File("f" + std::to_string(i), Noise(3000, static_cast<std::uint32_t>(i))));
    }
    const std::string zip = BuildArchive("zip", items);
    // rfind finds the end record "PK\5\6" nearest the end, and find gives the first central
    // directory record.
    const std::size_t end = zip.rfind("PK\5\6");
    const std::size_t directory = zip.find("PK\1\2");
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(directory, std::string::npos);
    const auto patched = [&](std::size_t at, std::string bytes) {
        std::string out = zip;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    // The second directory record, searched for after the first record's four-byte signature.
    const std::size_t second = zip.find("PK\1\2", directory + 4);
    // The offsets follow the zip format: +4 in the end record is its disk number, and +42 in a
    // central record is the entry's local header offset. 0x7fffffff lies far past the directory,
    // the copied offset puts two entries at one place, and dropping ten bytes at the directory's
    // start breaks its records.
    const struct {
        const char* label;
        std::string zip;
    } cases[] = {
        {"bytes before the zip", "MZ-stub-" + zip},
        {"bytes after the end record", zip + "tail"},
        {"the end record names a second disk", patched(end + 4, std::string("\1\0", 2))},
        {"the directory cut short", zip.substr(0, directory) + zip.substr(directory + 10)},
        {"an entry placed past the directory", patched(directory + 42, "\xff\xff\xff\x7f")},
        {"two entries at one place", patched(second + 42, zip.substr(directory + 42, 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir tmp;
        testkit::WriteFile(tmp.path() / "z.zip", c.zip);
        PULIB::detail::VolumeBytes bytes;
        ASSERT_TRUE(bytes.Open({(tmp.path() / "z.zip").string()}));
        // max_entries 100 is well above the six entries, so only the damage decides whether a
        // layout is given.
        EXPECT_FALSE(PULIB::detail::ReadZipLayout(bytes, 100));
        // Whatever its one-thread result, each zip must extract identically on three threads,
        // failures included.
        const Outcome one = ExtractWith(1, tmp.path() / "z.zip", tmp.path() / "one");
        EXPECT_EQ(ExtractWith(3, tmp.path() / "z.zip", tmp.path() / "three"), one);
    }
}

TEST(C7zUtils, StopRequestEndsEveryThread) {
    std::vector<Item> items;
    for (int i = 0; i < 16; ++i) {
        items.push_back(File("f" + std::to_string(i), Noise(200 * 1024, static_cast<std::uint32_t>(i))));
    }
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "s.zip", BuildArchive("zip", items));
    for (std::size_t stop_at : {1u, 2u}) {
        SCOPED_TRACE(stop_at);
        const fs::path dest = tmp.path() / ("out" + std::to_string(stop_at));
        Extraction run;
        run.utils.SetThreads(4);
        run.recorder->stop_at_call = stop_at;
        EXPECT_EQ(run.Extract(tmp.path() / "s.zip", dest), PULIB::kArchiveAborted);
        // The observer is asked exactly stop_at times across all four threads; after the false
        // answer no thread asks again.
        EXPECT_EQ(run.recorder->progress.size(), stop_at);
        ASSERT_EQ(run.recorder->exceptions.size(), 1u);
        // Every thread ended with its file whole or not there at all.
        EXPECT_FALSE(HasTempFiles(dest));
        for (const auto& [name, content] : Snapshot(dest)) {
            // Any file present holds all of its data: 5 characters of "file:" plus 204800 bytes.
            EXPECT_EQ(content.size(), std::string("file:").size() + 200 * 1024) << name;
        }
    }
}

// ---- Room: the budget and the free space ----

TEST(C7zUtils, ArchivesLargerThanTheirRoomAreRefused) {
    const std::string zeros(1 << 20, '\0');  // a bomb in small: 1 MiB that packs to a few KiB
    // A gzip whose trailer claims 10 bytes: the list says little, the data says more.
    std::string lying = BuildArchive("gz", {File("z", zeros)});
    // The last four bytes of a gzip trailer hold the unpacked length, little-endian. These lines
    // set it to 10 while the data still inflates to 1 MiB.
    lying[lying.size() - 4] = 10;
    for (int i = 3; i >= 1; --i) {
        lying[lying.size() - static_cast<std::size_t>(i)] = 0;
    }
    std::vector<Item> many;
    for (int i = 0; i < 8; ++i) {
        many.push_back(File("z" + std::to_string(i), zeros));
    }
    const std::string zip = BuildArchive("zip", many);
    const std::string tar = BuildArchive("tar", many);
    // 8 MiB; the budget cases sit one byte under this and exactly at it.
    const std::uint64_t unpacked = 8 * zeros.size();
    // In the room cases a budget of 0 refuses nothing: their results depend on the free-space
    // probe alone, and an unknown free space refuses nothing either.
    const struct {
        const char* label;
        std::string file, bytes;
        unsigned threads;
        std::uint64_t budget;
        std::optional<std::uint64_t> free;  // what the probe says; nullopt: unknown
        bool replacing;                     // the destination holds the archive's files already
        int result;
    } cases[] = {
        {"zip over budget", "b.zip", zip, 1, unpacked - 1, {}, false, PULIB::kArchiveTooLarge},
        {"zip over budget, threads", "b.zip", zip, 4, unpacked - 1, {}, false, PULIB::kArchiveTooLarge},
        {"tar over budget", "b.tar", tar, 1, 1000, {}, false, PULIB::kArchiveTooLarge},
        {"zip at its budget", "b.zip", zip, 4, unpacked, {}, false, 0},
        {"lying gzip passes the list, not the data",
         "z.gz",
         lying,
         1,
         4096,
         {},
         false,
         PULIB::kArchiveTooLarge},
        {"no room", "b.zip", zip, 1, 0, unpacked - 1, false, PULIB::kArchiveNoRoom},
        {"no room, threads", "b.zip", zip, 4, 0, unpacked - 1, false, PULIB::kArchiveNoRoom},
        {"room once replaced files are counted", "b.zip", zip, 4, 0, 4096, true, 0},
        {"free space unknown", "b.zip", zip, 4, 0, std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir tmp;
        testkit::WriteFile(tmp.path() / c.file, c.bytes);
        const fs::path dest = tmp.path() / "out";
        fs::create_directories(dest);
        // dest already holds the same eight 1 MiB files. With only 4096 bytes free the extraction
        // still passes, so the space the replaced files take counts as room.
        if (c.replacing) {
            for (const auto& item : many) {
                testkit::WriteFile(dest / item.name, item.data);
            }
        }
        const auto before = Snapshot(dest);
        Extraction run;
        run.utils.SetThreads(c.threads);
        run.utils.SetBudget(c.budget);
        // The probe must be asked about dest itself.
        run.utils.SetFreeSpaceProbe([&](const std::wstring& folder) {
            EXPECT_EQ(fs::path(folder), dest);
            return c.free;
        });
        EXPECT_EQ(run.Extract(tmp.path() / c.file, dest), c.result) << Describe(*run.recorder);
        EXPECT_FALSE(HasTempFiles(dest));
        if (c.result != 0) {
            // Refused from the list before a file is written, or stopped with no file past the budget.
            EXPECT_EQ(Snapshot(dest), before);
            ASSERT_FALSE(run.recorder->exceptions.empty());
            EXPECT_EQ(run.recorder->exceptions.back().result, static_cast<std::uint32_t>(c.result));
        } else {
            // A success writes all eight files and nothing else.
            EXPECT_EQ(Snapshot(dest).size(), many.size());
        }
    }
}

// ---- Sizes the entries declare ----

// A zip entry made by hand: its data deflated, its headers declaring what the case says.
struct RawEntry {
    std::string name;
    std::string data;
    std::uint32_t declared = 0;      // the size both headers give
    bool streamed = false;           // sizes in a data descriptor after the data; the local header gives none
    std::uint16_t made_by = 0x0314;  // the host (high byte; 3 Unix, 0 MS-DOS) and version
    std::uint32_t attributes = 0100644u << 16;  // a Unix host's mode in the high half, MS-DOS bits below
};

void PutLe(std::string& out, std::uint64_t value, int bytes) {
    // Writes the low bytes of value, least significant first, as every zip field is stored; e.g.
    // PutLe(out, 0x0314, 2) appends 0x14 and then 0x03.
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::string Deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, which is the form zip
    // method 8 stores.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for one Z_FINISH call to end the stream, and the Z_STREAM_END check
    // confirms that it did.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A plain zip of deflated entries whose headers say what the entries declare, not what their data is.
std::string CraftZip(const std::vector<RawEntry>& entries) {
    std::string zip;
    std::string directory;
    for (const auto& e : entries) {
        const std::string packed = Deflate(e.data);
        // The CRC of the real data, so the check after inflating passes; only the declared size
        // differs from the truth.
        const auto crc =
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        // Where this local header starts, stored in the directory record below as a four-byte
        // field.
        const std::uint64_t offset = zip.size();
        const std::uint16_t flags = e.streamed ? 0x0808 : 0x0800;  // UTF-8 name; bit 3: sizes after the data
        PutLe(zip, 0x04034b50, 4);
        PutLe(zip, 20, 2);
        PutLe(zip, flags, 2);
        PutLe(zip, 8, 2);           // deflate
        PutLe(zip, 0x00210000, 4);  // 1 January 1980, midnight
        // When streamed, the local header's CRC and sizes are zero and the descriptor after the
        // data carries them.
        PutLe(zip, e.streamed ? 0 : crc, 4);
        PutLe(zip, e.streamed ? 0 : packed.size(), 4);
        PutLe(zip, e.streamed ? 0 : e.declared, 4);
        PutLe(zip, e.name.size(), 2);
        PutLe(zip, 0, 2);
        zip += e.name + packed;
        if (e.streamed) {
            // A data descriptor with its signature, followed by the CRC, the packed size and the
            // declared size.
            PutLe(zip, 0x08074b50, 4);
            PutLe(zip, crc, 4);
            PutLe(zip, packed.size(), 4);
            PutLe(zip, e.declared, 4);
        }
        PutLe(directory, 0x02014b50, 4);
        // made_by and attributes go into the directory record only; the local header has no field
        // for them.
        PutLe(directory, e.made_by, 2);
        PutLe(directory, 20, 2);
        PutLe(directory, flags, 2);
        PutLe(directory, 8, 2);
        PutLe(directory, 0x00210000, 4);
        PutLe(directory, crc, 4);
        PutLe(directory, packed.size(), 4);
        PutLe(directory, e.declared, 4);
        PutLe(directory, e.name.size(), 2);
        PutLe(directory, 0, 6);  // extra field, comment, disk
        PutLe(directory, 0, 2);  // internal attributes
        // External attributes. With a Unix host the mode sits in the high 16 bits, e.g. 0100644 <<
        // 16 for a regular file of mode 0644.
        PutLe(directory, e.attributes, 4);
        PutLe(directory, offset, 4);
        directory += e.name;
    }
    const std::uint64_t directory_offset = zip.size();
    zip += directory;
    PutLe(zip, 0x06054b50, 4);
    // Disk 0 and the directory on disk 0, the one-disk case ReadZipLayout accepts.
    PutLe(zip, 0, 4);  // disk numbers
    // The count of entries on this disk, then the total; both are the full count.
    PutLe(zip, entries.size(), 2);
    PutLe(zip, entries.size(), 2);
    PutLe(zip, directory.size(), 4);
    PutLe(zip, directory_offset, 4);
    // No comment, so the end record is the zip's last 22 bytes.
    PutLe(zip, 0, 2);
    return zip;
}

// An entry is cut at the size it declares, so the room check made from the declared sizes holds whatever
// the data inflates to; entries that declare no size (a gzip) share the free space the others leave.
TEST(C7zUtils, EntriesAreCutAtTheSizesTheyDeclare) {
    const std::string zeros(4 << 20, '\0');  // packs to a few KiB
    const auto size = static_cast<std::uint32_t>(zeros.size());
    // ok declares its true 17 bytes and bomb declares 1000 of its 4 MiB. honest and streamed
    // declare the full 4 MiB, streamed only in its descriptor and directory.
    const RawEntry ok{"ok.txt", "a file as it says", 17, false};
    const RawEntry bomb{"bomb.bin", zeros, 1000, false};
    const RawEntry honest{"big.bin", zeros, size, false};
    const RawEntry streamed{"streamed.bin", zeros, size, true};
    // A gzip declares no size, only one modulo 4 GiB in its trailer; the lying one's trailer says 10 bytes.
    const std::string gzip = BuildArchive("gz", {File("z", zeros)});
    std::string lying = gzip;
    // Sets the trailer's length to 10, little-endian, though the stream inflates to 4 MiB.
    lying.replace(lying.size() - 4, 4, std::string("\x0a\0\0\0", 4));
    // 2^40 bytes free, so in the bomb cases only the declared sizes can fail an entry.
    constexpr std::uint64_t kPlenty = std::uint64_t{1} << 40;
    const struct {
        const char* label;
        std::vector<RawEntry> entries;  // a zip of these, or
        const std::string* gzip;        // this gzip
        unsigned threads;
        std::optional<std::uint64_t> free;
        int result;
        std::vector<std::string> too_large;  // the entries failed for more data than declared
    } cases[] = {
        {"inflates past its size", {bomb, ok}, nullptr, 1, kPlenty, PULIB::kArchiveFailed, {"bomb.bin"}},
        {"inflates past its size, threads",
         {ok, bomb},
         nullptr,
         4,
         kPlenty,
         PULIB::kArchiveFailed,
         {"bomb.bin"}},
        {"declared total past the free space", {honest, ok}, nullptr, 1, size, PULIB::kArchiveNoRoom, {}},
        {"declared total past the free space, threads",
         {ok, honest},
         nullptr,
         4,
         size,
         PULIB::kArchiveNoRoom,
         {}},
        {"sizes after the data, as its directory says", {streamed, ok}, nullptr, 1, size + 17, 0, {}},
        {"sizes after the data, threads", {ok, streamed}, nullptr, 4, size + 17, 0, {}},
        {"gzip within the free space", {}, &gzip, 1, size, 0, {}},
        {"gzip past the free space", {}, &lying, 1, size - 1, PULIB::kArchiveFailed, {"z"}},
        {"gzip, free space unknown", {}, &gzip, 1, std::nullopt, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir tmp;
        const fs::path archive = tmp.path() / (c.gzip != nullptr ? "z.gz" : "p.zip");
        testkit::WriteFile(archive, c.gzip != nullptr ? *c.gzip : CraftZip(c.entries));
        const fs::path dest = tmp.path() / "out";
        Extraction run;
        run.utils.SetThreads(c.threads);
        run.utils.SetFreeSpaceProbe([&](const std::wstring&) { return c.free; });
        EXPECT_EQ(run.Extract(archive, dest), c.result) << Describe(*run.recorder);
        EXPECT_FALSE(HasTempFiles(dest));
        const auto tree = Snapshot(dest);
        if (c.result == PULIB::kArchiveNoRoom) {
            EXPECT_TRUE(tree.empty());  // refused before the first write
            continue;
        }
        // Never more written than the entries declare (or, for the gzip, than the free space).
        std::uint64_t bound = c.gzip != nullptr ? c.free.value_or(UINT64_MAX) : 0;
        for (const auto& e : c.entries) {
            bound += e.declared;
        }
        for (const auto& [total, done] : run.recorder->progress) {
            EXPECT_LE(done, bound);
        }
        std::vector<std::string> too_large;
        for (const auto& e : run.recorder->exceptions) {
            if (e.native == PULIB::kArchiveEntryTooLarge) {
                // Strips the "failed file: " prefix to leave the entry name.
                too_large.push_back(PULIB::WideToUtf8(e.message).substr(std::string("failed file: ").size()));
            }
        }
        EXPECT_EQ(too_large, c.too_large) << Describe(*run.recorder);
        std::vector<RawEntry> expected = c.entries;
        if (c.gzip != nullptr) {
            // The gzip's single output is named z after the archive z.gz and holds all the zeros
            // unless it failed.
            expected.push_back({"z", zeros, 0, false});
        }
        for (const auto& e : expected) {
            // A failed entry leaves no file, and every other entry holds its full data; e.g.
            // honest holds all 4 MiB, as it declared.
            const bool failed = std::count(c.too_large.begin(), c.too_large.end(), e.name) != 0;
            ASSERT_EQ(tree.count(e.name), failed ? 0u : 1u) << e.name;
            if (!failed) {
                EXPECT_TRUE(tree.at(e.name) == "file:" + e.data) << e.name;
            }
        }
    }
}

// ---- Modes ----

// An archive made on Windows gives no execute bits (libarchive gives a zip entry of an MS-DOS host 0664):
// a program in it, an ELF image or a "#!" script, gets execute bits where it has read bits, less the
// umask, and runs; a data file stays as the archive gives it. Bits an archive made on Unix gives stand,
// less the umask as before; a program it gives no execute bit is made runnable too. Under a umask that
// lets group or world write (002, 000), a file that comes out runnable still keeps no group or world write
// bit, whatever the archive says (0666, 0777). On one thread and several.
TEST(C7zUtils, ProgramsComeOutRunnableWhereverTheArchiveWasMade) {
    // A real ELF image, so the runnable check can execute it.
    const std::string elf = ReadAll("/bin/true");
    ASSERT_EQ(elf.substr(0, 4),
              "\x7f"
              "ELF");
    const std::string script = "#!/bin/sh\nexit 0\n";
    const std::string data = "#not a script\n";
    // A made_by whose host byte is 0, and attributes that hold only the MS-DOS archive bit, so no
    // Unix mode is given.
    constexpr std::uint16_t kDos = 0x0014;
    constexpr std::uint32_t kDosArchiveBit = 0x20;
    const auto on_dos = [&](std::string name, const std::string& content) {
        return RawEntry{std::move(name), content, static_cast<std::uint32_t>(content.size()),
                        false,           kDos,    kDosArchiveBit};
    };
    const auto on_unix = [&](std::string name, const std::string& content, std::uint32_t mode) {
        return RawEntry{std::move(name), content, static_cast<std::uint32_t>(content.size()),
                        false,           0x0314,  (0100000u | mode) << 16};
    };
    // Each umask gives one column of the expected modes below.
    constexpr mode_t kMasks[] = {027, 002, 000};
    // Worked example: an MS-DOS entry comes in as 0664, and a program gets execute bits where it
    // has read bits, making 0775. Less umask 027 that is 0750. Under 002 the runnable file also
    // loses group write, giving 0755. unix/open.dat is not runnable and keeps 0666 under umask
    // 000.
    const struct {
        RawEntry entry;
        const char* mode[std::size(kMasks)];  // under each of kMasks
    } cases[] = {
        {on_dos("dos/game", elf), {"0750", "0755", "0755"}},
        {on_dos("dos/start.sh", script), {"0750", "0755", "0755"}},
        {on_dos("dos/data.txt", data), {"0640", "0664", "0664"}},
        {on_unix("unix/game", elf, 0755), {"0750", "0755", "0755"}},
        {on_unix("unix/data.txt", data, 0644), {"0640", "0644", "0644"}},
        {on_unix("unix/owner.sh", script, 0700), {"0700", "0700", "0700"}},
        {on_unix("unix/lost", elf, 0644), {"0750", "0755", "0755"}},
        {on_unix("unix/runnable.dat", data, 0755), {"0750", "0755", "0755"}},
        {on_unix("unix/open.sh", script, 0666), {"0750", "0755", "0755"}},
        {on_unix("unix/all", elf, 0777), {"0750", "0755", "0755"}},
        {on_unix("unix/all.dat", data, 0777), {"0750", "0755", "0755"}},
        {on_unix("unix/open.dat", data, 0666), {"0640", "0664", "0666"}},
    };
    std::vector<RawEntry> entries;
    for (const auto& c : cases) {
        entries.push_back(c.entry);
    }
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "p.zip", CraftZip(entries));
    for (std::size_t m = 0; m < std::size(kMasks); ++m) {
        // The mask holds for this loop body, so it is in force for both thread counts'
        // extractions.
        const testkit::ScopedUmask mask(kMasks[m]);
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(testing::Message()
                         << "umask " << std::oct << kMasks[m] << std::dec << ", threads " << threads);
            const fs::path dest = tmp.path() / ("m" + std::to_string(m) + "t" + std::to_string(threads));
            Extraction run;
            run.utils.SetThreads(threads);
            ASSERT_EQ(run.Extract(tmp.path() / "p.zip", dest), 0) << Describe(*run.recorder);
            for (const auto& c : cases) {
                SCOPED_TRACE(c.entry.name);
                EXPECT_EQ(testkit::ModeOf(dest / c.entry.name), c.mode[m]);
                // Only the programs are run; RunToExit must return 0 for the ELF image and for
                // each script.
                if (c.entry.data != data) {
                    EXPECT_EQ(testkit::RunToExit((dest / c.entry.name).string()), 0);
                }
            }
        }
    }
}

// The umask the modes are settled under is read once per extraction, on one thread and on several (whose
// threads take the run's), never per file: reading it opens and parses /proc/self/status.
TEST(C7zUtils, TheUmaskIsReadOncePerExtraction) {
    std::vector<Item> items;
    // 300 files in three folders, so reading the umask once per file would show as a count far
    // above 1.
    for (int i = 0; i < 300; ++i) {
        items.push_back(
            File("dir" + std::to_string(i / 100) + "/f" + std::to_string(i), "file " + std::to_string(i)));
    }
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "p.zip", BuildArchive("zip", items));
    testkit::WriteFile(tmp.path() / "p.tar", BuildArchive("tar", items));
    const struct {
        const char* archive;
        unsigned threads;
    } cases[] = {{"p.zip", 1}, {"p.zip", 3}, {"p.tar", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.archive << ", threads " << c.threads);
        const fs::path dest = tmp.path() / (std::string(c.archive) + std::to_string(c.threads));
        Extraction run;
        run.utils.SetThreads(c.threads);
        // The read counter before and after one Extract must differ by exactly 1, for the zip on
        // one and three threads and for the tar.
        const std::uint64_t before = PULIB::CurrentUmaskReadsForTesting();
        ASSERT_EQ(run.Extract(tmp.path() / c.archive, dest), 0) << Describe(*run.recorder);
        EXPECT_EQ(PULIB::CurrentUmaskReadsForTesting() - before, 1u);
        EXPECT_EQ(run.utils.FilesDone(), items.size());
    }
}

// ---- Building archives ----

TEST(C7zUtils, CompressBuildsArchivesThatExtractAgain) {
    const std::string big = Noise(500 * 1024, 6);
    const std::string zeros(300 * 1024, '\0');
    const struct {
        std::wstring name;
        std::uint64_t volume_size;
        std::wstring password;
        std::wstring extract_from;
        bool store = false;
    } cases[] = {
        {L"pack.zip", 0, L"", L"pack.zip"},       {L"pack.7z", 0, L"", L"pack.7z"},
        {L"pack.tar", 0, L"", L"pack.tar"},       {L"pack.zip", 200 * 1024, L"", L"pack.zip.001"},
        {L"pack.zip", 0, L"k3y", L"pack.zip"},    {L"pack.7z", 0, L"", L"pack.7z", true},
        {L"pack.zip", 0, L"", L"pack.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PULIB::WideToUtf8(c.extract_from + L" " + c.password) + (c.store ? " stored" : ""));
        testkit::TempDir tmp;
        testkit::WriteFile(tmp.path() / "src/game/big.bin", big);
        testkit::WriteFile(tmp.path() / "src/game/zeros.bin", zeros);
        testkit::WriteFile(tmp.path() / "src/game/cfg/a.ini", "[a]");
        const std::wstring archive = (tmp.path() / c.name).wstring();

        // An Extraction reused for compressing; its recorder observes Compress too.
        Extraction pack;
        pack.utils.SetObserver(pack.recorder);
        // The size check below tells stored and compressed archives apart.
        pack.utils.SetStoreOnly(c.store);
        ASSERT_EQ(pack.utils.Compress((tmp.path() / "src/game").wstring(), archive, true, c.volume_size,
                                      c.password),
                  0);
        // Three files announced and counted; the folders game and cfg are not counted.
        EXPECT_EQ(pack.recorder->files.size(), 3u);
        EXPECT_EQ(pack.utils.ItemCount(), 3u);
        // An existing archive is never replaced or appended to.
        EXPECT_EQ(pack.utils.Compress((tmp.path() / "src/game").wstring(), archive, true, c.volume_size,
                                      c.password),
                  PULIB::ArchiveResultFromWin32(80));
        // Skipped for volumes and for tar; the test sets no size bound for those.
        if (c.volume_size == 0 && c.name != L"pack.tar") {
            // Stored entries take their whole size; compressed ones shrink the zeros to almost nothing.
            const std::uintmax_t size = fs::file_size(fs::path(archive));
            if (c.store) {
                // Stored: at least the 800 KiB of content. Compressed: under 500 KiB + 150 KiB,
                // which fits because the zeros shrink to almost nothing while the noise barely
                // shrinks.
                EXPECT_GE(size, big.size() + zeros.size());
            } else {
                EXPECT_LT(size, big.size() + zeros.size() / 2);
            }
        }

        Extraction unpack;
        // inner = true only in the volume case, whose first volume is pack.zip.001.
        ASSERT_EQ(
            unpack.Extract(tmp.path() / c.extract_from, tmp.path() / "out", c.volume_size > 0, c.password),
            0);
        EXPECT_EQ(ReadAll(tmp.path() / "out/game/big.bin"), big);
        EXPECT_EQ(ReadAll(tmp.path() / "out/game/zeros.bin"), zeros);
        EXPECT_EQ(ReadAll(tmp.path() / "out/game/cfg/a.ini"), "[a]");
        if (c.volume_size > 0) {
            // The first volume is exactly volume_size. The content needs at least three volumes at
            // 200 KiB each.
            EXPECT_EQ(fs::file_size(tmp.path() / "pack.zip.001"), c.volume_size);
            EXPECT_TRUE(fs::exists(tmp.path() / "pack.zip.003"));
        }
    }
}

TEST(C7zUtils, CompressRefusals) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "src/a.txt", "a");
    const std::wstring src = (tmp.path() / "src").wstring();
    const std::wstring dir = tmp.path().wstring() + L"/";
    const struct {
        std::wstring src, dest;
        bool is_directory;
        std::wstring password;
        int code;
        std::wstring message;
    } cases[] = {
        {L"", dir + L"x.zip", true, L"", 11201, L"src_path or dest_name is empty."},
        {src, dir + L"x", true, L"", 11202, L"dest_name format is illegal."},
        {src, dir + L"x.rar", true, L"", 11202, L"dest_name suffix is illegal."},
        {src, dir + L"x.7z", true, L"pw", PULIB::kArchiveNotImplemented,
         L"only zip archives can be encrypted"},
        {src, dir + L"x.gz", true, L"", PULIB::kArchiveNotImplemented, L"a gzip archive holds a single file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PULIB::WideToUtf8(c.dest));
        Extraction run;
        run.utils.SetObserver(run.recorder);
        // is_directory is true throughout; a password is given only in the 7z case.
        EXPECT_EQ(run.utils.Compress(c.src, c.dest, c.is_directory, 0, c.password), c.code);
        ASSERT_EQ(run.recorder->exceptions.size(), 1u);
        EXPECT_EQ(run.recorder->exceptions[0].message, c.message);
        // No refusal leaves an archive file behind.
        EXPECT_FALSE(fs::exists(c.dest));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // "src" only
}

}  // namespace
