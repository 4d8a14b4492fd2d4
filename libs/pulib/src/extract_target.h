#pragma once
// The destination folder of one archive extraction, written only through handles below it.
//
// Archive entries come from servers. Every entry is created by a walk that starts at a handle of the
// destination folder and opens each folder component with O_NOFOLLOW: no component may be a symbolic link,
// "..", or absolute, so nothing lands outside the destination whatever the archive or earlier entries put
// there, and no check can be raced by a link swapped in between the check and the write. The destination
// folder itself may be reached through links (it is ours). This works on handles, never on the process's
// current folder, so extractions on several threads do not disturb each other.
//
// At most a few hundred folder handles are held open at once (the folders most recently used), whatever
// the depth of a path or the number of folders.
//
// Files are written to a temporary name in their folder (".vxpart-" and twelve characters of 0-9 a-z) and
// renamed over the final name once complete, so a failed or stopped extraction leaves no half-written file
// and an existing file is replaced whole. Only a process killed in the middle of a file leaves its
// temporary name behind; RemoveStaleParts clears such leftovers from a folder before it is written again.
// Nothing is flushed to disk per file. File modes keep the archive's permission bits (never set-id bits),
// plus owner read and write, filtered by the umask; a file whose first bytes make it a program (pulib/
// file_mode.h) and whose bits hold no execute bit gets execute bits where it has read bits, less the umask,
// before it is renamed: archives made on Windows give none. A file that comes out with an execute bit
// never keeps a group or world write bit (PULIB::KeptFileMode). Folders get the default mode. The umask
// these rules apply is the one the object is made with, read once for the whole extraction
// (PULIB::CurrentUmask opens /proc each time); the kernel applies the process's own when a file is made.
//
// Relative paths given here are clean: components joined by "/", no "." or ".." and no leading "/" (as
// NormalizeUntrustedRelativePath makes them). Every operation returns 0 or a Windows error number; errno
// keeps the system's detail. One object serves one extraction on one thread.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>

#include "pulib/file_mode.h"

namespace PULIB::detail {

class ExtractTarget {
public:
    // umask: the process's umask (PULIB::CurrentUmask) as the extraction starts.
    explicit ExtractTarget(mode_t umask) : umask_(umask) {}
    ~ExtractTarget();
    ExtractTarget(const ExtractTarget&) = delete;
    ExtractTarget& operator=(const ExtractTarget&) = delete;

    // Opens the destination folder; it must exist.
    std::uint32_t Open(const std::string& dest);

    // Creates the folder and its missing parents.
    std::uint32_t MakeDirs(const std::string& relative);

    // Deletes from the folder (when it exists and is reached without a link) the files and links whose
    // name has exactly the form of a temporary name: what an extraction killed in the middle of a file
    // left there. Nothing else is touched; folders of that name stay. No other extraction may write into
    // the folder meanwhile (its temporary files would go too).
    void RemoveStaleParts(const std::string& relative);

    // One file at a time: BeginFile, any number of Write calls, then CommitFile or AbortFile. The final
    // name is replaced only by CommitFile; a folder there makes BeginFile fail.
    std::uint32_t BeginFile(const std::string& relative, mode_t perm);
    std::uint32_t Write(const void* data, std::size_t size, std::int64_t offset);
    // size: the file's full length when known (a sparse tail is kept as a hole), else -1.
    std::uint32_t CommitFile(std::int64_t size, std::optional<timespec> mtime);
    void AbortFile();

    // A symbolic link, created only when its target is relative and, resolved from the link's folder the
    // way the system will resolve it, stays inside the destination. Any other target gives 5.
    std::uint32_t MakeSymlink(const std::string& relative, const std::string& target);
    // A hard link to a regular file already below the destination.
    std::uint32_t MakeHardlink(const std::string& relative, const std::string& existing);

private:
    // Opens (and, with create, makes) the folder holding relative's last component. On success parent
    // is a cached handle owned by this object and leaf the last component.
    std::uint32_t OpenParent(const std::string& relative, bool create, int& parent, std::string& leaf);
    // A cached handle of a folder below the destination ("" is the destination itself).
    std::uint32_t OpenDir(const std::string& relative, bool create, int& fd);
    std::uint32_t CreateTemp(int parent, const std::string& leaf, mode_t mode, std::string& temp, int& fd);
    std::uint32_t Rename(int parent, const std::string& temp, const std::string& leaf);
    // Gives the file being written its final bits (pulib/file_mode.h): execute bits when its head makes it a
    // program and it has none, and no bits KeptFileMode drops.
    std::uint32_t SettleMode();
    bool IsRealDir(const std::string& relative);
    void CloseCache();

    const mode_t umask_;
    std::string dest_;
    int root_ = -1;
    std::unordered_map<std::string, int> dirs_;

    int file_fd_ = -1;
    int file_parent_ = -1;
    std::string file_temp_;
    std::string file_leaf_;
    std::int64_t file_end_ = 0;
    // The file's first bytes as written so far from its start.
    char file_head_[kProgramHeadSize] = {};
    std::size_t file_head_size_ = 0;
};

}  // namespace PULIB::detail
