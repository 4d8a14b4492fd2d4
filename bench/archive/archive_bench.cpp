// Extraction speed of PULIB::C7zUtils against "bsdtar -xf" on the same package.
//
// Builds, in a fresh folder below the work folder given as the only argument (default /tmp), a deflated
// zip package of 1 GiB: 20,000 small files (1 to 16 KiB in 200 folders), 100 medium files (1 to 8 MiB)
// and large files making up the rest, with contents half incompressible and half repetitive. Then
// extracts it alternately with C7zUtils::Extract and bsdtar, three times each, into a new folder each time
// (the previous one is removed and the disk synced outside the timing), and prints the times and the
// ratio of our best time to bsdtar's (goal: at most 1.1). Everything is removed at the end.

#include <archive.h>
#include <archive_entry.h>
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

struct Tally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

Tally Count(const std::string& folder) {
    Tally tally;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            ++tally.files;
            tally.bytes += entry.file_size();
        }
    }
    return tally;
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

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 0; round < kRounds; ++round) {
        for (int tool = 0; tool < 2; ++tool) {
            const std::string dest = work + "/out";
            fs::remove_all(dest);
            sync();
            const auto start = std::chrono::steady_clock::now();
            bool ok = false;
            if (tool == 0) {
                PULIB::C7zUtils utils;
                ok = utils.Extract(fs::path(package).wstring(), fs::path(dest).wstring(), false, L"") == 0;
            } else {
                ok = RunBsdtar(package, dest);
            }
            const double seconds = Seconds(std::chrono::steady_clock::now() - start);
            const Tally tally = Count(dest);
            if (!ok || tally.files != plan.size() || tally.bytes != kPackageSize) {
                std::fprintf(stderr, "%s extraction failed or incomplete: %llu files, %llu bytes\n",
                             tool == 0 ? "C7zUtils" : "bsdtar", static_cast<unsigned long long>(tally.files),
                             static_cast<unsigned long long>(tally.bytes));
                return 1;
            }
            (tool == 0 ? ours : theirs).push_back(seconds);
            std::printf("round %d %-9s %.3f s\n", round + 1, tool == 0 ? "C7zUtils" : "bsdtar", seconds);
            std::fflush(stdout);
        }
    }
    const double best_ours = *std::min_element(ours.begin(), ours.end());
    const double best_theirs = *std::min_element(theirs.begin(), theirs.end());
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("best: C7zUtils %.3f s, bsdtar %.3f s, ratio %.3f (goal <= 1.1)\n", best_ours, best_theirs,
                best_ours / best_theirs);
    std::printf("median ratio %.3f\n", ours[ours.size() / 2] / theirs[theirs.size() / 2]);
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
