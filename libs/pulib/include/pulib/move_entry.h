#pragma once
// Moving a file, link or folder to another name on any file system, so that nothing is lost or half made.
//
// MoveEntry renames `from` to `to` where both lie on one file system. Across file systems (EXDEV) it
// copies, links as links: a file or link is copied beside `to` ("<to>.vantor-move"), the copy of a file
// flushed to disk, then renamed over `to`, so no half-copied file ever stands at `to`; a folder is made at
// `to` (it must not exist) and filled, and removed again when the copy fails. Only once the copy stands
// whole is `from` removed. A failed copy leaves `from` as it was.
//
// With replace false an entry at `to` is never replaced, not even an empty folder (EEXIST). With replace
// true a file or link at `to` is replaced as rename(2) replaces it.
//
// Returns the failure (an errno value in the generic category), or none. A source that cannot be removed
// after a whole copy is no failure (everything is at `to`): its error goes to source_error when given.
//
// Threads: any; it keeps no state.

#include <string>
#include <system_error>

namespace PULIB {

std::error_code MoveEntry(const std::string& from, const std::string& to, bool replace,
                          std::error_code* source_error = nullptr);

// rename(2) alone, with the replace rule above (renameat2 RENAME_NOREPLACE, else a test first).
std::error_code RenameEntry(const std::string& from, const std::string& to, bool replace);

}  // namespace PULIB
