/*
 * Builds and reads an installer made of a program, a 7z archive and a trailer. MakeInstaller
 * copies the folder under a kPayloadRoot root in a work folder beside out and packs it. It then
 * writes the program, the archive and the trailer into out + ".tmp" and renames that file to out.
 * ReadPayload works from the file's end: it checks the marker, decodes the size, and copies the
 * size bytes before the trailer. The two functions share only the trailer layout.
 */
#include "setup_payload.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "pulib/7z_utils.h"
#include "pulib/strings.h"

namespace launcher_setup {
namespace {

namespace fs = std::filesystem;
// sizeof counts the terminating NUL. For the 8-character marker this gives 8, so the trailer is 16
// bytes.
constexpr std::size_t kMarkerSize = sizeof(kPayloadMarker) - 1;
constexpr std::size_t kTrailerSize = 8 + kMarkerSize;

// Always returns false, so callers can report and fail in one return. A null error is allowed.
bool Fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
    return false;
}

// Copies exactly count bytes in 64 KiB chunks. For example, 150000 goes as 65536, 65536 and 18928.
// Input that ends early fails.
bool CopyBytes(std::ifstream& in, std::ofstream& out, std::uint64_t count) {
    std::vector<char> buffer(1 << 16);
    while (count > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        if (!in.read(buffer.data(), static_cast<std::streamsize>(chunk)) ||
            !out.write(buffer.data(), static_cast<std::streamsize>(chunk))) {
            return false;
        }
        count -= chunk;
    }
    return true;
}

}  // namespace

bool MakeInstaller(const std::string& setup_program, const std::string& folder, const std::string& out,
                   std::string* error, bool store_only) {
    std::error_code ec;
    // For out "/x/qds_setup", the work folder is "/x/qds_setup.packing". It is cleared first, so
    // leftovers from an earlier run start over empty.
    const fs::path work = fs::path(out).parent_path() / (fs::path(out).filename().string() + ".packing");
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    // The archive holds the folder's files under one root named kPayloadRoot.
    const fs::path root = work / kPayloadRoot;
    // copy_symlinks copies links as links rather than as their targets.
    fs::copy(folder, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        fs::remove_all(work, ec);
        return Fail(error, "cannot copy " + folder + ": " + ec.message());
    }
    const fs::path archive = work / "payload.7z";
    PULIB::C7zUtils packer;
    packer.SetStoreOnly(store_only);
    const int packed =
        packer.Compress(PULIB::Utf8ToWide(root.string()), PULIB::Utf8ToWide(archive.string()), true, 0, L"");
    if (packed != 0) {
        fs::remove_all(work, ec);
        return Fail(error, "cannot pack the payload: " + std::to_string(packed));
    }
    const std::uint64_t size = fs::file_size(archive, ec);
    const fs::path temp = out + ".tmp";
    {
        std::ifstream program(setup_program, std::ios::binary);
        std::ifstream payload(archive, std::ios::binary);
        std::ofstream result(temp, std::ios::binary | std::ios::trunc);
        if (!program || !payload || !result) {
            fs::remove_all(work, ec);
            return Fail(error, "cannot open the installer's parts");
        }
        result << program.rdbuf() << payload.rdbuf();
        unsigned char trailer[kTrailerSize];
        // Little endian: a size of 0x012345 is written as 45 23 01 00 00 00 00 00.
        for (int i = 0; i < 8; ++i) {
            trailer[i] = static_cast<unsigned char>(size >> (8 * i));
        }
        std::memcpy(trailer + 8, kPayloadMarker, kMarkerSize);
        result.write(reinterpret_cast<const char*>(trailer), kTrailerSize);
        if (!result.flush()) {
            fs::remove_all(work, ec);
            return Fail(error, "cannot write " + temp.string());
        }
    }
    fs::remove_all(work, ec);
    // The rename comes last, so out is either what it was before or the whole installer.
    chmod(temp.c_str(), 0755);
    fs::rename(temp, out, ec);
    return ec ? Fail(error, "cannot rename " + temp.string()) : true;
}

bool ReadPayload(const std::string& installer, const std::string& archive_out, std::string* error) {
    // Opening at the end (ate) lets tellg give the file's size.
    std::ifstream in(installer, std::ios::binary | std::ios::ate);
    if (!in) {
        return Fail(error, "cannot read " + installer);
    }
    const std::uint64_t total = static_cast<std::uint64_t>(in.tellg());
    if (total < kTrailerSize) {
        return Fail(error, "the installer carries no payload");
    }
    unsigned char trailer[kTrailerSize];
    in.seekg(static_cast<std::streamoff>(total - kTrailerSize));
    if (!in.read(reinterpret_cast<char*>(trailer), kTrailerSize) ||
        std::memcmp(trailer + 8, kPayloadMarker, kMarkerSize) != 0) {
        return Fail(error, "the installer carries no payload (cut or damaged)");
    }
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) {
        size = (size << 8) | trailer[i];
    }
    // This check keeps the seek below at or after the start of the file. For example, with a total
    // of 1000, sizes above 984 fail.
    if (size == 0 || size > total - kTrailerSize) {
        return Fail(error, "the payload's size does not fit the installer (cut or damaged)");
    }
    in.seekg(static_cast<std::streamoff>(total - kTrailerSize - size));
    std::ofstream out(archive_out, std::ios::binary | std::ios::trunc);
    if (!out || !CopyBytes(in, out, size) || !out.flush()) {
        return Fail(error, "cannot copy the payload to " + archive_out);
    }
    return true;
}

}  // namespace launcher_setup
