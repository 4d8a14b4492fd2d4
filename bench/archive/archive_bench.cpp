// Extraction speed of PULIB::C7zUtils against "bsdtar -xf" on the same package.
//
// Builds, in a fresh folder below the work folder given as the only argument (default /tmp), a deflated
// zip package of 1 GiB: 20,000 small files (1 to 16 KiB in 200 folders), 100 medium files (1 to 8 MiB)
// and large files making up the rest, with contents half incompressible and half repetitive. Then
// extracts it in turn with C7zUtils::Extract on one thread, with C7zUtils::Extract as the program runs it
// (on as many threads as the process may run on cores, at most 8) and with bsdtar, three times each, into a
// new folder each time (the previous one is removed and the disk synced outside the timing). Every extracted
// tree must equal every other (bsdtar's among them): the sorted lists of their files' MD5 digests are
// compared. Prints the
// times and the ratios of our best times to bsdtar's (goals: one thread at most 1.1, several threads at
// most 0.7 on 4 cores or more). Everything is removed at the end.

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pulib/7z_utils.h"
#include "pulib/md5.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPackageSize = std::uint64_t{1} << 30;
constexpr int kSmallFiles = 20000;
constexpr int kMediumFiles = 100;
constexpr int kRounds = 3;

struct Planned {
    std::string name;
    std::uint64_t size;
};

std::uint64_t Next(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

std::vector<Planned> Plan() {
    std::vector<Planned> files;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t total = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::uint64_t size = 1024 + Next(state) % (15 * 1024);
        files.push_back({"data/small/" + std::to_string(i % 200) + "/f" + std::to_string(i) + ".res", size});
        total += size;
    }
    for (int i = 0; i < kMediumFiles; ++i) {
        const std::uint64_t size = (1 << 20) + Next(state) % (7 << 20);
        files.push_back({"data/medium/m" + std::to_string(i) + ".pak", size});
        total += size;
    }
    for (int i = 0; total < kPackageSize; ++i) {
        const std::uint64_t size = std::min<std::uint64_t>(kPackageSize - total, 160 << 20);
        files.push_back({"data/large/l" + std::to_string(i) + ".pak", size});
        total += size;
    }
    return files;
}

// Alternating 32 KiB pieces of noise and of repeated text.
void Fill(std::vector<char>& buffer, std::uint64_t& state) {
    static const std::string kText = "texture=stone_wall_01 lod=3 normal=stone_wall_01_n; ";
    for (std::size_t at = 0; at < buffer.size(); at += 32768) {
        const std::size_t end = std::min(buffer.size(), at + 32768);
        if ((at / 32768) % 2 == 0) {
            for (std::size_t i = at; i + 8 <= end; i += 8) {
                const std::uint64_t v = Next(state);
                std::copy_n(reinterpret_cast<const char*>(&v), 8, buffer.data() + i);
            }
        } else {
            for (std::size_t i = at; i < end; ++i) {
                buffer[i] = kText[i % kText.size()];
            }
        }
    }
}

bool BuildPackage(const std::string& path, const std::vector<Planned>& files) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), archive_error_string(a));
        archive_write_free(a);
        return false;
    }
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (const auto& file : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, file.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(file.size));
        archive_entry_set_mtime(entry, 1700000000, 0);
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        archive_entry_free(entry);
        for (std::uint64_t left = file.size; ok && left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            Fill(buffer, state);
            ok = archive_write_data(a, buffer.data(), n) == static_cast<la_ssize_t>(n);
            left -= n;
        }
        if (!ok) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.name.c_str(), archive_error_string(a));
            break;
        }
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool RunBsdtar(const std::string& package, const std::string& dest) {
    fs::create_directories(dest);
    std::vector<std::string> args = {"bsdtar", "-xf", package, "-C", dest};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start bsdtar (Debian package libarchive-tools)\n");
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "relative-path md5" for every file below the folder, sorted.
std::vector<std::string> Digests(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            lines.push_back(fs::relative(entry.path(), folder).string() + " " +
                            PULIB::FileMd5Hex(entry.path().wstring()));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

int Bench(const std::string& work) {
    const std::vector<Planned> plan = Plan();
    const std::string package = work + "/gamepack.zip";
    std::printf("building %s: %zu files, %llu bytes...\n", package.c_str(), plan.size(),
                static_cast<unsigned long long>(kPackageSize));
    std::fflush(stdout);
    if (!BuildPackage(package, plan)) {
        return 1;
    }
    std::printf("package: %llu bytes compressed\n", static_cast<unsigned long long>(fs::file_size(package)));

    const char* kTools[] = {"C7zUtils/1", "C7zUtils", "bsdtar"};
    std::vector<double> times[3];
    std::vector<std::string> reference;
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            const int tool = (turn + round) % 3;  // each tool starts a round once
            const std::string dest = work + "/out";
            fs::remove_all(dest);
            sync();
            const auto start = std::chrono::steady_clock::now();
            bool ok = false;
            if (tool < 2) {
                PULIB::C7zUtils utils;
                utils.SetThreads(tool == 0 ? 1 : 0);
                ok = utils.Extract(fs::path(package).wstring(), fs::path(dest).wstring(), false, L"") == 0;
            } else {
                ok = RunBsdtar(package, dest);
            }
            const double seconds = Seconds(std::chrono::steady_clock::now() - start);
            std::vector<std::string> digests = Digests(dest);
            if (reference.empty() && ok) {
                reference = digests;  // every other tree, bsdtar's among them, must equal the first
            }
            if (!ok || digests.size() != plan.size() || (!reference.empty() && digests != reference)) {
                std::fprintf(stderr, "%s extraction failed or differs: %zu files\n", kTools[tool],
                             digests.size());
                return 1;
            }
            times[tool].push_back(seconds);
            std::printf("round %d %-10s %.3f s\n", round + 1, kTools[tool], seconds);
            std::fflush(stdout);
        }
    }
    double best[3];
    double median[3];
    for (int tool = 0; tool < 3; ++tool) {
        std::sort(times[tool].begin(), times[tool].end());
        best[tool] = times[tool].front();
        median[tool] = times[tool][times[tool].size() / 2];
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    std::printf("cores %d; every tree equal to bsdtar's (sorted MD5 lists)\n", CPU_COUNT(&cores));
    std::printf("best: C7zUtils on one thread %.3f s, C7zUtils %.3f s, bsdtar %.3f s\n", best[0], best[1],
                best[2]);
    std::printf(
        "ratios to bsdtar, best (median): one thread %.3f (%.3f), goal <= 1.1; threads %.3f (%.3f), "
        "goal <= 0.7 on 4 cores or more\n",
        best[0] / best[2], median[0] / median[2], best[1] / best[2], median[1] / median[2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = argc > 1 ? argv[1] : "/tmp";
    std::string work = base + "/vantor-archive-bench-XXXXXX";
    if (mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    int result = 1;
    try {
        result = Bench(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return result;
}
