#pragma once
// The permission bits of a game file the launcher writes: put in place from a download, a patch or an
// archive, mended in place by a repair, or the player's own file brought back after a reinstall.
//
// Downloaded content carries no mode, and the file lists that name it carry none either, so a game file
// written from one would be a plain file and its program could not start. PlacedFileMode decides the bits
// once for every such writer: a file that replaces another keeps that file's bits; a new file gets those
// of any created file (0666 less the umask); and content that is a program (an ELF image or a "#!"
// script) gets execute bits wherever it has read bits, less the umask, as "chmod +x" gives them. An
// archive's extraction, which sees a file's first bytes as it writes them, gives a program that the
// archive leaves without execute bits (a zip made on Windows) its bits by the same rule through
// IsProgramHead and RunnableMode.
//
// Whatever bits a file keeps (those of the file it replaces, an archive's, the player's own) pass through
// KeptFileMode, and so do those RunnableMode gives: set-id bits are dropped, so are the write bits the
// umask removes, and a file that comes out with any execute bit has no group or world write bit. A game
// folder may hold files that an older launcher or another tool left writable by anyone (0666, 0777); were
// such bits kept on a program, any local user could change the code the player runs.
//
// The mask is read from /proc by CurrentUmask, an open and a parse each time: a writer of many files reads
// it once when its extraction or its pass over the files starts and hands it to every file's decision.
//
// The functions keep no state (but the count of CurrentUmask's calls that tests read), never change the
// process's umask (so any thread may call them at any time) and never log. Paths are UTF-8.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace PULIB {

// How many of a file's first bytes tell whether it is a program.
inline constexpr std::size_t kProgramHeadSize = 4;

// Whether a file whose first bytes are head (its first kProgramHeadSize bytes, or the whole file when it is
// shorter) is a program the system runs as it stands: the ELF magic "\x7fELF" or a script's "#!".
bool IsProgramHead(const void* head, std::size_t size);

// IsProgramHead for the regular file at path. False when it is not a regular file or cannot be read.
bool IsProgramFile(const std::string& path);

// The bits a file keeps from mode under mask (the umask): mode's permission bits less set-id bits and the
// write bits mask removes; with any execute bit left, less the group and world write bits too.
mode_t KeptFileMode(mode_t mode, mode_t mask);

// The bits of a program from its bits as they stand: execute bits added wherever it has read bits, less
// mask (the umask), as "chmod +x" gives them, all through KeptFileMode (the group and world write bits go
// before a program is made runnable).
mode_t RunnableMode(mode_t mode, mode_t mask);

// The process's file-creation mask, read from /proc/self/status on every call; 022 when that cannot tell.
mode_t CurrentUmask();

// For tests only: how many times this process has called CurrentUmask.
std::uint64_t CurrentUmaskReadsForTesting();

// The permission bits (07777) of the regular file at path, links followed; none when there is none.
std::optional<mode_t> RegularFileMode(const std::string& path);

// The permission bits for the content at content_path put in place of a file whose bits were replaced
// (none: nothing was there) under mask (the umask, CurrentUmask), as the header comment says.
mode_t PlacedFileMode(const std::string& content_path, std::optional<mode_t> replaced, mode_t mask);

}  // namespace PULIB
