/*
 * Tests the settings store through FreshSettings in a temporary program folder. Setters change
 * values in memory and hand a save to a writer; WaitSaved waits for saves handed over so far, and
 * Init reads save/setting.dat back. The cases cover the compact sorted file, defaults for missing
 * or mistyped keys, which setters write only on change, and damaged or non-regular files moved
 * aside as setting.dat.bad. They also cover failed writes that keep memory intact, the background
 * frame check, concurrent use, and setters that return while the disk write is held.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "pulib/atomic_file.h"
#include "settings_fixture.h"
#include "testkit/gate.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"

namespace store_test {
namespace {

// The file of a store that holds only initial values: sixteen keys, sorted, with no spaces, and
// game_ver_code_ at -1.
const char kInitialText[] =
    R"({"ann_display_type_":0,"ann_image_size_":0,"ann_info_md5_":"","auto_start_":0,"bg_img_lang_map_":{},)"
    R"("cur_language_":"","download_spped_value_":0,"game_path_":"","game_ver_code_":-1,"game_version_":"",)"
    R"("is_migrated_zqv_":false,"navigationlink_node_map_":{},"setting_close_":0,"toolbar_node_map_":{},)"
    R"("user_crash_guid_":"","zqv_channel_name_":""})";

class SettingMgrTest : public ProgramDirTest {
protected:
    // Migration sources of this test's program folder, so no process-wide reader is built.
    void UseFreshSources() {
        ini_ = std::make_unique<FreshIni>();
        config_ = std::make_unique<FreshConfig>();
        settings_.SetMigrationSources(ini_.get(), config_.get());
    }
    // The file and its inode once every save handed over so far is written (no setter waits for it).
    std::string StoredText() {
        // Tests tell whether a save rewrote the file by its inode, since each completed write
        // leaves a new one.
        settings_.WaitSaved();
        return ProgramDirTest::StoredText();
    }
    ino_t Inode(const std::filesystem::path& path) {
        settings_.WaitSaved();
        return ProgramDirTest::Inode(path);
    }

    FreshSettings settings_;
    std::unique_ptr<FreshIni> ini_;
    std::unique_ptr<FreshConfig> config_;
};

TEST_F(SettingMgrTest, FirstStartWritesInitialValuesWithoutAskingTheHost) {
    auto host = std::make_shared<FakeHost>("en");
    ScopedHost scoped(host);
    UseFreshSources();  // no save folder yet: nothing to read, nothing created

    EXPECT_TRUE(settings_.Init());
    EXPECT_EQ(StoredText(), kInitialText);
    // A first start asks the host for nothing, so cur_language_ is written empty.
    EXPECT_EQ(host->language_asked, 0);
    EXPECT_TRUE(host->handed_off.empty());
    EXPECT_EQ(settings_.GetValues(), SettingValues{});
}

TEST_F(SettingMgrTest, FileIsCompactSortedRawUtf8) {
    settings_.SaveGameInfo(std::string("/spiele/\xC3\xBC"), "1.2", 7);
    settings_.SaveToolbarNode("de", ImageNodeInfo{"http://u", "m", "/p", "/i"});
    CachedResInfo bg;
    bg.version_ = "v";
    bg.display_mode_ = 1;
    bg.frames_ = 24;
    bg.frames_count_ = 3;
    settings_.SaveBgImgInfo("de", bg);

    // A bg_img_lang_map_ entry holds six fields and a toolbar entry four, each sorted by name;
    // unset strings are written empty.
    const std::string expected =
        R"({"ann_display_type_":0,"ann_image_size_":0,"ann_info_md5_":"","auto_start_":0,)"
        R"("bg_img_lang_map_":{"de":{"display_mode_":1,"frames_":24,"frames_count_":3,"md5_":"","path_":"",)"
        R"("version_":"v"}},"cur_language_":"","download_spped_value_":0,"game_path_":"/spiele/)"
        "\xC3\xBC"
        R"(","game_ver_code_":7,"game_version_":"1.2","is_migrated_zqv_":false,"navigationlink_node_map_":{},)"
        R"("setting_close_":0,"toolbar_node_map_":{"de":{"image_dir":"/i","md5":"m","path":"/p",)"
        R"("url":"http://u"}},"user_crash_guid_":"","zqv_channel_name_":""})";
    EXPECT_EQ(StoredText(), expected);

    // A second store reads back exactly what the first holds.
    FreshSettings reread;
    // A second store reading the same file must reach equal values, so the format round-trips.
    EXPECT_TRUE(reread.Init());
    EXPECT_EQ(reread.GetValues(), settings_.GetValues());
}

TEST_F(SettingMgrTest, ReadingKeepsInitialValuesForMissingNullAndMistypedKeys) {
    struct Case {
        const char* name;
        const char* text;
        SettingValues expected;
    };
    SettingValues missing_and_null;
    missing_and_null.setting_close_ = 2;
    SettingValues mistyped;  // keys before setting_close_ taken, it and the later ones not
    mistyped.game_path_ = "/g";
    mistyped.game_ver_code_ = 7;
    // In the first case, null game_path_ and toolbar_node_map_ read like absent keys.
    const Case cases[] = {
        {"missing and null", R"({"setting_close_":2,"game_path_":null,"toolbar_node_map_":null})",
         missing_and_null},
        {"setting_close_ as text",
         R"({"game_path_":"/g","game_ver_code_":7,"setting_close_":"1","auto_start_":1,"cur_language_":"de"})",
         mistyped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteScrambled(SettingFile(), c.text);
        FreshSettings settings;
        EXPECT_TRUE(settings.Init());
        EXPECT_EQ(settings.GetValues(), c.expected);
        // The next save writes all sixteen keys.
        settings.Save();
        ASSERT_TRUE(settings.WaitSaved());
        EXPECT_EQ(nlohmann::json::parse(StoredText()).size(), 16u);
    }
}

TEST_F(SettingMgrTest, ComparingSettersSaveOnlyOnChangeAlwaysSettersEveryTime) {
    // A first save gives a file whose inode the later setters can be compared against.
    settings_.Save();
    ino_t before = Inode(SettingFile());
    settings_.SaveSettingClose(1);
    const ino_t after_first = Inode(SettingFile());
    EXPECT_NE(after_first, before);
    settings_.SaveSettingClose(1);
    // Setting close to the value it already holds writes nothing, while SaveGameInfo writes again
    // with the same values.
    EXPECT_EQ(Inode(SettingFile()), after_first);

    settings_.SaveGameInfo(std::string("/g"), "1", 1);
    before = Inode(SettingFile());
    settings_.SaveGameInfo(std::string("/g"), "1", 1);
    EXPECT_NE(Inode(SettingFile()), before);
}

TEST_F(SettingMgrTest, SaveGameInfoKeepsTheSignOfTheCode) {
    for (int code : {-5, 0}) {
        SCOPED_TRACE(code);
        settings_.SaveGameInfo(std::wstring(L"/g"), L"v", code);
        EXPECT_EQ(settings_.GetGameVerCode(), code);
        // -5 and 0 are stored and written with their sign, but HasGameVerCode counts only a
        // positive code such as 3.
        EXPECT_FALSE(settings_.HasGameVerCode());
        EXPECT_EQ(nlohmann::json::parse(StoredText())["game_ver_code_"], code);
    }
    settings_.SaveGameInfo(std::wstring(L"/g"), L"v", 3);
    EXPECT_TRUE(settings_.HasGameVerCode());
}

TEST_F(SettingMgrTest, AbsentMapKeysAppearEmptyAndRemovingThemSavesNothing) {
    EXPECT_EQ(settings_.GetToolbarNode("fr"), ImageNodeInfo{});
    // Reading an absent toolbar node inserts an empty one, so the next save writes fr with four
    // empty fields.
    settings_.SaveAutoStart(1);
    EXPECT_EQ(nlohmann::json::parse(StoredText())["toolbar_node_map_"],
              nlohmann::json::parse(R"({"fr":{"image_dir":"","md5":"","path":"","url":""}})"));

    const ino_t before = Inode(SettingFile());
    // Removing a key that is not in its map writes nothing.
    settings_.RemoveNavigationLinkNode("fr");
    settings_.RemoveBgImgInfo("fr");
    EXPECT_EQ(Inode(SettingFile()), before);
    // fr was inserted by the read above, so removing it does change the map and saves.
    settings_.RemoveToolbarNode("fr");
    EXPECT_NE(Inode(SettingFile()), before);
    EXPECT_EQ(nlohmann::json::parse(StoredText())["toolbar_node_map_"], nlohmann::json::object());
}

TEST_F(SettingMgrTest, TheAnnouncementValuesAreOneSaveThatNobodyWaitsFor) {
    // SaveAnnInfo returns a future that gives 0 once the write is done.
    EXPECT_EQ(settings_.SaveAnnInfo("d1", 1).get(), 0);
    const nlohmann::json stored = nlohmann::json::parse(StoredText());
    EXPECT_EQ(stored["ann_info_md5_"], "d1");
    EXPECT_EQ(stored["ann_display_type_"], 1);

    const ino_t before = Inode(SettingFile());
    EXPECT_EQ(settings_.SaveAnnInfo("d1", 1).get(), 0);
    EXPECT_EQ(Inode(SettingFile()), before) << "unchanged: nothing written";

    // A write that fails is logged from the writer; memory keeps the values for the next save.
    std::filesystem::remove_all(Path("save"));
    // A plain file where the save folder belongs makes the next write fail.
    testkit::WriteFile(Path("save"), "a file where the save folder belongs");
    timber::ScopedMemoryTree logs;
    // The failed write turns the future's value non-zero.
    EXPECT_NE(settings_.SaveAnnInfo("d2", 0).get(), 0);
    EXPECT_TRUE(logs->contains("setting.dat write failed"));
    EXPECT_EQ(settings_.GetAnnInfoMd5(), "d2");
    EXPECT_EQ(settings_.GetAnnDisplayType(), 0);
    std::filesystem::remove(Path("save"));
    settings_.Save();
    EXPECT_EQ(nlohmann::json::parse(StoredText())["ann_info_md5_"], "d2");
}

TEST_F(SettingMgrTest, BackgroundImageNeedsExactlyItsFrameCount) {
    ScopedHost scoped(std::make_shared<FakeHost>("en"));
    const std::filesystem::path frames = Path("bg/en");
    std::filesystem::create_directories(frames / "sub");
    CachedResInfo info;
    // With display_mode_ 1, the check counts files named launcher_bg_frame under the folder of
    // path_, subfolders included, and the count must equal frames_count_.
    info.display_mode_ = 1;
    info.frames_count_ = 3;
    info.path_ = (frames / "launcher_bg_frame0.png").string();
    settings_.SaveBgImgInfo("en", info);

    // Frames may lie below the image's folder too; other names do not count.
    testkit::WriteFile(frames / "other.png", "x");
    // other.png is present but does not count as a frame.
    EXPECT_FALSE(settings_.IsBgImgExist()) << "no frames";
    testkit::WriteFile(frames / "launcher_bg_frame0.png", "x");
    testkit::WriteFile(frames / "launcher_bg_frame1.png", "x");
    testkit::WriteFile(frames / "sub/launcher_bg_frame2.png", "x");
    EXPECT_TRUE(settings_.IsBgImgExist()) << "three frames";
    testkit::WriteFile(frames / "launcher_bg_frame3.png", "x");
    EXPECT_FALSE(settings_.IsBgImgExist()) << "four frames";

    // With display_mode_ 0, only the file at path_ must exist; here it is frame0, which was
    // written above.
    info.display_mode_ = 0;
    settings_.SaveBgImgInfo("en", info);
    EXPECT_TRUE(settings_.IsBgImgExist()) << "a static image that is there";
    settings_.SaveBgImgInfo("de", info);
    {
        ScopedHost other(std::make_shared<FakeHost>("fr"));
        // The check uses the host's current language, and fr has no entry even though en and de
        // do.
        EXPECT_FALSE(settings_.IsBgImgExist()) << "nothing stored for the language";
    }
}

TEST_F(SettingMgrTest, DamagedFileIsKeptAsideAndReplacedByTheNextSave) {
    struct Case {
        const char* name;
        bool scrambled;
        const char* text;
        const char* line;
    };
    // Plain JSON is refused as empty because the file must be scrambled; scrambled text that does
    // not parse gives the format line.
    const Case cases[] = {
        {"plain JSON", false, R"({"setting_close_":2})", "setting.dat data is empty."},
        {"not JSON", true, "{setting_close_:2", "json format illegal. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scrambled)
            WriteScrambled(SettingFile(), c.text);
        else
            testkit::WriteFile(SettingFile(), c.text);
        // The damaged bytes are kept so the .bad copy can be compared with them.
        const std::string damaged = testkit::ReadFile(SettingFile());
        timber::ScopedMemoryTree logs;
        FreshSettings settings;

        EXPECT_FALSE(settings.Init());
        EXPECT_TRUE(logs->contains(c.line));
        EXPECT_EQ(settings.GetValues(), SettingValues{});
        // An older .bad file is replaced.
        EXPECT_EQ(testkit::ReadFile(Path("save/setting.dat.bad")), damaged);
        // After the move, no setting.dat is left; the next save creates it anew and keeps the .bad
        // copy.
        EXPECT_FALSE(std::filesystem::exists(SettingFile()));
        settings.SaveAutoStart(1);
        ASSERT_TRUE(settings.WaitSaved());
        EXPECT_EQ(testkit::ReadFile(Path("save/setting.dat.bad")), damaged);
        EXPECT_EQ(nlohmann::json::parse(StoredText())["auto_start_"], 1);
    }
}

// A FIFO or a link at setting.dat must neither hang the start nor be read through: it is moved aside like
// damaged content.
TEST_F(SettingMgrTest, FileThatIsNotARegularFileIsMovedAsideWithoutBlocking) {
    const std::filesystem::path outside = Path("outside.dat");
    WriteScrambled(outside, R"({"setting_close_":2})");
    // Opening a FIFO for reading waits for a writer, and the link points at a valid file that
    // holds setting_close_ 2, which must not be read.
    const std::function<void()> plant[] = {
        [&] { ASSERT_EQ(mkfifo(SettingFile().c_str(), 0600), 0); },
        [&] { std::filesystem::create_symlink(outside, SettingFile()); },
    };
    for (const auto& make : plant) {
        // Each round starts with neither a .bad file nor a setting.dat.
        std::filesystem::remove(Path("save/setting.dat.bad"));
        std::filesystem::create_directories(SettingFile().parent_path());
        std::filesystem::remove(SettingFile());
        make();
        FreshSettings settings;
        EXPECT_FALSE(settings.Init());
        EXPECT_EQ(settings.GetValues(), SettingValues{});
        // The link or FIFO itself is moved, not its target, so the values stay initial rather than
        // taking setting_close_ 2.
        EXPECT_TRUE(std::filesystem::is_symlink(Path("save/setting.dat.bad")) ||
                    std::filesystem::is_fifo(Path("save/setting.dat.bad")));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(SettingFile())));
    }
}

TEST_F(SettingMgrTest, FailedSaveIsLoggedAndMemoryKeepsTheValues) {
    testkit::WriteFile(Path("save"), "a file where the save folder belongs");
    timber::ScopedMemoryTree logs;

    settings_.SaveSettingClose(2);
    settings_.SaveCurLanguage(std::string("ja\xFF"));  // not UTF-8: written as U+FFFD once saving works
    // WaitSaved reports false when a save handed over failed.
    EXPECT_FALSE(settings_.WaitSaved());
    EXPECT_TRUE(logs->contains("setting.dat write failed"));
    EXPECT_EQ(settings_.GetSettingClose(), 2);

    std::filesystem::remove(Path("save"));
    settings_.Save();
    EXPECT_EQ(nlohmann::json::parse(StoredText())["setting_close_"], 2);
    // Only the written text has the invalid byte replaced by U+FFFD; memory keeps the raw bytes.
    EXPECT_EQ(nlohmann::json::parse(StoredText())["cur_language_"], "ja\xEF\xBF\xBD");
    EXPECT_EQ(settings_.GetCurLanguage(), "ja\xFF");
}

TEST_F(SettingMgrTest, GamePathGetters) {
    EXPECT_EQ(settings_.GetGamePath(), L"");
    EXPECT_FALSE(settings_.IsGamePathExist());
    testkit::WriteFile(Path("game.bin"), "x");
    settings_.SaveGamePath(PULIB::Utf8ToWide(Path("game.bin").string()));
    // IsGamePathExist requires a folder.
    EXPECT_FALSE(settings_.IsGamePathExist()) << "a file, not a folder";
    settings_.SaveGamePath(PULIB::Utf8ToWide(dir_.path().string()));
    EXPECT_TRUE(settings_.IsGamePathExist());
    EXPECT_EQ(settings_.GetGamePath(), PULIB::Utf8ToWide(dir_.path().string()));
}

TEST_F(SettingMgrTest, ConcurrentSettersAndGettersLeaveTheFileEqualToMemory) {
    // Eight threads run twenty rounds each, mixing five kinds of change with getters over three
    // languages (t % 3). After join and WaitSaved, a store read from disk must equal memory, so
    // the last save written must match the final values.
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    ScopedHost scoped(std::make_shared<FakeHost>("en"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            const std::string lang = "l" + std::to_string(t % 3);
            for (int i = 0; i < kRounds; ++i) {
                switch ((t + i) % 5) {
                    case 0:
                        settings_.SaveSettingClose(i % 3);
                        break;
                    case 1:
                        settings_.SaveToolbarNode(lang,
                                                  ImageNodeInfo{"u" + std::to_string(i), "m", "p", "d"});
                        break;
                    case 2:
                        settings_.SaveGameInfo(std::string("/g") + std::to_string(t), "v", i);
                        break;
                    case 3:
                        settings_.RemoveToolbarNode(lang);
                        break;
                    default:
                        settings_.SaveCurLanguage(lang);
                        break;
                }
                (void)settings_.GetNavigationLinkNode(lang);
                (void)settings_.IsBgImgExist();
                (void)settings_.GetGamePath();
                (void)settings_.GetValues();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    ASSERT_TRUE(settings_.WaitSaved());
    FreshSettings reread;
    ASSERT_TRUE(reread.Init());
    EXPECT_EQ(reread.GetValues(), settings_.GetValues());
}

// A disk that hangs holds the writer's thread, never the caller's: the window's thread saves through these
// setters and must go on while the file is written.
TEST_F(SettingMgrTest, SettersReturnWhileTheDiskHoldsTheWriter) {
    // Earlier saves are flushed before the hook is set, so the write the gate holds comes from the
    // setters below.
    settings_.Save();
    ASSERT_TRUE(settings_.WaitSaved());
    // Every atomic write now passes through the test gate, which holds it while a ScopedClosedGate
    // lives.
    PULIB::SetAtomicWriteHookForTesting(&testkit::Gate::Pass);
    std::atomic<bool> returned{false};
    std::shared_future<int> game_saved;
    std::thread window;
    {
        testkit::ScopedClosedGate hanging_disk;
        window = std::thread([&] {
            settings_.SaveSettingClose(2);
            settings_.SaveDownloadSpeedValue(512);
            game_saved = settings_.SaveGameInfo(std::string("/games/a"), "1.2", 12);
            // Removing a missing key writes nothing, but it still must return while the writer is
            // held.
            settings_.RemoveToolbarNode("missing");
            returned = true;
        });
        // WaitForHeld confirms that the writer has reached the gate and is stuck there.
        EXPECT_TRUE(testkit::Gate::Instance().WaitForHeld()) << "the first save reaches the disk";
        EXPECT_TRUE(testkit::WaitUntil([&] { return returned.load(); })) << "a setter waited for the disk";
        // The game's save tells when it is on disk, which it cannot be while the disk hangs.
        ASSERT_TRUE(game_saved.valid());
        // A zero-length wait shows the game's future is not ready while the gate is closed.
        EXPECT_EQ(game_saved.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    // Leaving the block opens the gate, so the held write and the saves behind it can finish.
    window.join();
    EXPECT_TRUE(settings_.WaitSaved());
    EXPECT_EQ(game_saved.get(), 0);
    // The hook is cleared so that later writes go straight to disk.
    PULIB::SetAtomicWriteHookForTesting(nullptr);
    const nlohmann::json stored = nlohmann::json::parse(StoredText());
    EXPECT_EQ(stored["setting_close_"], 2);
    EXPECT_EQ(stored["download_spped_value_"], 512);
    EXPECT_EQ(stored["game_path_"], "/games/a");
}

}  // namespace
}  // namespace store_test
