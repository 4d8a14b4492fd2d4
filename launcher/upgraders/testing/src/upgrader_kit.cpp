/*
 * Implements the upgrader test kit: a temporary world of folders and an in-process publisher,
 * builders that turn file trees into zips, volumes, scrambled file lists and a manifest, and
 * control of the separate upgrade_runner process. BuildZip keeps each zip's tree in built_, and
 * PublishZip and PublishVolumes serve the bytes and then call PublishFileList, which finds that
 * tree to serve ver.dat and set extract_download_url. A zip that BuildZip did not make therefore
 * gets no file list. ServeManifest registers its routes on the first call and only swaps the
 * shared text afterwards. UpgradeRunner holds the spawned runner's pid, and Kill and Wait reap the
 * process and reset it.
 */
#include "upgraders/testing/upgrader_kit.h"

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "pulib/encrypted_file.h"
#include "pulib/md5.h"
#include "testkit/spawn.h"
#include "testkit/wait.h"
#include "testkit/xvfb.h"
#include "upgrade/upgrade_process_mgr.h"

namespace um::kit {
namespace fs = std::filesystem;

namespace {

// Reads the file's bytes unchanged; a file that cannot be opened yields an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Md5Of(const fs::path& path) {
    return PULIB::FileMd5Hex(path.wstring());
}

}  // namespace

// Three loopback hosts over TLS on one server; the constructor sets the served root.
publisher::Options UpgraderKit::DefaultServerOptions() {
    publisher::Options options;
    options.addresses = publisher::LoopbackHosts(3);
    options.tls = true;
    return options;
}

// temp_path_ is initialised from temp_, which is declared before it. The save folder and the games
// folder are made, but not game_dir itself, and VANTOR_PROGRAM_DIR is set before the server
// starts.
UpgraderKit::UpgraderKit(publisher::Options options) : temp_path_(temp_.path()) {
    fs::create_directories(program_dir() / "save");
    fs::create_directories(game_dir().parent_path());
    program_env_ = std::make_unique<testkit::ScopedEnv>("VANTOR_PROGRAM_DIR", program_dir().string());
    options.root = temp_path_ / "www";
    fs::create_directories(options.root);
    server_ = std::make_unique<publisher::TestServer>(options);
}

// Members are destroyed in reverse order, so the server stops before program_env_ and temp_ go.
UpgraderKit::~UpgraderKit() = default;

// One base URL per server address, in the server's address order, so index i names the i-th
// loopback host.
std::vector<std::string> UpgraderKit::Domains() const {
    std::vector<std::string> domains;
    for (std::size_t i = 0; i < server_->server().addresses().size(); ++i)
        domains.push_back(server_->server().BaseUrl(i));
    return domains;
}

// Each relative name is joined under build/<name> as given, and the tree's root is returned.
fs::path UpgraderKit::WriteTree(const std::string& name, const Tree& files) {
    const fs::path root = temp_path_ / "build" / name;
    for (const auto& [relative, bytes] : files)
        testkit::WriteFile(root / relative, bytes);
    return root;
}

// All entries are written with one fixed mtime, so the same tree builds entries with the same
// timestamps.
bool WriteZip(const fs::path& zip, const UpgraderKit::Tree& files) {
    fs::create_directories(zip.parent_path());
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (archive_write_open_filename(writer, zip.string().c_str()) != ARCHIVE_OK) {
        archive_write_free(writer);
        return false;
    }
    bool ok = true;
    for (const auto& [relative, bytes] : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, relative.c_str());
        archive_entry_set_mtime(entry, 1700000000, 0);
        // A content starting with "@" becomes a symlink entry whose target is the rest of the
        // content; it has no data.
        if (!bytes.empty() && bytes.front() == '@') {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, bytes.substr(1).c_str());
            ok = ok && archive_write_header(writer, entry) == ARCHIVE_OK;
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size must be set before the header, because the zip writer takes the entry's
            // length from it.
            archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
            ok = ok && archive_write_header(writer, entry) == ARCHIVE_OK;
            ok = ok && archive_write_data(writer, bytes.data(), bytes.size()) ==
                           static_cast<la_ssize_t>(bytes.size());
        }
        archive_entry_free(entry);
    }
    // Close is placed first so it runs even after an earlier failure; its result is then combined
    // with ok.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

// -f overwrites an existing patch. The result is false when zstd is not on the path or exits
// non-zero.
bool MakePatch(const fs::path& old_file, const fs::path& new_file, const fs::path& patch) {
    const std::string zstd = testkit::FindProgram("zstd");
    return !zstd.empty() &&
           testkit::RunToExit(zstd, {.args = {"-q", "-f", "--patch-from=" + old_file.string(),
                                              new_file.string(), "-o", patch.string()}}) == 0;
}

// A failed write returns an empty path and records nothing. Building the same name again replaces
// the tree kept for that zip path.
fs::path UpgraderKit::BuildZip(const std::string& name, const Tree& files) {
    const fs::path zip = temp_path_ / "build" / (name + ".zip");
    if (!WriteZip(zip, files))
        return {};
    built_[zip] = files;
    return zip;
}

// The result starts with "/"; callers that write files strip it with substr(1) to get the
// root-relative path.
std::string UpgraderKit::PackPath(int code, const std::string& name) {
    return "/packs/" + std::to_string(code) + "/" + name;
}

// Counts only the GET requests for the path, so the downloaders' HEAD probes are not included.
std::size_t UpgraderKit::Gets(const std::string& path) {
    const auto requests = (*server_)->log().ForPath(path);
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [](const auto& request) { return request.method == "GET"; }));
}

// The upgraders do not wait for the record's writes, so a pending save is waited for first. A file
// that is missing or cannot be decoded yields an empty list.
std::vector<GameFileInfo> UpgraderKit::RecordedDownloads() const {
    CUpgradeProcessMgr::GetInstance().WaitSaved();  // its writes are not waited for by the upgraders
    PULIB::CByteBuffer file;
    PULIB::CByteBuffer plain;
    const fs::path record = program_dir() / "save" / "gameupgrade.dat";
    if (!PULIB::IEncryptedFile::ReadWholeFile(record.wstring(), file) ||
        !PULIB::IEncryptedFile::DecodeBuffer(file.data, file.size, plain) || plain.data == nullptr)
        return {};
    // Parsing with exceptions off gives a discarded value on bad JSON; that value is not an
    // object, so the check below returns empty.
    const auto json =
        nlohmann::json::parse(std::string(reinterpret_cast<const char*>(plain.data)), nullptr, false);
    std::vector<GameFileInfo> files;
    if (!json.is_object() || !json.contains("downloaded_file_") || !json["downloaded_file_"].is_array())
        return files;
    // Entries that are not objects are skipped instead of failing the whole list.
    for (const auto& entry : json["downloaded_file_"]) {
        if (entry.is_object())
            files.push_back(entry.get<GameFileInfo>());
    }
    return files;
}

// The pack's md5 and size come from the zip on disk, so they match the served bytes exactly.
UpgradePackInfo UpgraderKit::PublishZip(const fs::path& zip, const std::string& version, int code) {
    const std::string name = zip.filename().string();
    const std::string served = PackPath(code, name);
    server_->Write(served.substr(1), ReadBytes(zip));
    UpgradePackInfo pack;
    pack.version = version;
    pack.version_code = code;
    pack.download_url = server_->Url(served);
    pack.pack_md5 = Md5Of(zip);
    pack.pack_size = static_cast<std::int64_t>(fs::file_size(zip));
    PublishFileList(zip, pack);
    return pack;
}

// A zip not made by BuildZip returns here, and pack.extract_download_url stays as it was.
void UpgraderKit::PublishFileList(const fs::path& zip, UpgradePackInfo& pack) {
    const auto built = built_.find(zip);
    if (built == built_.end())
        return;
    GameVerInfo list;
    list.version = pack.version;
    list.ver_code = std::to_string(pack.version_code);
    for (const auto& [relative, bytes] : built->second) {
        // A name is skipped if it contains "..", is empty, or starts with "/"; symlink entries are
        // skipped too. For example, "a/b.txt" is listed, while "../x" and an "@target" entry are
        // not.
        const bool safe =
            relative.find("..") == std::string::npos && !relative.empty() && relative.front() != '/';
        if (!safe || (!bytes.empty() && bytes.front() == '@'))
            continue;
        unsigned char digest[16];
        char hex[PULIB::kMd5HexBufferSize];
        PULIB::Md5Buffer(bytes.data(), static_cast<unsigned>(bytes.size()), digest);
        PULIB::Md5DigestToHex(digest, hex);
        list.data.push_back({relative, hex, "", static_cast<std::int64_t>(bytes.size()), false});
    }
    // The list is served as packs/<code>/extract/ver.dat, and the extract URL names that folder
    // with a trailing slash.
    const std::string folder = "packs/" + std::to_string(pack.version_code) + "/extract/";
    PublishVerDat(folder + "ver.dat", list);
    pack.extract_download_url = server_->Url("/" + folder);
}

// Only these fields are written, with update_strategy as an int and allow_diff_update as 1 or 0;
// patches and upgrade_type are not included.
nlohmann::json UpgraderKit::ManifestEntry(const UpgradePackInfo& pack) {
    nlohmann::json volumes = nlohmann::json::array();
    for (const PackVolumeInfo& volume : pack.volumes)
        volumes.push_back({{"url", volume.url}, {"md5", volume.md5}, {"size", volume.size}});
    return {{"version", pack.version},
            {"version_code", pack.version_code},
            {"download_url", pack.download_url},
            {"extract_download_url", pack.extract_download_url},
            {"pack_md5", pack.pack_md5},
            {"pack_size", pack.pack_size},
            {"update_strategy", static_cast<int>(pack.update_strategy)},
            {"allow_diff_update", pack.allow_diff_update ? 1 : 0},
            {"volumes", volumes}};
}

// The first call creates the shared text and adds the routes. Later calls only replace the text,
// and the handler, which holds the same shared_ptr, then serves the newest list.
void UpgraderKit::ServeManifest(const std::vector<UpgradePackInfo>& packs) {
    nlohmann::json entries = nlohmann::json::array();
    for (const UpgradePackInfo& pack : packs)
        entries.push_back(ManifestEntry(pack));
    const bool first = !manifest_;
    if (first)
        manifest_ = std::make_shared<std::string>();
    *manifest_ = entries.dump();
    if (!first)
        return;
    const std::shared_ptr<std::string> manifest = manifest_;
    const publisher::Handler answer = [manifest](const publisher::Request& request) {
        // Any path under /p/ or /d/ whose last segment is not gamepack.json gets a 404 with "{}".
        const std::string name = request.path.substr(request.path.rfind('/') + 1);
        if (name != "gamepack.json")
            return publisher::Response::Json("{}", 404);
        return publisher::Response::Json(*manifest);
    };
    server_->server().routes().Add("GET", "/p/*", answer);
    server_->server().routes().Add("GET", "/d/*", answer);
}

// The whole zip is not served; only its volumes are, while download_url still names the zip.
UpgradePackInfo UpgraderKit::PublishVolumes(const fs::path& zip, int count, const std::string& version,
                                            int code) {
    const std::string bytes = ReadBytes(zip);
    const std::string name = zip.filename().string();
    UpgradePackInfo pack;
    pack.version = version;
    pack.version_code = code;
    pack.download_url = server_->Url(PackPath(code, name));
    pack.pack_md5 = Md5Of(zip);
    pack.pack_size = static_cast<std::int64_t>(bytes.size());
    // Each volume's size is the total divided by count, rounded up. With 10 bytes and count 3,
    // part is 4, so the volumes are 4, 4 and 2 bytes.
    const std::size_t part =
        (bytes.size() + static_cast<std::size_t>(count) - 1) / static_cast<std::size_t>(count);
    for (int i = 0; i < count; ++i) {
        char suffix[16];
        // The suffixes run .001, .002 and so on, three digits with leading zeros.
        std::snprintf(suffix, sizeof suffix, ".%03d", i + 1);
        const std::string volume = name + suffix;
        // begin is clamped to the size, so surplus volumes are empty. With 2 bytes and count 3,
        // part is 1 and the third volume starts at 2, which gives an empty substring.
        const std::size_t begin = std::min(bytes.size(), part * static_cast<std::size_t>(i));
        const fs::path path = server_->Write(PackPath(code, volume).substr(1), bytes.substr(begin, part));
        pack.volumes.push_back({volume, Md5Of(path), static_cast<std::int64_t>(fs::file_size(path))});
    }
    PublishFileList(zip, pack);
    return pack;
}

// Returns an empty string when encoding fails.
std::string UpgraderKit::Scrambled(const std::string& text) {
    PULIB::CByteBuffer buffer;
    if (!PULIB::IEncryptedFile::EncodeBuffer(text, buffer))
        return {};
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.size);
}

std::string UpgraderKit::ScrambledVerDat(const GameVerInfo& info) {
    return Scrambled(nlohmann::json(info).dump());
}

std::string UpgraderKit::Md5(const std::string& bytes) {
    unsigned char digest[16];
    char hex[PULIB::kMd5HexBufferSize];
    PULIB::Md5Buffer(bytes.data(), static_cast<unsigned>(bytes.size()), digest);
    PULIB::Md5DigestToHex(digest, hex);
    return hex;
}

std::string UpgraderKit::PublishVerDat(const std::string& relative, const GameVerInfo& info) {
    return PublishText(relative, ScrambledVerDat(info));
}

// Write takes the root-relative path, and Url takes it with a leading "/".
std::string UpgraderKit::PublishText(const std::string& relative, const std::string& text) {
    server_->Write(relative, text);
    return server_->Url("/" + relative);
}

// ---- upgrade_runner ----

RunnerArgs RunnerArgs::For(const UpgraderKit& kit, const UpgradePackInfo& pack, const std::string& mode) {
    // Fields not set here keep their defaults: parallel on, installed -1, a 60 s timeout and no
    // stop point.
    RunnerArgs args;
    args.mode = mode;
    args.program_dir = kit.program_dir();
    args.game_dir = kit.game_dir();
    args.ca_file = kit.CaFile();
    args.domains = kit.Domains();
    args.pack = pack;
    return args;
}

// Mode, program, timeout, parallel and installed are always emitted. Other values go through add,
// which drops empty strings, so an empty game_dir sends no --game.
std::vector<std::string> RunnerArgs::ToArgv() const {
    std::vector<std::string> argv = {"--mode",      mode,
                                     "--program",   program_dir.string(),
                                     "--timeout",   std::to_string(timeout_seconds),
                                     "--parallel",  parallel ? "1" : "0",
                                     "--installed", std::to_string(installed_code)};
    const auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) {
            argv.emplace_back(name);
            argv.push_back(value);
        }
    };
    add("--game", game_dir.string());
    add("--ca", ca_file);
    if (stop_at_install_percent >= 0)
        add("--stop-at", std::to_string(stop_at_install_percent));
    if (stop_at_bytes >= 0)
        add("--stop-at-bytes", std::to_string(stop_at_bytes));
    if (stop_at_write >= 0)
        add("--stop-at-write", std::to_string(stop_at_write));
    if (!stop_at_write_of.empty())
        add("--stop-at-write-of", stop_at_write_of);
    if (stop_at_state >= 0)
        add("--stop-at-state", std::to_string(stop_at_state));
    for (const std::string& domain : domains)
        add("--domain", domain);
    if (mode == "start") {
        add("--url", pack.download_url);
        add("--extract", pack.extract_download_url);
        add("--version", pack.version);
        add("--code", std::to_string(pack.version_code));
        add("--md5", pack.pack_md5);
        add("--size", std::to_string(pack.pack_size));
        add("--strategy", std::to_string(static_cast<int>(pack.update_strategy)));
        add("--upgrade-type", std::to_string(pack.upgrade_type));
        add("--diff-rate", std::to_string(pack.diff_rate));
        for (const PackVolumeInfo& volume : pack.volumes)
            add("--volume", volume.url + ":" + volume.md5 + ":" + std::to_string(volume.size));
        // --upgrade-type may appear twice; the runner reads the last value of a repeated name, so
        // both give the same number.
        if (pack.upgrade_type != 0)
            add("--upgrade-type", std::to_string(pack.upgrade_type));
        // The format is ver_code:md5:size:url, with the URL last because it contains colons
        // itself.
        for (const PackPatchInfo& patch : pack.patches)
            add("--patch", std::to_string(patch.ver_code) + ":" + patch.md5 + ":" +
                               std::to_string(patch.size) + ":" + patch.url);
    }
    return argv;
}

UpgradeRunner::UpgradeRunner(fs::path output) : output_(std::move(output)) {}

UpgradeRunner::~UpgradeRunner() {
    Kill();
}

// A second Start while a runner is alive is refused. Output is appended, so a Recover run after a
// kill continues the same file.
bool UpgradeRunner::Start(const RunnerArgs& args) {
    if (pid_ > 0)
        return false;
    const pid_t pid =
        testkit::Spawn(UPGRADE_RUNNER_PATH, {.args = args.ToArgv(), .output = output_, .append = true});
    if (pid <= 0)
        return false;
    pid_ = pid;
    return true;
}

bool UpgradeRunner::WaitStopped(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return false;
    bool stopped = false;
    testkit::WaitUntil(
        [&] {
            siginfo_t info{};
            // WNOHANG polls without blocking. WNOWAIT leaves the stop or exit to be collected
            // later by Wait or Kill.
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) !=
                    0 ||
                info.si_pid != pid_)
                return false;
            // Returning true ends the wait on either a stop or an exit; only a stop yields true. A
            // timeout leaves stopped false.
            stopped = info.si_code == CLD_STOPPED;
            return true;  // stopped, or ended
        },
        {}, limit);
    return stopped;
}

// SIGKILL also ends a runner halted by SIGSTOP, and waitpid reaps it so no zombie remains.
void UpgradeRunner::Kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int UpgradeRunner::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return -1;
    const int code = testkit::WaitExit(pid_, limit);
    // The pid is forgotten on either outcome, so a later Kill or destructor does nothing.
    pid_ = -1;
    return code;
}

// Holds everything the runner printed so far, across every Start on this output file.
std::string UpgradeRunner::Output() const {
    return ReadBytes(output_);
}

// Forwards to testkit::WaitUntil and leaves its second argument at the default.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    return testkit::WaitUntil(ready, {}, limit);
}

}  // namespace um::kit
