#pragma once
// The upgrader test kit: what a test of a game upgrader (full package, file difference, binary patch,
// repair) needs around the real upgrader, shared by their tests. Never linked into a program.
//
// UpgraderKit: one test's world, made by the constructor and removed by the destructor.
//   folders    temp()/app is the program folder (VANTOR_PROGRAM_DIR points there while the kit lives; its
//              save/ exists), temp()/games/game the game folder (not created: a first installation finds
//              none). Work folders of the upgraders then land in temp()/games (temp/<code>, sandbox).
//   publisher  an in-process publisher::TestServer (by default HTTPS with its test CA on 127.0.0.1 ..
//              127.0.0.3, one port); Domains() lists its hosts as the download domains of the endpoints.
//   builders   WriteTree (files of a package below temp()/build/<name>), BuildZip (a zip of such files
//              at its root, written with libarchive, hostile names included), PublishZip / PublishVolumes (a
//              package, whole or split into numbered volumes "<zip>.001" ..., served under "packs/<code>/",
//              with the pack info a manifest entry would give: download_url, pack_md5, pack_size, volumes),
//              Scrambled, ScrambledVerDat and PublishVerDat (a file list in the scrambled data-file format),
//              Md5 (of any bytes), PublishText (a manifest or any other answer as a served file).
//   The kit installs no seams itself: a test installs its fakes (or uses UpgradersTest's fixture) and
//   fills them from the kit (game path, domains, the options' CA file from CaFile()).
//
// UpgradeRunner: starts the program upgrade_runner (built with the tests; its path is
// UPGRADE_RUNNER_PATH) on the kit's folders and a pack, so a test can SIGKILL it in the middle and start
// it again with Recover. RunnerArgs says what it gets; the runner prints every state change as
// "state <n>" and exits 0 after state 13, 1 after state 18, 2 when its time-out passed first, 3 on bad
// arguments. Its output goes to a file the test reads with Output().
//
// Threads: the kit is made and used on the test's thread; the publisher is thread-safe as server.h says.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publisher/test_server.h"
#include "store/game_ver_data.h"
#include "testkit/temp_dir.h"
#include "upgrade/upgrade_pack.h"

namespace um::kit {

// Writes zip (its folder made) with files as entries at the archive's root; false when it cannot.
// Names are written as given, and a content starting with "@" makes the entry a symbolic link to the rest.
bool WriteZip(const std::filesystem::path& zip, const std::map<std::string, std::string>& files);

// Writes to patch the zstd patch (zstd --patch-from, as the shipped patch tool reads it) that turns old_file
// into new_file; false when zstd is missing or fails.
bool MakePatch(const std::filesystem::path& old_file, const std::filesystem::path& new_file,
               const std::filesystem::path& patch);

class UpgraderKit {
public:
    // Relative path ("/" separated) -> content.
    using Tree = std::map<std::string, std::string>;

    static publisher::Options DefaultServerOptions();

    explicit UpgraderKit(publisher::Options options = DefaultServerOptions());
    ~UpgraderKit();
    UpgraderKit(const UpgraderKit&) = delete;
    UpgraderKit& operator=(const UpgraderKit&) = delete;

    const std::filesystem::path& temp() const { return temp_path_; }
    std::filesystem::path program_dir() const { return temp_path_ / "app"; }
    std::filesystem::path game_dir() const { return temp_path_ / "games" / "game"; }
    // The work folder of a full-package download of version code.
    std::filesystem::path temp_ver_dir(int code) const {
        return temp_path_ / "games" / "temp" / std::to_string(code);
    }

    publisher::TestServer& pub() { return *server_; }
    // "https://127.0.0.x:port" for each host.
    std::vector<std::string> Domains() const;
    std::string CaFile() const { return server_->ca_file(); }

    std::filesystem::path WriteTree(const std::string& name, const Tree& files);
    // temp()/build/<name>.zip written by WriteZip; an empty path when it cannot be built. Names are
    // written as given, so a test can build a hostile package ("../x", "/abs", "@../../outside").
    std::filesystem::path BuildZip(const std::string& name, const Tree& files);
    // Serves zip as "packs/<code>/<file name>".
    UpgradePackInfo PublishZip(const std::filesystem::path& zip, const std::string& version, int code);
    // Serves zip split into count volumes of about equal size, "<file name>.001" ..., beside where
    // PublishZip would put it; download_url names the whole zip (which is not served).
    UpgradePackInfo PublishVolumes(const std::filesystem::path& zip, int count, const std::string& version,
                                   int code);
    // The served path of a published pack's file ("/packs/<code>/<name>"), for request logs and faults.
    static std::string PackPath(int code, const std::string& name);
    // GET requests the publisher logged for a served path (the downloaders ask HEAD first).
    std::size_t Gets(const std::string& path);
    // The finished downloads the upgrade process record on disk (save/gameupgrade.dat of the program
    // folder) lists; empty when there is none or it cannot be read.
    std::vector<GameFileInfo> RecordedDownloads() const;

    // The manifest entry of a pack (the fields the manifest carries).
    static nlohmann::json ManifestEntry(const UpgradePackInfo& pack);
    void ServeManifest(const std::vector<UpgradePackInfo>& packs);
    std::string PolicyBase() const { return server_->server().BaseUrl(0); }

    // text in the scrambled data-file format (ver.dat, hdiff.dat).
    static std::string Scrambled(const std::string& text);
    static std::string ScrambledVerDat(const GameVerInfo& info);
    // The lowercase hex MD5 of every byte.
    static std::string Md5(const std::string& bytes);
    // Serves the scrambled list at relative; its URL.
    std::string PublishVerDat(const std::string& relative, const GameVerInfo& info);
    // Serves text at relative; its URL.
    std::string PublishText(const std::string& relative, const std::string& text);

private:
    // Serves the file list of the zip's tree for the pack and sets its extract_download_url.
    void PublishFileList(const std::filesystem::path& zip, UpgradePackInfo& pack);

    testkit::TempDir temp_;
    std::filesystem::path temp_path_;
    std::unique_ptr<testkit::ScopedEnv> program_env_;
    std::unique_ptr<publisher::TestServer> server_;
    std::map<std::filesystem::path, Tree> built_;
    std::shared_ptr<std::string> manifest_;
};

// What upgrade_runner gets (one "--name value" per field that is set).
struct RunnerArgs {
    std::string mode = "start";  // "start": the manager's Start(0) towards pack; "recover": Recover()
    std::filesystem::path program_dir;
    std::filesystem::path game_dir;  // stored game path; empty: none stored (the default folder is used)
    std::string ca_file;
    std::vector<std::string> domains;
    bool parallel = true;  // the CDN's parallel switch: volumes are fetched one task each
    int installed_code = -1;
    UpgradePackInfo pack;  // start only: download_url, extract_download_url, version, version_code,
                           // pack_md5, pack_size, volumes, update_strategy, upgrade_type, patches, diff_rate
    int timeout_seconds = 60;
    // The runner stops itself (SIGSTOP) at a known point, so a test can kill it there
    // (UpgradeRunner::WaitStopped); -1: not at such a point. Once the install's progress reaches this
    // percent;
    int stop_at_install_percent = -1;
    // once the extraction has written this many bytes (inside the file it is writing);
    std::int64_t stop_at_bytes = -1;
    // at the k-th file replaced atomically once the install state came, just before its rename (the
    // record, the settings, a moved game folder's mark, each kept file copied back);
    int stop_at_write = -1;
    // the same, at the first such file named so (empty: none);
    std::string stop_at_write_of;
    // when this state comes.
    int stop_at_state = -1;

    // Arguments for the kit's folders, publisher and pack.
    static RunnerArgs For(const UpgraderKit& kit, const UpgradePackInfo& pack, const std::string& mode);
    std::vector<std::string> ToArgv() const;
};

class UpgradeRunner {
public:
    explicit UpgradeRunner(std::filesystem::path output);
    ~UpgradeRunner();  // kills and reaps a runner still running
    UpgradeRunner(const UpgradeRunner&) = delete;
    UpgradeRunner& operator=(const UpgradeRunner&) = delete;

    bool Start(const RunnerArgs& args);
    void Kill();
    // Whether the runner stopped itself (the stop_at_* points) within limit; false at once when it ended
    // instead.
    bool WaitStopped(std::chrono::milliseconds limit);
    // The exit code (128 + the signal when a signal ended it); -1 when not started or it did not end within
    // limit (it is then killed).
    int Wait(std::chrono::milliseconds limit);
    bool running() const { return pid_ > 0; }
    std::string Output() const;

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
};

// Waits until ready answers true, polling every 20 ms, at most limit; ready's last answer.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);

}  // namespace um::kit
