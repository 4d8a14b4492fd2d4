/*
 * Places a set of new program files into a folder so that an interrupted installation can be
 * finished or undone. A staging folder inside the folder holds new/ (filled by the caller),
 * backup/ (hard links or copies of the files being replaced) and a journal whose state reads
 * placing or placed. ProgramPlacement runs Begin (flock the folder and recover any old staging),
 * Prepare (keep the old files and write a placing journal), PlaceNext once per file, Commit
 * (placed) and Finish, or Undo after Begin. RecoverPlacement takes the same lock and then keeps
 * the new version, restores the old one, or drops an unused staging.
 */
#include "pulib/program_placement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>

#include "fileread/regular_file.h"
#include "pulib/atomic_file.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"

namespace PULIB {
namespace {

namespace fs = std::filesystem;

// Test hook, called with a step name (backup, place, undo, commit, clean) just before the change
// that step marks; null means no hook.
std::atomic<void (*)(const char*)> g_placement_hook{nullptr};

void PlacementStep(const char* step) {
    if (auto* hook = g_placement_hook.load()) {
        hook(step);
    }
}

// Entries inside the staging folder: the journal file, the tree of new files and the tree of old
// files.
constexpr char kJournalName[] = "journal";
constexpr char kNewName[] = "new";
constexpr char kBackupName[] = "backup";
// First line of every journal; ParseJournal refuses any other.
constexpr char kJournalHeader[] = "vantor placement journal 1";
// Largest journal read back: 16 << 20 bytes, or 16 MiB.
constexpr std::size_t kMaxJournal = std::size_t{16} << 20;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Stores text in error when one is given and returns false, so callers can return its result
// directly.
bool Refuse(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

// Uses lstat, not stat: a symbolic link counts as present even when its target is gone.
bool Lexists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// What a journal says. files: each path with whether the placement keeps an old file for it.
struct Journal {
    std::string state;  // "placing" or "placed"
    // Folders that the placement creates, outer before inner ("bin" before "bin/lib"), so undoing
    // them in reverse removes the inner ones first.
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, bool>> files;
};

bool PlainPath(const std::string& path) {
    // A path is accepted only when normalizing it under the untrusted-path rules leaves it
    // unchanged, so any path the normalizer would rewrite or reject is refused.
    std::string normal;
    return NormalizeUntrustedRelativePath(path, normal) && normal == path;
}

std::string JournalText(const Journal& journal) {
    // Example: a placing journal with folder "lib", the old file "bin/app" and the new file
    // "lib/x.so" holds the header, then "state placing", "folder lib", "replace bin/app" and "add
    // lib/x.so", one per line.
    std::string text = std::string(kJournalHeader) + "\nstate " + journal.state + "\n";
    for (const std::string& folder : journal.folders) {
        text += "folder " + folder + "\n";
    }
    for (const auto& [path, old] : journal.files) {
        text += std::string(old ? "replace " : "add ") + path + "\n";
    }
    return text;
}

// Paths cannot hold a line break: the untrusted-path rules refuse control characters.
bool ParseJournal(const std::string& text, Journal& journal) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kJournalHeader) {
        return false;
    }
    if (!std::getline(in, line) || (line != "state placing" && line != "state placed")) {
        return false;
    }
    // Keeps "placing" or "placed", the part after the six characters of "state ".
    journal.state = line.substr(6);
    while (std::getline(in, line)) {
        // Only the first space splits the kind from the path, so a path may itself hold spaces.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) {
            return false;
        }
        const std::string kind = line.substr(0, space);
        std::string path = line.substr(space + 1);
        if (!PlainPath(path)) {
            return false;
        }
        if (kind == "folder") {
            journal.folders.push_back(std::move(path));
        } else if (kind == "replace" || kind == "add") {
            journal.files.emplace_back(std::move(path), kind == "replace");
        } else {
            return false;
        }
    }
    // getline stops at the end of the input or on a stream error; only the end of the input counts
    // as a whole journal.
    return in.eof();
}

bool WriteJournal(const std::string& staging, const Journal& journal, std::string* error) {
    const std::string text = JournalText(journal);
    std::uint32_t code = 0;
    // The journal is written through WriteFileAtomically; a failure reports the numeric code it
    // gave.
    if (!WriteFileAtomically(staging + "/" + kJournalName, text.data(), text.size(), &code)) {
        return Refuse(error,
                      "cannot write the journal of " + staging + " (error " + std::to_string(code) + ")");
    }
    return true;
}

// Puts the folder back as the journal's placement found it, from what the staging holds: a file still in
// new/ never went in; a replaced one whose old file is still in backup/ gets it back by a rename over the new
// one (a path is never missing); an added one goes. Reverse order, so the version file goes back first.
bool UndoFromStaging(const std::string& folder, const std::string& staging, const Journal& journal,
                     std::string* error) {
    std::string failures;
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
        const auto& [path, old] = *it;
        std::string target;
        // A path that would resolve outside the folder is never touched. It is reported, and the
        // other files still go back.
        if (!JoinUntrustedPath(folder, path, target)) {
            failures += " " + path + " (leaves the folder)";
            continue;
        }
        // The new file is still staged, so its rename never happened and the folder still holds
        // the old file or none.
        if (Lexists(staging + "/" + kNewName + "/" + path)) {
            continue;
        }
        const std::string kept = staging + "/" + kBackupName + "/" + path;
        if (old) {
            if (!Lexists(kept)) {
                continue;  // put back already
            }
            PlacementStep("undo");
            // The backup holds the old content (as a hard link or a copy). Renaming it over the
            // target replaces the entry in one step, so the path holds either the new file or the
            // old one.
            if (::rename(kept.c_str(), target.c_str()) != 0) {
                failures += " " + path + " (" + ErrnoText(errno) + ")";
            }
        } else {
            PlacementStep("undo");
            // ENOENT means the file is already gone, as after an earlier undo that stopped
            // part-way.
            if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
                failures += " " + path + " (" + ErrnoText(errno) + ")";
            }
        }
    }
    // Every file is tried before failing, and folders are removed only when all files went back.
    // The staging stays, so a later recovery can try again.
    if (!failures.empty()) {
        return Refuse(error,
                      "cannot put back in " + folder + ":" + failures + "; the old files stay in " + staging);
    }
    // Reverse order removes "bin/lib" before "bin", so a parent emptied this way can go as well.
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) {
        std::string target;
        if (JoinUntrustedPath(folder, *it, target)) {
            ::rmdir(target.c_str());  // only when empty: what someone else put there stays
        }
    }
    return true;
}

bool RemoveStaging(const std::string& staging, std::string* error) {
    std::error_code ec;
    // Removes the whole staging, new/ and backup/ included; errors come back in ec rather than as
    // exceptions.
    fs::remove_all(staging, ec);
    if (ec) {
        return Refuse(error, "cannot remove " + staging + ": " + ec.message());
    }
    return true;
}

// A staging without a journal is removed, as nothing of the folder changed before the journal was written.
// Its backup/ then holds only links to files that stand in the folder, except in a staging left by an older
// installer, which moved each old file aside before putting the new one in: an old file whose path is empty
// in the folder goes back first (the folder is then no exact version, but no file is missing). The number
// put back, or -1 when one cannot be.
int PutBackWhatIsMissing(const std::string& folder, const std::string& staging) {
    const fs::path kept = fs::path(staging) / kBackupName;
    std::error_code ec;
    int put_back = 0;
    // Without a backup/ tree, nothing was moved aside and nothing needs to go back.
    if (!Lexists(kept.string())) {
        return 0;
    }
    for (fs::recursive_directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec)) {
        // Real folders are only walked through; a symbolic link, even one to a folder, is moved
        // like a file.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            continue;
        }
        const std::string relative = fs::relative(it->path(), kept, ec).string();
        std::string target;
        // A target that exists is left alone, since its backup links to it or the folder already
        // holds a file there. Paths that cannot be made relative, or that would leave the folder,
        // are skipped.
        if (ec || !JoinUntrustedPath(folder, relative, target) || Lexists(target)) {
            continue;
        }
        // Errors here are not checked: the rename below fails instead and stops the walk.
        fs::create_directories(fs::path(target).parent_path(), ec);
        if (::rename(it->path().c_str(), target.c_str()) != 0) {
            // The walk stops at the first file that cannot go back, and the staging is kept for a
            // later attempt; files already moved stay where they are.
            return -1;
        }
        ++put_back;
    }
    return ec ? -1 : put_back;
}

// syncfs flushes the whole file system that holds the folder, so the renames and links made so far
// reach disk before the next journal change or removal. Its result is ignored.
void FlushFileSystem(int folder_fd) {
    if (folder_fd >= 0) {
        ::syncfs(folder_fd);
    }
}

// The recovery proper, with the folder's lock held (folder_fd).
PlacementRecovery RecoverLocked(const std::string& folder, int folder_fd) {
    const std::string staging = folder + "/" + kPlacementStagingName;
    struct stat st {};
    // No staging means nothing was interrupted; the result is empty.
    if (::lstat(staging.c_str(), &st) != 0) {
        return {};
    }
    std::string error;
    if (!S_ISDIR(st.st_mode)) {
        // Not a staging of ours (a link is removed, never followed).
        if (::unlink(staging.c_str()) != 0) {
            return {RecoveryResult::kFailed, "cannot remove " + staging + ": " + ErrnoText(errno)};
        }
        return {RecoveryResult::kRemoved, "removed " + staging + ", which was no folder"};
    }
    std::string text;
    // The journal must be a regular file (links are refused) of at most kMaxJournal bytes.
    const fileread::Result read =
        fileread::ReadRegularFile(staging + "/" + kJournalName, kMaxJournal, text, fileread::Links::kRefuse);
    // No journal means Prepare never wrote it, so no new file was renamed into the folder.
    if (read == fileread::Result::kMissing) {
        const int put_back = PutBackWhatIsMissing(folder, staging);
        if (put_back < 0) {
            return {RecoveryResult::kFailed,
                    "cannot put back the old files kept in " + staging + "; kept as it is"};
        }
        // Files moved back reach disk before the staging that held them is deleted.
        FlushFileSystem(folder_fd);
        if (!RemoveStaging(staging, &error)) {
            return {RecoveryResult::kFailed, error};
        }
        if (put_back > 0) {
            return {RecoveryResult::kRemoved,
                    "put back " + std::to_string(put_back) +
                        " old files that an installation stopped half-way had moved "
                        "aside, and removed its staging"};
        }
        return {RecoveryResult::kRemoved,
                "removed the staging of an installation that was stopped before it changed the folder"};
    }
    Journal journal;
    // An unreadable or foreign journal keeps the staging untouched and fails, which also makes
    // Begin refuse. Recovery does not guess at what the journal meant.
    if (read != fileread::Result::kOk || !ParseJournal(text, journal)) {
        const std::string why =
            read == fileread::Result::kOk ? "not a journal of this layout" : fileread::Describe(read);
        return {RecoveryResult::kFailed,
                "the journal in " + staging + " cannot be read (" + why + "); the staging is kept as it is"};
    }
    // The journal turns placed only after every file was renamed and flushed (see Commit), so the
    // new version is whole and only the staging goes.
    if (journal.state == "placed") {
        PlacementStep("clean");
        if (!RemoveStaging(staging, &error)) {
            return {RecoveryResult::kFailed, error};
        }
        return {
            RecoveryResult::kFinished,
            "finished an installation that was stopped after its files were in place: the new version stays"};
    }
    // In the placing state some files may already be in, so each goes back as UndoFromStaging
    // decides.
    if (!UndoFromStaging(folder, staging, journal, &error)) {
        return {RecoveryResult::kFailed, error};
    }
    FlushFileSystem(folder_fd);
    if (!RemoveStaging(staging, &error)) {
        return {RecoveryResult::kFailed, error};
    }
    return {
        RecoveryResult::kUndone,
        "undid an installation that was stopped while it placed its files: the old version is whole again"};
}

// Opens folder for its lock; -1 when it cannot be opened.
int OpenForLock(const std::string& folder) {
    // O_DIRECTORY makes anything but a folder fail. This descriptor is what flock locks, and
    // closing it drops the lock.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void SetPlacementHookForTesting(void (*hook)(const char* step)) {
    g_placement_hook.store(hook);
}

PlacementRecovery RecoverPlacement(const std::string& folder) {
    const std::string staging = folder + "/" + kPlacementStagingName;
    struct stat st {};
    // The lstat check avoids opening and locking when there is no staging. An empty folder is
    // refused, so "/" plus the staging name is never looked at.
    if (folder.empty() || ::lstat(staging.c_str(), &st) != 0) {
        return {};
    }
    const int fd = OpenForLock(folder);
    if (fd < 0) {
        return {RecoveryResult::kFailed, "cannot open " + folder + ": " + ErrnoText(errno)};
    }
    // The lock is taken without waiting: a held lock means an installer is working on the folder,
    // and recovery leaves the folder to it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        return {RecoveryResult::kBusy,
                why == EWOULDBLOCK ? "an installer is placing files into " + folder + "; left alone"
                                   : "cannot lock " + folder + " (" + ErrnoText(why) + "); left alone"};
    }
    // RecoverLocked looks at the staging again under the lock, since an installer may have
    // finished or removed it after the check above.
    PlacementRecovery recovery = RecoverLocked(folder, fd);
    ::close(fd);
    return recovery;
}

void RecoverProgramFolderAtStart(const char* program) {
    // Recovers the folder of the running module. Any result other than kNothing, busy included, is
    // printed on stderr under the program's name.
    const PlacementRecovery recovery = RecoverPlacement(WideToUtf8(GetModuleDir()));
    if (recovery.result != RecoveryResult::kNothing) {
        std::fprintf(stderr, "%s: %s\n", program, recovery.text.c_str());
    }
}

ProgramPlacement::~ProgramPlacement() {
    // A placement dropped before Finish or Undo leaves its staging on disk; the next Begin or
    // RecoverPlacement on the folder handles it.
    Release();
}

void ProgramPlacement::Release() {
    // Closing the folder descriptor is what releases the flock lock.
    if (folder_fd_ >= 0) {
        ::close(folder_fd_);
        folder_fd_ = -1;
    }
}

std::string ProgramPlacement::StagingFolder() const {
    return staging_;
}

std::string ProgramPlacement::NewFilesFolder() const {
    // The caller fills this tree with the new files, under the paths it later passes to Prepare;
    // Begin does not create it.
    return staging_ + "/" + kNewName;
}

bool ProgramPlacement::Begin(const std::string& folder, std::string* error) {
    // All state is reset, so a ProgramPlacement can be begun again; a lock still held from an
    // earlier Begin is dropped first.
    Release();
    folder_ = folder;
    staging_ = folder + "/" + kPlacementStagingName;
    files_.clear();
    folders_.clear();
    prepared_ = false;
    next_ = 0;
    folder_fd_ = OpenForLock(folder);
    if (folder_fd_ < 0) {
        return Refuse(error, "cannot open " + folder + ": " + ErrnoText(errno));
    }
    if (::flock(folder_fd_, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        Release();
        return Refuse(error, why == EWOULDBLOCK ? "another installer is placing files into " + folder
                                                : "cannot lock " + folder + ": " + ErrnoText(why));
    }
    // Any staging left by an interrupted run is finished or undone before a new one is made, and
    // its outcome stays in recovery_. RecoverLocked never reports busy, since the lock is already
    // held here.
    recovery_ = RecoverLocked(folder, folder_fd_);
    if (recovery_.result == RecoveryResult::kFailed) {
        Release();
        return Refuse(error, recovery_.text);
    }
    // Mode 0700 lets only the owner read the staging.
    if (::mkdir(staging_.c_str(), 0700) != 0) {
        const int why = errno;
        Release();
        return Refuse(error, "cannot make " + staging_ + ": " + ErrnoText(why));
    }
    return true;
}

bool ProgramPlacement::Prepare(const std::vector<std::string>& files, std::string* error) {
    // Prepare runs only once per Begin.
    if (folder_fd_ < 0 || prepared_) {
        return Refuse(error, "the placement is not begun, or prepared already");
    }
    Journal journal;
    journal.state = "placing";
    std::set<std::string> seen;
    std::set<std::string> made;
    for (const std::string& path : files) {
        std::string target;
        // Each path must be plain, listed once, and stay inside the folder once joined.
        if (!PlainPath(path) || !seen.insert(path).second || !JoinUntrustedPath(folder_, path, target)) {
            return Refuse(error, "refused path " + path);
        }
        struct stat st {};
        const std::string fresh = NewFilesFolder() + "/" + path;
        // lstat is used, so a staged symbolic link is placed as a link and not followed.
        if (::lstat(fresh.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            return Refuse(error, "no new file " + fresh);
        }
        // The folders it lies in: made when it goes in, unless they stand; a file in their way fails now.
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            // Each prefix before a slash is a folder the file lies in: "bin/lib/x.so" gives "bin",
            // then "bin/lib".
            const std::string part = path.substr(0, slash);
            if (made.count(part) != 0) {
                continue;
            }
            // stat follows links, so a link to a folder counts as a folder that already stands.
            if (::stat((folder_ + "/" + part).c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    return Refuse(error, "a file stands where the folder " + part + " goes");
                }
            } else if (errno == ENOENT) {
                // A missing folder is written to the journal so Undo can remove it, and the set
                // keeps later files from listing it twice. Example: "bin/app" and "bin/lib/x.so"
                // with no bin folder record "bin", then "bin/lib".
                made.insert(part);
                journal.folders.push_back(part);
            } else {
                return Refuse(error, "cannot look at " + folder_ + "/" + part + ": " + ErrnoText(errno));
            }
        }
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                return Refuse(error, "cannot look at " + target + ": " + ErrnoText(errno));
            }
            // Nothing stands at the target yet: the file is an added one, which undo removes.
            journal.files.emplace_back(path, false);
            continue;
        }
        // A folder or other special file at the target is refused rather than replaced.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            return Refuse(error, "no file stands at " + target);
        }
        PlacementStep("backup");
        const std::string kept = staging_ + "/" + kBackupName + "/" + path;
        std::error_code ec;
        fs::create_directories(fs::path(kept).parent_path(), ec);
        // A hard link keeps the old content under a second name without copying. The later rename
        // over the target only replaces the folder's entry, so the link still holds the old file.
        if (::link(target.c_str(), kept.c_str()) != 0) {
            // A file system without hard links, or a file that may not be linked: a copy keeps it as well.
            bool copied = false;
            if (S_ISLNK(st.st_mode)) {
                const fs::path to = fs::read_symlink(target, ec);
                // A symbolic link is kept as a new link with the same target text.
                copied = !ec && (fs::create_symlink(to, kept, ec), !ec);
            } else {
                // The copy keeps the old file's permission bits (st_mode & 07777).
                copied = CopyFileAtomically(Utf8ToWide(target), Utf8ToWide(kept), nullptr, false,
                                            st.st_mode & 07777) == kCopyOk;
            }
            // A failure leaves the backups made so far in a staging without a journal. Recovery
            // then removes that staging, because all of their targets still stand.
            if (!copied) {
                return Refuse(error, "cannot keep the old " + target);
            }
        }
        journal.files.emplace_back(path, true);
    }
    // The backups reach disk before the journal that recovery will trust to find them.
    FlushFileSystem(folder_fd_);
    if (!WriteJournal(staging_, journal, error)) {
        return false;
    }
    // From here the journal says placing, and recovery undoes any interruption.
    prepared_ = true;
    files_ = std::move(journal.files);
    folders_ = std::move(journal.folders);
    return true;
}

bool ProgramPlacement::PlaceNext(std::string* error) {
    if (!prepared_ || next_ >= files_.size()) {
        return Refuse(error, "no file is left to place");
    }
    // Files go in journal order, one per call.
    const std::string& path = files_[next_].first;
    const std::string target = folder_ + "/" + path;
    PlacementStep("place");
    std::error_code ec;
    // Parent folders are made here; errors from this step surface through the rename.
    fs::create_directories(fs::path(target).parent_path(), ec);
    // Within one file system, rename replaces the target in one step, so the path never lacks a
    // file.
    if (::rename((NewFilesFolder() + "/" + path).c_str(), target.c_str()) != 0) {
        return Refuse(error, "cannot place " + target + ": " + ErrnoText(errno));
    }
    // next_ advances only on success, so a failed call can be retried or followed by Undo.
    ++next_;
    return true;
}

bool ProgramPlacement::Commit(std::string* error) {
    // Every file must have been placed first.
    if (!prepared_ || next_ != files_.size()) {
        return Refuse(error, "the placement is not complete");
    }
    // The renames reach disk before the journal says placed; after that, recovery keeps the new
    // version.
    FlushFileSystem(folder_fd_);
    PlacementStep("commit");
    Journal journal;
    // The placed journal lists no files, so recovery then only removes the staging.
    journal.state = "placed";
    return WriteJournal(staging_, journal, error);
}

bool ProgramPlacement::Finish(std::string* error) {
    // The lock is dropped whether or not the staging could be removed. A staging left behind after
    // Commit holds a placed journal, and recovery then removes it.
    PlacementStep("clean");
    const bool removed = RemoveStaging(staging_, error);
    Release();
    return removed;
}

bool ProgramPlacement::Undo(std::string* error) {
    if (folder_fd_ < 0) {
        return Refuse(error, "the placement is not begun");
    }
    // Before Prepare no file moved, so only the staging goes.
    if (prepared_) {
        Journal journal;
        journal.state = "placing";
        // The journal is rebuilt from memory, because the one on disk may already say placed after
        // Commit.
        journal.folders = folders_;
        journal.files = files_;
        if (!UndoFromStaging(folder_, staging_, journal, error)) {
            // On failure the lock is dropped, but the staging stays with its journal for a later
            // recovery to finish.
            Release();
            return false;
        }
        FlushFileSystem(folder_fd_);
    }
    const bool removed = RemoveStaging(staging_, error);
    Release();
    return removed;
}

}  // namespace PULIB
