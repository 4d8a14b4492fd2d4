#pragma once
// Replacing a whole file so that it is never lost or half written.
//
// WriteFileAtomically writes the data to a new temporary file in the target's folder
// ("<name>.tmp-<random>"), flushes it to disk, gives it the old file's permission bits (a new file gets
// 0666 less the umask), renames it over the target and flushes the folder. Readers see the old content or
// the new, never a mix or a cut. On failure the temporary file is removed and the target is untouched; a
// crash before the rename can leave a temporary file behind, never a damaged target. The folder is not
// created. A target that is a symbolic link is replaced by a regular file (the link is not followed).
//
// With `durable` false the two flushes are left out: for state rewritten often that only has to survive the
// process (a crash of the process still leaves the old content or the new, whole; a crash of the system may
// bring back the old content or an empty file).
//
// Any thread may call it; two writers of the same target each finish whole and the later rename wins.
// error, when given, receives the Windows error number of a failure (pulib/win32_error.h).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace PULIB {

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size,
                         std::uint32_t* error = nullptr, bool durable = true);
bool WriteFileAtomically(const std::wstring& path, const void* data, std::size_t size,
                         std::uint32_t* error = nullptr, bool durable = true);

// Replaces target with a copy of source the same way: the copy is made in a new temporary file beside
// target ("<target>.vantor-copy-" and eight characters of 0-9 a-z, or for a long target name the short
// form of tempname/temp_name.h, so that every name of up to 255 bytes can be copied; source read as
// PULIB::CopyFileByBlocksEx reads it), flushed, given target's permission bits (a new target gets 0666 less
// the umask), renamed over target, and the folder flushed. target is at every moment the old file or the
// new one, never a part, and source stays. target's folder is created when missing; a link at target is
// replaced, not followed.
// Returns CopyFileByBlocksEx's step code (pulib/files.h): kCopyOk, a code of the copy, or
// kCopyTargetCreateFailed when the temporary file cannot be made, flushed or renamed; error, when given,
// receives the Windows error number of a failure, and errno is the failing step's. With `durable` false the
// two flushes are left out. With mode given, the copy gets those permission bits instead of target's
// (pulib/file_mode.h decides them for a file put in place).
int CopyFileAtomically(const std::wstring& source, const std::wstring& target, std::uint32_t* error = nullptr,
                       bool durable = true, std::optional<mode_t> mode = std::nullopt);

// The two temporary names, for a caller that removes what a write or a copy killed before its rename left
// behind. name and target_name are file names without folder.
//
// IsReplaceTempName: name is "<target_name>.tmp-" and eight characters of 0-9 a-z, the temporary file of
// WriteFileAtomically and PrepareFileReplace. They write the program's own state in its own folders, where
// no one else puts a file of that form.
//
// IsCopyTempName: name is the temporary file of CopyFileAtomically, "<target_name>.vantor-copy-" and eight
// characters of 0-9 a-z; when that would not fit in 255 bytes (a target_name of 235 bytes or more), the
// short stem of target_name (tempname::Stem with tempname::kCopy) in place of target_name, and only that.
// The copy places files into folders that are not the program's own (a game's folder, a player's kept
// files), where a game or a player may well have a "<file>.tmp-" of their own: a clean-up there has to tell
// its temporaries by a name that no one but this copy makes. A copy of an older launcher (which used the
// ".tmp-" form) cannot be told from such a file, so what it left is no copy's to remove.
bool IsReplaceTempName(std::string_view name, std::string_view target_name);
bool IsCopyTempName(std::string_view name, std::string_view target_name);

// The three steps of WriteFileAtomically, for a writer that must replace one file in a fixed order while
// the slow part runs in parallel: PrepareFileReplace writes and flushes the temporary file (any number may
// run at once for the same target); RenamePrepared renames it over the target (the renames decide which
// content stays, so the caller orders them); FlushFolderOf flushes the target's folder, after which the
// rename survives a power cut. A prepared file that will not be renamed is removed with DiscardPrepared.
// A failed step removes the temporary file. The hook below runs in RenamePrepared. With `durable` false
// the temporary file is not flushed (and the caller leaves out FlushFolderOf).
struct PreparedFile {
    std::string path;  // the target
    std::string temp;  // the flushed temporary file; empty once renamed or discarded
};
bool PrepareFileReplace(const std::string& path, const void* data, std::size_t size, PreparedFile& prepared,
                        std::uint32_t* error = nullptr, bool durable = true);
bool RenamePrepared(PreparedFile& prepared, std::uint32_t* error = nullptr);
void DiscardPrepared(PreparedFile& prepared);
void FlushFolderOf(const std::string& path);

// For tests only: called with the temporary file's path once it is complete and flushed, just before the
// rename. A test can end the process there to show that an interrupted write loses nothing. Null removes
// the hook.
void SetAtomicWriteHookForTesting(void (*hook)(const char* temp_path));

}  // namespace PULIB
