// Patch speed of tools/hpatchz against zstd's own decoder on the same patch.
//
//   patch_bench [WORK_FOLDER [SIZE_MIB]]      defaults: /tmp and 1024 (a 1 GiB old file)
//
// Builds, in a fresh folder below the work folder, an old file of SIZE_MIB MiB (half incompressible, half
// repetitive) and a new one that differs from it in about 5 % of its bytes (scattered 4 KiB blocks
// rewritten, a few blocks inserted and removed), and the patch between them with
// "zstd --patch-from=OLD --long=31". Then applies it alternately with "hpatchz OLD PATCH NEW" and
// "zstd -d --long=31 --patch-from=OLD PATCH -o NEW", three times each, checks both results against the
// new file, and prints the times and the ratio of hpatchz's best time to zstd's (goal: at most 1.1).
// Everything is removed at the end.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pulib/process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;
constexpr std::size_t kBlock = 4096;

std::uint64_t Next(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

void Fill(std::string& bytes, std::uint64_t& state, bool random) {
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t word = random ? Next(state) : 0x0101010101010101ull * (i / 4096 % 7);
        for (std::size_t k = 0; k < 8 && i + k < bytes.size(); ++k) {
            bytes[i + k] = static_cast<char>(word >> (8 * k));
        }
    }
}

bool Run(const std::string& program, const std::vector<std::string>& args) {
    int error = 0;
    PULIB::ProcessHandle child = PULIB::StartProcess(program, args, "", &error);
    std::uint32_t code = 1;
    return child && child.Wait(PULIB::kWaitInfinite) == PULIB::ProcessHandle::WaitResult::kExited &&
           child.GetExitCode(&code) && code == 0;
}

bool SameFiles(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
            return false;
        }
    }
    return fa.eof() && fb.eof();
}

double Seconds(const std::chrono::steady_clock::duration& d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? argv[1] : "/tmp";
    const std::uint64_t size_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    if (size_mib == 0 || size_mib > 1900) {
        std::fprintf(stderr, "size must be 1 to 1900 MiB\n");
        return 2;
    }
    const fs::path dir = base / ("vantor-patch-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path old_path = dir / "old.bin";
    const fs::path new_path = dir / "new.bin";
    const fs::path patch_path = dir / "new.patch";

    std::printf("old file %llu MiB in %s\n", static_cast<unsigned long long>(size_mib), dir.c_str());
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t changed = 0;
    {
        std::ofstream old_out(old_path, std::ios::binary);
        std::ofstream new_out(new_path, std::ios::binary);
        std::string chunk(16 << 20, '\0');
        std::string block(kBlock, '\0');
        for (std::uint64_t written = 0; written < size_mib << 20; written += chunk.size()) {
            Fill(chunk, state, (written >> 24) % 2 == 0);
            old_out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            // About one block in twenty differs in the new file: rewritten, inserted before or dropped.
            for (std::size_t at = 0; at < chunk.size(); at += kBlock) {
                const std::uint64_t pick = Next(state) % 200;
                if (pick < 8) {
                    Fill(block, state, true);
                    new_out.write(block.data(), kBlock);
                    changed += kBlock;
                } else if (pick < 9) {
                    Fill(block, state, true);
                    new_out.write(block.data(), kBlock);
                    new_out.write(chunk.data() + at, kBlock);
                    changed += kBlock;
                } else if (pick < 10) {
                    changed += kBlock;
                } else {
                    new_out.write(chunk.data() + at, kBlock);
                }
            }
        }
        if (!old_out || !new_out) {
            std::fprintf(stderr, "cannot write the test files\n");
            return 1;
        }
    }
    std::printf("about %.1f %% of the bytes differ\n", 100.0 * changed / static_cast<double>(size_mib << 20));

    if (!Run("zstd", {"-q", "-f", "--long=31", "--patch-from=" + old_path.string(), new_path.string(), "-o",
                      patch_path.string()})) {
        std::fprintf(stderr, "zstd cannot make the patch\n");
        return 1;
    }
    std::printf("patch %.1f MiB\n", static_cast<double>(fs::file_size(patch_path)) / (1 << 20));

    std::vector<double> ours, theirs;
    bool same = true;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool hpatchz : {true, false}) {
            const fs::path out = dir / (hpatchz ? "out_hpatchz.bin" : "out_zstd.bin");
            fs::remove(out);
            sync();
            const auto start = std::chrono::steady_clock::now();
            const bool ok =
                hpatchz ? Run(HPATCHZ_PROGRAM, {old_path.string(), patch_path.string(), out.string()})
                        : Run("zstd", {"-q", "-f", "-d", "--long=31", "--patch-from=" + old_path.string(),
                                       patch_path.string(), "-o", out.string()});
            const double seconds = Seconds(std::chrono::steady_clock::now() - start);
            same = same && ok && SameFiles(out, new_path);
            (hpatchz ? ours : theirs).push_back(seconds);
            std::printf("round %d %-8s %.3f s%s\n", round + 1, hpatchz ? "hpatchz" : "zstd", seconds,
                        ok ? "" : " (failed)");
        }
    }
    const double best_ours = *std::min_element(ours.begin(), ours.end());
    const double best_theirs = *std::min_element(theirs.begin(), theirs.end());
    std::printf("best: hpatchz %.3f s, zstd %.3f s, ratio %.3f (goal: at most 1.1)%s\n", best_ours,
                best_theirs, best_ours / best_theirs, same ? "" : "; OUTPUTS DIFFER");
    fs::remove_all(dir);
    return same ? 0 : 1;
}
