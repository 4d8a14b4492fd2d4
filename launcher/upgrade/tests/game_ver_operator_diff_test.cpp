// The file-list difference of CGameVerOperator: list comparison, download planning and MD5 checks, against
// ver.dat files in a temp folder, the fake upgrade stores and the fake endpoints.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pulib/file_mode.h"
#include "pulib/md5.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_stores.h"

namespace {

namespace fs = std::filesystem;
using um::CGameVerOperator;
using um::FileOperation;
using Records = std::vector<GameFileInfo>;

// Builds expected hashes from the same bytes the tests write to disk, so a record matches its file
// exactly.
std::string Md5(const std::string& bytes) {
    return PULIB::Md5Hex(bytes);
}

class GameVerOperatorDiffTest : public ::testing::Test {
protected:
    // The game folder is temp/games/game and is created before the stores report it. Both fakes
    // are installed globally for the operator to find.
    GameVerOperatorDiffTest() {
        um::SetUpgradeStores(stores_);
        um::SetUpgradeEndpoints(endpoints_);
        fs::create_directories(temp_.Sub("games/game"));
        stores_->Edit([&](um::FakeStoreValues& values) { values.game_path = Wide("games/game"); });
    }
    // Clearing both globals keeps one test's fakes from reaching the next.
    ~GameVerOperatorDiffTest() override {
        um::SetUpgradeEndpoints(nullptr);
        um::SetUpgradeStores(nullptr);
    }

    // Every path the tests hand to the operator is absolute under the temp folder.
    std::wstring Wide(const std::string& relative) const { return fs::path(temp_.Sub(relative)).wstring(); }

    // A plain ver.dat; the list is written as given, unsafe paths included.
    std::wstring WriteList(const std::string& relative, const Records& records) const {
        nlohmann::json list = {{"version", "1.0"}, {"ver_code", "1"}, {"data", nlohmann::json::array()}};
        // The fields go one-to-one into each record object, so a test can write any path, md5 or
        // status.
        for (const GameFileInfo& record : records) {
            list["data"].push_back({{"path", record.path},
                                    {"md5", record.md5},
                                    {"diff_md5", record.diff_md5},
                                    {"size", record.size},
                                    {"status", record.status}});
        }
        testkit::WriteFile(temp_.Sub(relative), list.dump());
        return Wide(relative);
    }

    testkit::TempDir temp_;
    // Members initialise in declaration order, and this member, stores_ and Wide all use temp_.
    // temp_ must therefore stay declared first.
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", temp_.Sub("app")};
    std::shared_ptr<um::FakeUpgradeStores> stores_ = std::make_shared<um::FakeUpgradeStores>(Wide("app"));
    std::shared_ptr<um::FakeUpgradeEndpoints> endpoints_ = std::make_shared<um::FakeUpgradeEndpoints>();
    // One operator serves every case of a loop, and each successful CalcDifference replaces the
    // plan left by the previous case.
    CGameVerOperator op_;
};

// Flattening to (op, path) pairs lets EXPECT_EQ compare and print whole plans.
std::vector<std::pair<std::string, std::string>> OpsOf(const std::vector<FileOperation>& operations) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const FileOperation& operation : operations)
        out.emplace_back(operation.op, operation.path);
    return out;
}

std::vector<std::string> PathsOf(const Records& records) {
    std::vector<std::string> out;
    for (const GameFileInfo& record : records)
        out.push_back(record.path);
    return out;
}

TEST_F(GameVerOperatorDiffTest, CalcDifferencePlansAddReplaceAndRemove) {
    const GameFileInfo a{"data\\a.pak", "aa000000000000000000000000000000", "", 100, false};
    const GameFileInfo b{"data\\b.pak", "bb000000000000000000000000000000", "", 200, false};
    const GameFileInfo b2{"data\\b.pak", "b2000000000000000000000000000000", "", 250, false};
    const GameFileInfo c{"c.bin", "cc000000000000000000000000000000", "", 300, false};
    const GameFileInfo c_moved{"moved\\c.bin", "cc000000000000000000000000000000", "", 300, false};
    using Ops = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        std::optional<Records> old_list;  // nullopt: no old ver.dat
        Records new_list;
        std::int64_t full_size;
        bool by_direct;
        Ops ops;
        std::vector<std::string> diff;
        float fraction;  // expected; by_direct leaves the caller's -7
    };
    // The fraction is the downloaded size as a percent of full_size. For example, moved c.bin at
    // 300 plus changed b.pak at 250, over 1000, gives 55, and a full_size of zero or below gives
    // 100. Operations come as replaces, then removes, then adds, each group in path order.
    // by_direct adds the whole new list by md5 ("0f" before "aa" before "b2") and still removes
    // c.bin. In the fourth case the added file precedes the replaced one in the diff list.
    const Case cases[] = {
        {"identical lists", Records{a, b}, {b, a}, 1000, false, {}, {}, 0.0f},
        {"a changed md5 is a replace",
         Records{a, b},
         {a, b2},
         1000,
         false,
         {{"replace", b.path}},
         {b.path},
         25.0f},
        {"a moved file is an add and a remove",
         Records{a, c},
         {a, c_moved},
         1000,
         false,
         {{"remove", c.path}, {"add", c_moved.path}},
         {c_moved.path},
         30.0f},
        {"replace, then remove, then add, each in path order",
         Records{c, b, a},
         {c_moved, b2},
         1000,
         false,
         {{"replace", b.path}, {"remove", c.path}, {"remove", a.path}, {"add", c_moved.path}},
         {c_moved.path, b.path},
         55.0f},
        {"no old list: every file is added",
         std::nullopt,
         {b, a},
         600,
         false,
         {{"add", a.path}, {"add", b.path}},
         {a.path, b.path},
         50.0f},
        {"full size 0 gives 100", Records{a}, {a, b}, 0, false, {{"add", b.path}}, {b.path}, 100.0f},
        {"full size below 0 gives 100", Records{a}, {a, b}, -5, false, {{"add", b.path}}, {b.path}, 100.0f},
        {"by_direct adds the whole new list in md5 order and leaves the fraction",
         Records{c, b},
         {b2, a, GameFileInfo{"x.bin", "0f000000000000000000000000000000", "", 1, false}},
         1000,
         true,
         {{"add", "x.bin"}, {"add", a.path}, {"add", b.path}, {"remove", c.path}},
         {"x.bin", a.path, b.path},
         -7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A missing old list is given as a path that never exists, and GetGameVerDatPath still
        // reports it as given.
        const std::wstring old_path = c.old_list ? WriteList("old.dat", *c.old_list) : Wide("missing.dat");
        const std::wstring new_path = WriteList("new.dat", c.new_list);
        // The value -7 marks the fraction as untouched, which is what the by_direct case expects.
        float fraction = -7.0f;
        ASSERT_TRUE(op_.CalcDifference(old_path, new_path, c.full_size, &fraction, c.by_direct));
        EXPECT_EQ(OpsOf(op_.GetOperations()), c.ops);
        EXPECT_EQ(PathsOf(op_.GetDiffFiles()), c.diff);
        EXPECT_FLOAT_EQ(fraction, c.fraction);
        EXPECT_EQ(op_.GetGameVerDatPath(), old_path);
        EXPECT_EQ(op_.GetNewVerDatPath(), new_path);
        // Every plan in this table has a parallel count of 1.
        EXPECT_EQ(op_.GetParallelCount(), 1);
        // old.dat is removed so that no old list outlives its case.
        fs::remove(temp_.Sub("old.dat"));
    }
}

TEST(GameVerOperatorSetTest, SetOperationsSortBothListsAndKeepTheFirstListsRecords) {
    const GameFileInfo a{"b.pak", "11", "first", 1, false};
    const GameFileInfo b{"a.pak", "22", "", 2, false};
    const GameFileInfo c{"c.pak", "11", "", 3, false};
    Records first{c, b, a};
    Records second{{"b.pak", "11", "second", 9, true}, {"c.pak", "99", "", 0, false}};
    // Each call sorts first in place: by md5 then path for the md5 pair, by path alone for the
    // path pair. Results are records from first. Matches are one for one. second holds a single
    // md5 "11", so only a, earlier by path, intersects, and c, the other "11", stays in the
    // difference. The path intersection keeps a with diff_md5 "first", not second's record.
    EXPECT_EQ(CGameVerOperator::IntersectByMd5(first, second), (Records{a}));
    EXPECT_EQ(first, (Records{a, c, b}));  // md5 order, then path
    EXPECT_EQ(CGameVerOperator::DifferentByMd5(first, second), (Records{c, b}));
    EXPECT_EQ(CGameVerOperator::IntersectByPath(first, second), (Records{a, c}));
    EXPECT_EQ(first, (Records{b, a, c}));  // path order
    EXPECT_EQ(CGameVerOperator::DifferentByPath(first, second), (Records{b}));
}

TEST_F(GameVerOperatorDiffTest, CalcDifferenceRefusesUnsafeListsAndKeepsThePlan) {
    const std::wstring old_path =
        WriteList("old.dat", {{"a.pak", "aa000000000000000000000000000000", "", 1, false}});
    ASSERT_TRUE(op_.CalcDifference(
        old_path, WriteList("good.dat", {{"b.pak", "bb000000000000000000000000000000", "", 1, false}}), 10,
        nullptr, false));
    const auto planned = op_.GetOperations();
    // Each path either climbs above the game folder with parent steps, even past a folder it first
    // enters, or is rooted by a leading slash, a leading backslash or a drive letter.
    for (const char* path : {"..\\x.pak", "data\\..\\..\\x.pak", "/etc/passwd", "\\abs.pak", "C:\\x.pak"}) {
        SCOPED_TRACE(path);
        float fraction = -7.0f;
        EXPECT_FALSE(op_.CalcDifference(
            old_path, WriteList("bad.dat", {{path, "bb000000000000000000000000000000", "", 1, false}}), 10,
            &fraction, false));
        // A refused list leaves the fraction, the plan and the new list path as the good.dat call
        // left them.
        EXPECT_FLOAT_EQ(fraction, -7.0f);
        EXPECT_EQ(op_.GetOperations(), planned);
        EXPECT_EQ(op_.GetNewVerDatPath(), Wide("good.dat"));
    }
    // A new list that does not exist is refused the same way.
    EXPECT_FALSE(op_.CalcDifference(old_path, Wide("missing.dat"), 10, nullptr, false));
    EXPECT_EQ(op_.GetOperations(), planned);
}

TEST_F(GameVerOperatorDiffTest, DirectListUsesVolumesOnlyWhenParallelDownloadCanRun) {
    UpgradePackInfo pack;
    pack.download_url = "https://cdn.example/packs/130/gamepack.zip?sign=1";
    pack.pack_md5 = "ffff";
    pack.pack_size = 60;
    pack.volumes = {
        {"gamepack.zip.001", "v1", 10}, {"gamepack.zip.002", "v2", 20}, {"gamepack.zip.003", "v3", 30}};
    // Without volumes, the diff list holds the pack itself. It is named by the URL's last segment
    // without its query and carries pack_md5 and pack_size.
    const Records whole{{"gamepack.zip", "ffff", "", 60, false}};
    const Records volumes{{"gamepack.zip.001", "v1", "", 10, false},
                          {"gamepack.zip.002", "v2", "", 20, false},
                          {"gamepack.zip.003", "v3", "", 30, false}};
    struct Case {
        const char* what;
        bool parallel;
        std::vector<std::string> domains;
        std::string bad_volume_url;  // replaces the second volume's url when set
        bool pcdn_debug;
        Records diff;
        int parallel_count;
    };
    // In this table, volumes are used only when the switch is on, there is more than one domain,
    // P2P is not forced and every volume is a bare file name. Here 3 volumes over 2 domains give a
    // parallel count of 2.
    const Case cases[] = {
        {"switch on, 3 volumes, 2 domains",
         true,
         {"http://127.0.0.1:1", "http://127.0.0.1:2"},
         "",
         false,
         volumes,
         2},
        {"switch off", false, {"http://127.0.0.1:1", "http://127.0.0.1:2"}, "", false, whole, 1},
        {"one domain", true, {"http://127.0.0.1:1"}, "", false, whole, 1},
        {"P2P forced", true, {"http://127.0.0.1:1", "http://127.0.0.1:2"}, "", true, whole, 1},
        {"a volume with a folder",
         true,
         {"http://127.0.0.1:1", "http://127.0.0.1:2"},
         "../x.001",
         false,
         whole,
         1},
        {"a volume as a URL",
         true,
         {"http://127.0.0.1:1", "http://127.0.0.1:2"},
         "https://h/x.001",
         false,
         whole,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        endpoints_->Edit([&](um::FakeEndpointValues& values) {
            values.parallel = c.parallel;
            values.domains = c.domains;
            values.pcdn_debug = c.pcdn_debug;
            // pcdn_ready is set in every case, so pcdn_debug alone decides IsUsePcdn.
            values.pcdn_ready = true;
        });
        UpgradePackInfo entry = pack;
        if (!c.bad_volume_url.empty())
            entry.volumes[1].url = c.bad_volume_url;
        timber::ScopedMemoryTree logs;
        op_.AssignDiffFileListByDirect(entry);
        EXPECT_EQ(op_.GetDiffFiles(), c.diff);
        EXPECT_EQ(op_.GetParallelCount(), c.parallel_count);
        EXPECT_EQ(op_.IsUsePcdn(), c.pcdn_debug);
        // The log line states the count used, which is 1 whenever the whole pack is downloaded.
        EXPECT_TRUE(logs->contains("[direct]game volume info count = " + std::to_string(c.parallel_count)));
    }
    // P2P is asked for only when wanted.
    EXPECT_EQ(endpoints_->Values().pcdn_init_calls, 1);
}

TEST_F(GameVerOperatorDiffTest, DownloadItemsSpreadOverDomainsAndCountFetchedRecords) {
    UpgradePackInfo pack;
    pack.download_url = "https://cdn.example/packs/gamepack.zip";
    pack.volumes = {{"v.001", "m0", 10}, {"v.002", "m1", 20}, {"v.003", "m2", 40}, {"v.004", "m3", 80}};
    // Only the switch is set here. The two domains come from the fake's defaults, as the URLs
    // below show.
    endpoints_->Edit([](um::FakeEndpointValues& values) { values.parallel = true; });
    op_.AssignDiffFileListByDirect(pack);
    ASSERT_EQ(op_.GetParallelCount(), 2);
    // Status matching goes by md5. This record's path is not a listed file, yet m1 marks v.002 as
    // fetched.
    op_.SetDiffFileStatus({"07e70000000000000000000000000000", "m1", "", 0, false}, true);

    std::int64_t fetched = -1;
    // fetched sums the sizes of records already marked, 20 for v.002, and those records get no
    // download item.
    const auto items =
        op_.AssignDownloadItemList("https://cdn.example/packs/", temp_.Sub("dl") + "/", fetched);
    EXPECT_EQ(fetched, 20);
    ASSERT_EQ(items.size(), 3u);
    const auto values = endpoints_->Values();
    // Indexes by position in the diff list: 0, (1 fetched), 0, 1.
    EXPECT_EQ(values.select_indexes, (std::vector<std::uint32_t>{0, 0, 1}));
    // The host comes from the selected domain, and the path from the base URL's path plus the file
    // name. Index 0 picks the first domain and index 1 the second, so list positions 2 and 3 land
    // on the first and second domains.
    EXPECT_EQ(items[0].url, "http://127.0.0.1:1/packs/v.001");
    EXPECT_EQ(items[1].url, "http://127.0.0.1:1/packs/v.003");
    EXPECT_EQ(items[2].url, "http://127.0.0.1:2/packs/v.004");
    EXPECT_EQ(items[2].path, temp_.Sub("dl/v.004"));
    EXPECT_EQ(items[2].md5, "m3");
    EXPECT_EQ(items[2].size, 80);
    EXPECT_EQ(items[2].domains, values.domains);
    // The fake counts each domain's use: the first serves two items and the second serves one.
    EXPECT_EQ(values.use_counts.at("http://127.0.0.1:1"), 2);
    EXPECT_EQ(values.use_counts.at("http://127.0.0.1:2"), 1);
}

TEST_F(GameVerOperatorDiffTest, DownloadItemsEncodePathsAndJoinThemOnce) {
    const std::wstring list =
        WriteList("new.dat", {{"data\\a b+%.pak", "aa000000000000000000000000000000", "", 5, false},
                              {"\xE5\x9C\xB0\\c.pak", "cc000000000000000000000000000000", "", 6, false}});
    // There is no old list, so both files are adds.
    ASSERT_TRUE(op_.CalcDifference(Wide("none.dat"), list, 100, nullptr, false));
    // A folder with no separator, with "/" and with "\\" all give a single separator before each
    // file.
    for (const std::string& folder : {temp_.Sub("dl"), temp_.Sub("dl") + "/", temp_.Sub("dl") + "\\"}) {
        SCOPED_TRACE(folder);
        std::int64_t fetched = -1;
        const auto items = op_.AssignDownloadItemList("https://cdn.example/files/", folder, fetched);
        // Nothing is marked fetched, so the count is 0.
        EXPECT_EQ(fetched, 0);
        ASSERT_EQ(items.size(), 2u);
        // Backslashes become slashes, and space, plus and percent are encoded as %20, %2B and %25.
        // The non-ASCII folder bytes are percent-encoded one by one in the URL but kept raw in the
        // local path.
        EXPECT_EQ(items[0].url, "http://127.0.0.1:1/files/data/a%20b%2B%25.pak");
        EXPECT_EQ(items[0].path, temp_.Sub("dl/data/a b+%.pak"));
        EXPECT_EQ(items[1].url, "http://127.0.0.1:1/files/%E5%9C%B0/c.pak");
        EXPECT_EQ(items[1].path, temp_.Sub("dl/\xE5\x9C\xB0/c.pak"));
    }
    // With P2P the URL is rewritten and the item carries no domains.
    endpoints_->Edit([](um::FakeEndpointValues& values) {
        values.pcdn_debug = true;
        values.pcdn_ready = true;
    });
    op_.AssignDiffFileListByPatch({120, "https://cdn.example/p/120.patch?x=1", "pp", 9}, false);
    std::int64_t fetched = -1;
    const auto items = op_.AssignDownloadItemList("https://cdn.example/p/", temp_.Sub("dl"), fetched);
    ASSERT_EQ(items.size(), 1u);
    // A patch plan downloads one item. With P2P the URL loses its query "?x=1" and gains
    // "&pcdn=1", as the expected URL shows.
    EXPECT_EQ(items[0].url, "http://127.0.0.1:1/p/120.patch&pcdn=1");
    EXPECT_TRUE(items[0].domains.empty());
    // A patch plan has a parallel count of 1.
    EXPECT_EQ(op_.GetParallelCount(), 1);
}

TEST_F(GameVerOperatorDiffTest, DiffStatusMarksEveryRecordSharingTheMd5) {
    const std::wstring list =
        WriteList("new.dat", {{"a.pak", "5a3e0000000000000000000000000000", "", 1, false},
                              {"copy\\a.pak", "5a3e0000000000000000000000000000", "", 1, false},
                              {"b.pak", "07e70000000000000000000000000000", "", 1, false}});
    ASSERT_TRUE(op_.CalcDifference(Wide("none.dat"), list, 100, nullptr, false));
    // Marking by md5 sets the status of both records with that hash, whatever path the passed
    // record carries.
    op_.SetDiffFileStatus({"elsewhere.pak", "5a3e0000000000000000000000000000", "", 0, false}, true);
    for (const GameFileInfo& record : op_.GetDiffFiles())
        EXPECT_EQ(record.status, record.md5 == "5a3e0000000000000000000000000000") << record.path;
    // IsExistDiffFile stays true while any listed record is unmarked, here b.pak.
    EXPECT_TRUE(op_.IsExistDiffFile());
    op_.SetDiffFileStatus({"b.pak", "07e70000000000000000000000000000", "", 0, false}, true);
    EXPECT_FALSE(op_.IsExistDiffFile());

    op_.Reset();
    EXPECT_TRUE(op_.GetDiffFiles().empty());
    EXPECT_TRUE(op_.GetOperations().empty());
    EXPECT_TRUE(op_.GetNewVerDatPath().empty());
}

TEST_F(GameVerOperatorDiffTest, CheckMd5IgnoresCaseAndLogsFailures) {
    testkit::WriteFile(temp_.Sub("f.bin"), "content");
    const std::string md5 = Md5("content");
    std::string upper = md5;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The string overload takes a narrow path, and the hex case of the expected hash does not
    // matter.
    EXPECT_TRUE(op_.CheckMd5(temp_.Sub("f.bin"), md5));
    EXPECT_TRUE(op_.CheckMd5(temp_.Sub("f.bin"), upper));
    EXPECT_TRUE(op_.CheckMd5(Wide("f.bin"), upper, true));

    timber::ScopedMemoryTree logs;
    // The md5 of a different text is a well-formed hash that cannot match, and the log names the
    // file's real one.
    EXPECT_FALSE(op_.CheckMd5(temp_.Sub("f.bin"), Md5("07e70000000000000000000000000000")));
    EXPECT_TRUE(logs->contains("check md5 failed. real_md5 = " + md5));
    EXPECT_FALSE(op_.CheckMd5(temp_.Sub("gone.bin"), md5));
    EXPECT_TRUE(logs->contains("path is not exist.path = " + temp_.Sub("gone.bin")));
    const auto lines = logs->records().size();
    // With the flag false, the wide-path overload writes no log record on failure, as the count
    // check below shows.
    EXPECT_FALSE(op_.CheckMd5(Wide("gone.bin"), md5, false));
    // An expected hash with an extra digit also fails.
    EXPECT_FALSE(op_.CheckMd5(Wide("f.bin"), md5 + "0", false));
    EXPECT_EQ(logs->records().size(), lines);
}

TEST_F(GameVerOperatorDiffTest, RepairListsTheFilesThatFailTheirMd5) {
    testkit::WriteFile(temp_.Sub("games/game/good.pak"), "good");
    testkit::WriteFile(temp_.Sub("games/game/data/bad.pak"), "corrupt");
    const std::wstring list =
        WriteList("games/game/ver.dat", {{"good.pak", Md5("good"), "", 4, false},
                                         {"data\\bad.pak", Md5("bad"), "", 3, false},
                                         {"data\\gone.pak", Md5("gone"), "", 4, false}});
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // Each listed file under the game folder is hashed. A match plans nothing, a mismatch plans a
    // replace and an absent file plans an add. The callback receives (total, done) once per file.
    ASSERT_TRUE(op_.AssignOperationList(
        list, [&](std::int64_t total, std::int64_t done) { progress.emplace_back(total, done); }));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 1}, {3, 2}, {3, 3}}));
    EXPECT_EQ(OpsOf(op_.GetOperations()), (std::vector<std::pair<std::string, std::string>>{
                                              {"replace", "data\\bad.pak"}, {"add", "data\\gone.pak"}}));
    EXPECT_EQ(PathsOf(op_.GetDiffFiles()), (std::vector<std::string>{"data\\bad.pak", "data\\gone.pak"}));

    // A game folder whose link leads out: the list is refused and the plan stays.
    fs::create_directories(temp_.Sub("outside"));
    testkit::WriteFile(temp_.Sub("outside/x.pak"), "x");
    // The link sits inside the game folder but points to a sibling folder, so link\x.pak resolves
    // outside the game folder.
    fs::create_directory_symlink(temp_.Sub("outside"), temp_.Sub("games/game/link"));
    const std::wstring linked = WriteList("linked.dat", {{"link\\x.pak", Md5("y"), "", 1, false}});
    EXPECT_FALSE(op_.AssignOperationList(linked, nullptr));
    EXPECT_EQ(op_.GetOperations().size(), 2u);
    // A missing list is refused without changing the plan either.
    EXPECT_FALSE(op_.AssignOperationList(Wide("missing.dat"), nullptr));
    EXPECT_EQ(op_.GetOperations().size(), 2u);
}

// An intact program that lost its execute bits (an earlier launcher wrote it as a plain file) needs no
// download, but it cannot start: the check makes it runnable, and never leaves the program writable by
// group or world (a script left 0666). Other intact files keep their modes, and so does a program its owner
// can already run. Under umask 022 and under 077.
TEST_F(GameVerOperatorDiffTest, RepairCheckMakesAnIntactProgramRunnableAgain) {
    const std::string script = "#!/bin/sh\nexit 42\n";
    const std::string elf = testkit::ReadFile("/bin/false");
    struct Case {
        const char* path;
        const std::string& content;
        mode_t before;
        const char* after_022;
        const char* after_077;
        int exit_code;  // what the file exits with when started; -1: not started
    };
    const std::string data = "level data";
    // Traced: 0644 becomes 0755 under umask 022 but 0744 under 077, so added group and world
    // execute bits follow the umask while existing read bits stay. 0666 loses group and world
    // write, 0600 gains only owner execute, and 0744, already runnable by its owner, keeps its
    // mode.
    const std::vector<Case> cases = {
        {"bin/starfall", elf, 0644, "0755", "0744", 1},
        {"bin/run.sh", script, 0600, "0700", "0700", 42},
        {"bin/owner.sh", script, 0744, "0744", "0744", -1},
        {"data/level.pak", data, 0644, "0644", "0644", -1},
        {"bin/open.sh", script, 0666, "0755", "0744", 42},
        {"bin/group", elf, 0664, "0755", "0744", 1},
    };
    for (const mode_t umask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(umask);
        const testkit::ScopedUmask mask(umask);
        Records records;
        for (const Case& c : cases) {
            const std::string path = temp_.Sub("games/game/" + std::string(c.path));
            testkit::WriteFile(path, c.content);
            // An explicit chmod fixes the starting mode whatever umask is in force.
            ASSERT_EQ(chmod(path.c_str(), c.before), 0);
            // The record carries the file's real hash, so every file is intact and no operation is
            // planned.
            records.push_back({c.path, PULIB::FileMd5Hex(fs::path(path).wstring()), "",
                               static_cast<std::int64_t>(c.content.size()), false});
        }
        ASSERT_TRUE(op_.AssignOperationList(WriteList("games/game/ver.dat", records), nullptr));
        EXPECT_TRUE(op_.GetOperations().empty());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            const std::string path = temp_.Sub("games/game/" + std::string(c.path));
            EXPECT_EQ(testkit::ModeOf(path), umask == 022 ? c.after_022 : c.after_077);
            if (c.exit_code >= 0) {
                // Running the file proves the execute bit works: /bin/false exits 1 and the
                // scripts exit 42.
                EXPECT_EQ(testkit::RunToExit(path), c.exit_code);
            }
        }
    }
}

// The check reads the umask once (reading it opens /proc), before its threads start, not once per program
// it makes runnable again.
TEST_F(GameVerOperatorDiffTest, RepairCheckReadsTheUmaskOnce) {
    const testkit::ScopedUmask mask(022);
    const std::string script = "#!/bin/sh\nexit 0\n";
    Records records;
    for (int i = 0; i < 40; ++i) {
        const std::string path = temp_.Sub("games/game/bin/run" + std::to_string(i) + ".sh");
        testkit::WriteFile(path, script);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        // The list names the files with backslashes while the disk paths use "/", and both point
        // to the same files.
        records.push_back({"bin\\run" + std::to_string(i) + ".sh", Md5(script), "",
                           static_cast<std::int64_t>(script.size()), false});
    }
    const std::uint64_t before = PULIB::CurrentUmaskReadsForTesting();
    ASSERT_TRUE(op_.AssignOperationList(WriteList("games/game/ver.dat", records), nullptr));
    // Forty programs each need the execute bit, yet the umask counter moves by exactly one.
    EXPECT_EQ(PULIB::CurrentUmaskReadsForTesting() - before, 1u);
    EXPECT_TRUE(op_.GetOperations().empty());
    EXPECT_EQ(testkit::ModeOf(temp_.Sub("games/game/bin/run0.sh")), "0755");
    EXPECT_EQ(testkit::ModeOf(temp_.Sub("games/game/bin/run39.sh")), "0755");
}

// Files hashed in parallel: the plan keeps the list's order and the progress counts up one by one.
TEST_F(GameVerOperatorDiffTest, RepairListKeepsListOrderWhenHashingInParallel) {
    std::vector<GameFileInfo> records;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 300; ++i) {
        // Names run from f1000 down to f701, so the list is in reverse path order.
        const std::string name = "f" + std::to_string(1000 - i) + ".bin";  // not in path order
        // Sizes vary with i*37 % 5000, so files take different times to hash, and the trailing
        // name keeps every content distinct.
        const std::string bytes = std::string(static_cast<std::size_t>(i * 37 % 5000), 'x') + name;
        // Every seventh record starting at i=3 is never written and becomes an add. Every seventh
        // starting at i=5 holds "damaged" and becomes a replace. The rest match their hashes.
        if (i % 7 == 3) {
            expected.emplace_back("add", name);
        } else {
            testkit::WriteFile(temp_.Sub("games/game/" + name), i % 7 == 5 ? "damaged" : bytes);
            if (i % 7 == 5)
                expected.emplace_back("replace", name);
        }
        records.push_back({name, Md5(bytes), "", static_cast<std::int64_t>(bytes.size()), false});
    }
    const std::wstring list = WriteList("games/game/ver.dat", records);
    std::vector<std::int64_t> done;
    ASSERT_TRUE(op_.AssignOperationList(list, [&](std::int64_t total, std::int64_t d) {
        EXPECT_EQ(total, 300);
        done.push_back(d);
    }));
    // done must read 1, 2, up to 300 in call order, even though the hashing runs in parallel.
    ASSERT_EQ(done.size(), 300u);
    for (std::size_t i = 0; i < done.size(); ++i)
        EXPECT_EQ(done[i], static_cast<std::int64_t>(i + 1));
    // expected was built in list order, so the plan must follow the list rather than path order or
    // the order in which hashing finished.
    EXPECT_EQ(OpsOf(op_.GetOperations()), expected);
}

}  // namespace
