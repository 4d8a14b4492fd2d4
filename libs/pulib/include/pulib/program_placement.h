#pragma once
// Putting a new version of a program folder's files in place so that no interruption breaks the folder, and
// putting right, at the next start of any program of the folder, a placement that was killed half-way.
//
// The staging folder "<folder>/.launcher_setup.staging" holds a placement's work:
//   new/      the new files in the folder's layout; the one who places fills it before Prepare
//   backup/   the old file of every path the placement replaces: a hard link to it (a copy where the file
//             system refuses the link), made before anything of the folder changes
//   journal   how far the placement got, written to a temporary file, flushed and renamed:
//             (none)   nothing of the folder has changed: a recovery removes the staging (a kept file whose
//                      path is empty in the folder, as an older installer left them, goes back first)
//             placing  the new files are going in: a recovery undoes the placement (every replaced path gets
//                      its old file back by a rename over the new one, every added path goes, every folder
//                      the placement made goes when it is empty), then removes the staging
//             placed   every new file is in and the work that goes with them is done (Commit): the point of
//                      no return; a recovery only removes the staging
// Each new file goes in by one rename(2) over the old one, in the caller's order, so no moment of the
// placement leaves a path of the folder missing: a kill anywhere leaves every program there, old or new.
// Which files went in is read from the staging itself (a new file leaves new/ by the rename that puts it
// in, an old one leaves backup/ by the rename that puts it back), so the journal is written at its two turns
// only and an undo cut half-way is simply undone again. The new files and the backups are flushed to disk
// (syncfs) before the journal says placing, and the folder again before it says placed and before a staging
// is removed after an undo, so a power cut leaves the same states.
//
// Lock: the one who places holds an exclusive flock(2) on the program folder itself from Begin to Finish or
// Undo (or its end). A recovery takes the same lock without waiting, and leaves the folder alone while
// anyone else holds it: the staging of a running installer is never touched. The lock goes with the process,
// so a killed installer's staging is free for the next start. A file system that has no such locks (flock
// fails other than "held") leaves a recovery with nothing it can be sure of: it does nothing (kBusy).
//
// A journal that cannot be read (not this layout, a path that leaves the folder) and an undo that cannot put
// a file back keep the staging as it is (kFailed): it may hold the only copy of an old file.
//
// Threads: a ProgramPlacement is used from one thread. RecoverPlacement may run on any thread; it keeps no
// state. Nothing here logs: texts come back to the caller (RecoverProgramFolderAtStart writes its one line to
// the standard error stream).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace PULIB {

inline constexpr char kPlacementStagingName[] = ".launcher_setup.staging";

enum class RecoveryResult {
    kNothing,   // no staging
    kRemoved,   // a staging without a journal: nothing of the folder had changed (or only missing files
                // an older installer had moved aside, which are back)
    kUndone,    // the folder holds the old version again
    kFinished,  // the placement had passed its point of no return: the folder holds the new version
    kBusy,      // someone else holds the folder (a running installer): nothing touched
    kFailed,    // the staging cannot be put right: kept as it is
};

struct PlacementRecovery {
    RecoveryResult result = RecoveryResult::kNothing;
    std::string text;  // what was done, or why not; empty for kNothing
};

class ProgramPlacement {
public:
    ProgramPlacement() = default;
    // Releases the lock. Whatever stands stays as it is: a placement neither finished nor undone is taken
    // as a killed one by the next recovery.
    ~ProgramPlacement();
    ProgramPlacement(const ProgramPlacement&) = delete;
    ProgramPlacement& operator=(const ProgramPlacement&) = delete;

    // Locks folder (an existing folder), puts right the staging a killed placement left there (as
    // RecoverPlacement does), and makes a new, empty staging. False, with a text, when someone else holds the
    // folder or a left staging cannot be put right; nothing is touched then.
    bool Begin(const std::string& folder, std::string* error);
    // What Begin did with a staging it found (kNothing when there was none).
    const PlacementRecovery& recovery() const { return recovery_; }
    std::string StagingFolder() const;
    std::string NewFilesFolder() const;  // <staging>/new: the caller makes and fills it

    // files: paths relative to new/ (and to the folder), in the order they go in; the file that says which
    // version is installed goes last. Refuses a path that is not plain (NormalizeUntrustedRelativePath must
    // give it back unchanged), leaves the folder (JoinUntrustedPath), is given twice, is not a file or a link
    // in new/, or meets a folder where it goes, or a file where a folder of it goes. Then keeps every old
    // file in backup/, flushes, and writes the journal "placing". When it fails nothing of the folder has
    // changed.
    bool Prepare(const std::vector<std::string>& files, std::string* error);
    std::size_t size() const { return files_.size(); }
    std::size_t placed() const { return next_; }

    // Puts the next file in: makes its missing folders and renames it over the old one.
    bool PlaceNext(std::string* error);

    // The point of no return, once every file is in: the journal says placed.
    bool Commit(std::string* error);
    // Removes the staging after Commit and releases the lock.
    bool Finish(std::string* error);
    // At any point before Commit: undoes what went in (as a recovery does) and removes the staging, then
    // releases the lock. False, with the staging kept, when a file cannot be put back.
    bool Undo(std::string* error);

private:
    void Release();

    std::string folder_;
    std::string staging_;
    int folder_fd_ = -1;
    bool prepared_ = false;
    PlacementRecovery recovery_;
    // Each path in its order, with whether it has an old file kept in backup/.
    std::vector<std::pair<std::string, bool>> files_;
    std::vector<std::string> folders_;  // the folders the placement makes, parents first
    std::size_t next_ = 0;
};

// Puts right the staging a killed placement left in folder. Costs one lstat when there is none.
PlacementRecovery RecoverPlacement(const std::string& folder);

// What the programs of the folder call first in their start-up, before anything reads, runs or deletes a
// file of the folder: RecoverPlacement of the program folder (GetModuleDir, pulib/paths.h), and, when there
// was a staging, one line "<program>: <text>" on the standard error stream (the file log, whose folder the
// version file names, does not run yet).
void RecoverProgramFolderAtStart(const char* program);

// For tests only: called with the step's name before each step a test may want to stop a placement at:
// "backup" (an old file is kept), "place" (a new file goes in), "commit" (the journal says placed), "clean"
// (the staging is removed after Commit), "undo" (an old file is put back or an added one removed). Null
// removes the hook.
void SetPlacementHookForTesting(void (*hook)(const char* step));

}  // namespace PULIB
