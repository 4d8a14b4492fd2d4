// hpatchz: applies a binary patch to a file.
//
//   hpatchz OLD PATCH NEW
//
// PATCH is one zstd frame made with OLD as its reference ("zstd --patch-from=OLD NEWFILE -o PATCH", with
// or without --long=31; match windows up to 2 GiB are accepted). The patched content is streamed into a
// temporary file beside NEW ("NEW.vantor-patch-" and six characters of A-Z a-z 0-9, or for a long name of
// NEW the short form of tempname/temp_name.h: a name of the launcher's own, by which it tells what a killed
// run left from a game's files), which becomes NEW by a rename only once it is complete and closed; then the
// tool prints "patch ok!" and exits 0. Any failure (a missing argument, an unreadable OLD or PATCH, a patch
// that does not fit OLD, a truncated patch, a full disk) prints its reason, leaves NEW as it was and exits
// non-zero. The launcher looks for the marker in what the tool writes, so nothing else prints it.

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileread/regular_file.h"
#include "tempname/temp_name.h"

namespace {

constexpr int kWindowLogMax = 31;  // 2 GiB, the largest zstd --long allows

int Fail(const std::string& reason) {
    std::fprintf(stderr, "hpatchz: %s\n", reason.c_str());
    return 1;
}

std::string Errno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Opens a game or patch file as the launcher's bounded reader does: a FIFO in the game folder cannot hang
// the tool, and anything but a regular file (a link to one is fine) is refused.
bool OpenRegular(const std::string& path, struct stat& st, int& fd, std::string& error) {
    fileread::Result result = fileread::Result::kOk;
    fd = fileread::OpenRegularFile(path, fileread::Links::kFollow, st, result);
    if (fd >= 0)
        return true;
    error =
        result == fileread::Result::kNotRegular ? "not a regular file: " + path : Errno("cannot open", path);
    return false;
}

// The old file, mapped read-only for the life of the patch.
class MappedFile {
public:
    ~MappedFile() {
        if (data_ != nullptr) {
            munmap(data_, size_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool Open(const std::string& path, std::string& error) {
        struct stat st {};
        if (!OpenRegular(path, st, fd_, error))
            return false;
        size_ = static_cast<size_t>(st.st_size);
        if (size_ == 0) {
            return true;
        }
        void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (data == MAP_FAILED) {
            error = Errno("cannot map", path);
            return false;
        }
        data_ = data;
        madvise(data_, size_, MADV_SEQUENTIAL);
        return true;
    }
    const void* data() const { return data_; }
    size_t size() const { return size_; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Decodes the patch into out_fd; false with the reason in error.
bool Decode(const MappedFile& old_file, int patch_fd, int out_fd, std::string& error) {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (dctx == nullptr) {
        error = "out of memory";
        return false;
    }
    std::vector<char> in_buffer(ZSTD_DStreamInSize());
    std::vector<char> out_buffer(ZSTD_DStreamOutSize());
    bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kWindowLogMax)) &&
              !ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, old_file.data(), old_file.size()));
    if (!ok) {
        error = "cannot set up the decoder";
    }
    size_t pending = 1;       // ZSTD_decompressStream's hint: 0 once the frame is complete
    bool frame_done = false;  // anything after the one frame is refused
    while (ok) {
        const ssize_t n = read(patch_fd, in_buffer.data(), in_buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::string("cannot read the patch: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        if (frame_done) {
            error = "data after the end of the patch";
            ok = false;
            break;
        }
        ZSTD_inBuffer in{in_buffer.data(), static_cast<size_t>(n), 0};
        while (in.pos < in.size) {
            ZSTD_outBuffer out{out_buffer.data(), out_buffer.size(), 0};
            pending = ZSTD_decompressStream(dctx, &out, &in);
            if (ZSTD_isError(pending)) {
                error = std::string("the patch does not apply: ") + ZSTD_getErrorName(pending);
                ok = false;
                break;
            }
            if (!WriteAll(out_fd, out_buffer.data(), out.pos)) {
                error = std::string("cannot write the new file: ") + std::strerror(errno);
                ok = false;
                break;
            }
            if (pending == 0) {
                frame_done = true;
                if (in.pos < in.size) {
                    error = "data after the end of the patch";
                    ok = false;
                }
                break;
            }
        }
    }
    // The decoder may still hold output after the last input byte.
    while (ok && !frame_done) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        ZSTD_outBuffer out{out_buffer.data(), out_buffer.size(), 0};
        pending = ZSTD_decompressStream(dctx, &out, &in);
        if (ZSTD_isError(pending)) {
            error = std::string("the patch does not apply: ") + ZSTD_getErrorName(pending);
            ok = false;
        } else if (!WriteAll(out_fd, out_buffer.data(), out.pos)) {
            error = std::string("cannot write the new file: ") + std::strerror(errno);
            ok = false;
        } else if (pending == 0) {
            frame_done = true;
        } else if (out.pos == 0) {
            error = "the patch is truncated";
            ok = false;
        }
    }
    ZSTD_freeDCtx(dctx);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || argv[1][0] == '\0' || argv[2][0] == '\0' || argv[3][0] == '\0') {
        std::fprintf(stderr, "usage: hpatchz OLD PATCH NEW\n");
        return 2;
    }
    const std::string old_path = argv[1];
    const std::string patch_path = argv[2];
    const std::string new_path = argv[3];

    std::string error;
    MappedFile old_file;
    if (!old_file.Open(old_path, error)) {
        return Fail(error);
    }
    int patch_fd = -1;
    struct stat patch_st {};
    if (!OpenRegular(patch_path, patch_st, patch_fd, error)) {
        return Fail(error);
    }
    posix_fadvise(patch_fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::string temp_path = tempname::PathBeforeRandom(new_path, tempname::kPatchTool) + "XXXXXX";
    const int out_fd = mkostemp(temp_path.data(), O_CLOEXEC);
    if (out_fd < 0) {
        close(patch_fd);
        return Fail(Errno("cannot create a file beside", new_path));
    }
    // mkostemp makes the file private; the new file gets the usual rights of a created file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(out_fd, 0666 & ~mask);

    bool ok = Decode(old_file, patch_fd, out_fd, error);
    close(patch_fd);
    if (close(out_fd) != 0 && ok) {
        error = Errno("cannot write", temp_path);
        ok = false;
    }
    if (ok && rename(temp_path.c_str(), new_path.c_str()) != 0) {
        error = Errno("cannot rename the new file to", new_path);
        ok = false;
    }
    if (!ok) {
        unlink(temp_path.c_str());
        return Fail(error);
    }
    std::printf("patch ok!\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}
