#pragma once
// One extraction of C7zUtils::Extract, on the calling thread (extract_job.cpp) or, for a large zip, on
// several threads (parallel_extract.cpp). What the two share: the entry rules, the room check, the failure
// reports. Private to the library.

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "archive_format.h"
#include "extract_target.h"
#include "pulib/7z_utils.h"
#include "zip_layout.h"

namespace PULIB {
namespace detail {

// One entry of the archive's item list, as the pass before any write sees it.
struct ListedEntry {
    std::string name;  // as the archive names it
    bool is_dir = false;
    std::uint64_t size = 0;
};

// A symbolic link met by a thread of a parallel extraction: made only once every thread has ended, so
// its checks see the folders of the whole archive, as they would after the entries before it on one
// thread.
struct DeferredLink {
    std::size_t index = 0;
    std::string name;
    std::string target;
};

// What the threads of one parallel extraction share with the calling thread, which alone calls the
// observer. A thread names each file to the observer before it writes any of it: the calling thread
// delivers the names of each thread's coming files a window ahead, so a thread waits only when it runs
// past the window.
struct SharedRun {
    struct Group {
        std::size_t first = 0;  // header indexes [first, end)
        std::size_t end = 0;
        std::vector<std::string> names;  // its files (entries that are not folders), in order
        std::string directory;           // the central directory of its entries alone
        std::size_t announced = 0;       // names delivered to the observer
        std::size_t reached = 0;         // names the thread has come to
        bool ended = false;
        std::atomic<std::uint64_t> read{0};  // archive bytes its reader has consumed
    };

    std::mutex mutex;                      // guards announced, reached, ended
    std::condition_variable caller_wakes;  // a thread needs names, or ended
    std::condition_variable threads_wake;  // names delivered, or stop
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> bytes_done{0};
    std::uint64_t budget = 0;
    std::optional<std::uint64_t> undeclared_room;  // see ExtractJob::undeclared_room_
    std::atomic<std::uint64_t> undeclared_written{0};
    std::vector<std::unique_ptr<Group>> groups;
    const VolumeBytes* bytes = nullptr;  // the archive
    std::uint64_t directory_offset = 0;  // where its central directory begins
};

// What a thread's reader reads: the archive's bytes up to its central directory, then the directory of
// the thread's own entries.
struct PartSource {
    const VolumeBytes* bytes = nullptr;
    std::uint64_t body = 0;
    const std::string* directory = nullptr;
    std::uint64_t at = 0;
    std::vector<unsigned char> block;

    std::uint64_t Size() const { return body + directory->size(); }
};

// Names delivered ahead of a thread of a parallel extraction.
inline constexpr std::size_t kNameWindow = 256;

// The entries of a list that are not folders.
inline std::uint64_t FileCount(const std::vector<ListedEntry>& list) {
    std::uint64_t items = 0;
    for (const auto& listed : list) {
        items += listed.is_dir ? 0 : 1;
    }
    return items;
}

struct ParallelPlan;

}  // namespace detail

using detail::ArchiveFormat;
using detail::DeferredLink;
using detail::ListedEntry;
using detail::PartSource;
using detail::SharedRun;
using detail::VolumeBytes;

// One run of C7zUtils::Extract after the arguments passed their checks, or one thread's share of a
// parallel run (header indexes [first, end) of its own reader; then `shared` is set). umask: the process's
// umask as the run starts (PULIB::CurrentUmask), read once by the caller for the run and all its threads.
class ExtractJob {
public:
    ExtractJob(C7zUtils& owner, ArchiveFormat format, std::vector<std::string> volumes, std::string dest,
               std::string password, std::string gzip_name, std::uint64_t budget, mode_t umask)
        : owner_(owner),
          format_(format),
          volumes_(std::move(volumes)),
          dest_(std::move(dest)),
          password_(std::move(password)),
          gzip_name_(std::move(gzip_name)),
          budget_(budget),
          umask_(umask),
          target_(umask) {}

    // The whole extraction on this thread.
    int Run();
    // The parallel extraction of a zip, when it applies; false (nothing written) when it does not, and
    // then Run does the work.
    bool RunParallel(unsigned threads, bool forced, int& result);

private:
    detail::ArchiveReader OpenReader(bool seekable);
    // A thread's seekable reader over the zip as if it held the group's entries alone.
    detail::ArchiveReader OpenPart(SharedRun& shared, SharedRun::Group& group);
    bool Count(bool seekable, std::vector<ListedEntry>& list, std::uint64_t& total);
    // Refuses, before anything is written, an archive larger than the budget or the free space.
    bool CheckRoom(const std::vector<ListedEntry>& list, std::uint64_t total);
    // The counters and first reports of a run that passed its room check, and the destination opened;
    // false when the run stops there (the reason is recorded).
    bool Begin(std::uint64_t items, std::uint64_t total);
    // Clears the temporary files a killed extraction left in the folders the entries land in (the
    // destination and the folders of its files), before anything is written.
    void RemoveStaleParts(const std::vector<ListedEntry>& list);
    // The entries of header indexes [first, end) from reader_, until the archive ends or the run stops.
    void ExtractEntries(std::size_t first, std::size_t end);
    void ExtractEntry(archive_entry* entry, int header_status);
    void WriteFile(archive_entry* entry, const std::string& name, const std::string& clean);
    void MakeLink(const std::string& name, const std::string& target);
    bool FolderStaysInside(const std::string& clean, bool is_dir);
    void EntryFailed(const std::string& name, std::uint32_t error);
    std::uint32_t EntryReadError(archive_entry* entry) const;
    void Stop(int result, std::wstring text);
    int Finish();

    // The observer learns of the next file before anything of it is written.
    void Announce(const std::string& name);
    // Counts bytes written; false when the extraction is to stop (the reason is recorded).
    bool Written(std::size_t size);
    // Counts bytes of entries without a declared size; false once they pass the room left for them.
    bool UndeclaredFits(std::size_t size);
    bool Stopped() const { return stop_result_ != 0 || (shared_ != nullptr && shared_->stop); }

    // Whether a parallel run applies, and its list and layout when it does.
    bool PlanParallel(unsigned threads, bool forced, detail::ParallelPlan& plan);
    // One thread per group, each with its own job; on a thread that cannot start, the run stops.
    void StartThreads(SharedRun& shared, std::vector<std::unique_ptr<ExtractJob>>& parts,
                      std::vector<std::thread>& workers);
    // The calling thread's part while the threads run: their file names ahead of them, the progress, the
    // stop the observer may ask for. Returns once every thread has ended.
    void ReportUntilEnded(SharedRun& shared);
    // The threads' failures and symbolic links, once they all have ended.
    void GatherParts(std::vector<std::unique_ptr<ExtractJob>>& parts);
    // A thread's share of a parallel run.
    void RunGroup(SharedRun& shared, SharedRun::Group& group);
    // Merges a finished thread's failures and stop reason into this job.
    void Absorb(ExtractJob& part);

    C7zUtils& owner_;
    const ArchiveFormat format_;
    const std::vector<std::string> volumes_;
    const std::string dest_;
    const std::string password_;
    const std::string gzip_name_;
    const std::uint64_t budget_;  // bytes the entries may write in all; 0: no limit
    const mode_t umask_;

    std::unique_ptr<PartSource> source_;  // a thread's: outlives its reader
    detail::ArchiveReader reader_;
    detail::ExtractTarget target_;
    std::unordered_map<std::string, bool> folders_;  // folder -> stays inside
    // Failed entries: header index (for the order of the reports), name, error.
    std::vector<std::tuple<std::size_t, std::wstring, std::uint32_t>> failed_;
    std::uint64_t bytes_done_ = 0;
    // What the declared sizes leave of the free space for the entries without one (CheckRoom); nullopt:
    // the free space is unknown.
    std::optional<std::uint64_t> undeclared_room_;
    std::uint64_t undeclared_written_ = 0;
    int stop_result_ = 0;
    std::wstring stop_text_;
    std::size_t stop_index_ = 0;  // the header index the stop came at

    // Parallel runs only.
    SharedRun* shared_ = nullptr;
    SharedRun::Group* group_ = nullptr;
    std::size_t index_ = 0;  // header index of the current entry
    std::size_t files_seen_ = 0;
    std::vector<DeferredLink> deferred_;
};

}  // namespace PULIB
