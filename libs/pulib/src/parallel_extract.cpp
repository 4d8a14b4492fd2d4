#include <sys/types.h>

#include "extract_job.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "pulib/strings.h"
#include "pulib/untrusted_path.h"

// The parallel extraction of a large zip: the plan (the item list from the central directory, cut into
// consecutive groups), one thread per group reading through a seekable reader of its own, and the calling
// thread reporting to the observer while they run.

namespace PULIB {
namespace detail {

struct ParallelPlan {
    std::vector<ListedEntry> list;
    std::uint64_t total = 0;
    std::uint64_t items = 0;
    VolumeBytes bytes;
    ZipLayout layout;
};

}  // namespace detail

namespace {

// On its own (threads 0), a zip is extracted on several threads from this many files or bytes on.
constexpr std::uint64_t kParallelMinFiles = 256;
constexpr std::uint64_t kParallelMinBytes = 16u << 20;

la_ssize_t PartRead(archive* a, void* data, const void** buffer) {
    auto& source = *static_cast<PartSource*>(data);
    if (source.at >= source.body) {
        const std::uint64_t in = std::min<std::uint64_t>(source.at - source.body, source.directory->size());
        *buffer = source.directory->data() + in;
        source.at = source.body + source.directory->size();
        return static_cast<la_ssize_t>(source.directory->size() - in);
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.block.size(), source.body - source.at));
    const ssize_t got = source.bytes->ReadAt(source.at, source.block.data(), want);
    if (got < 0) {
        archive_set_error(a, errno, "cannot read the archive");
        return ARCHIVE_FATAL;
    }
    source.at += static_cast<std::uint64_t>(got);
    *buffer = source.block.data();
    return got;
}

la_int64_t PartSeek(archive* a, void* data, la_int64_t offset, int whence) {
    auto& source = *static_cast<PartSource*>(data);
    const auto size = static_cast<la_int64_t>(source.Size());
    const la_int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(source.at)
                                                 : size;
    if (offset < -base || offset > size - base) {
        archive_set_error(a, EINVAL, "seek outside the archive");
        return ARCHIVE_FATAL;
    }
    source.at = static_cast<std::uint64_t>(base + offset);
    return static_cast<la_int64_t>(source.at);
}

la_int64_t PartSkip(archive*, void* data, la_int64_t request) {
    auto& source = *static_cast<PartSource*>(data);
    const std::uint64_t left = source.Size() - std::min(source.at, source.Size());
    const std::uint64_t n =
        request > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left) : 0;
    source.at += n;
    return static_cast<la_int64_t>(n);
}

// Whether the entries can be written in any order with the same outcome: no name given twice, and no
// file (or link) where another entry needs a folder. Otherwise the order decides which entry wins or fails,
// and only one thread keeps the archive's order.
bool OrderFree(const std::vector<ListedEntry>& list) {
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    for (const auto& listed : list) {
        std::string clean;
        if (!NormalizeUntrustedRelativePath(listed.name, clean)) {
            continue;  // refused by every path
        }
        if (listed.is_dir) {
            folders.insert(clean);
        } else if (!files.insert(clean).second) {
            return false;
        }
        for (std::size_t slash = clean.rfind('/'); slash != std::string::npos && slash > 0;
             slash = clean.rfind('/', slash - 1)) {
            if (!folders.insert(clean.substr(0, slash)).second) {
                break;  // its parents are in already
            }
        }
    }
    for (const auto& file : files) {
        if (folders.count(file) != 0) {
            return false;
        }
    }
    return true;
}

// Consecutive runs of entries of about equal weight: the bytes they write, plus a file's own cost
// (creating, renaming) counted as so many bytes. Each thread reads its part of the archive in order.
void SplitIntoGroups(const detail::ParallelPlan& plan, unsigned threads, SharedRun& shared) {
    constexpr std::uint64_t kFileCost = 64 * 1024;
    const std::vector<ListedEntry>& list = plan.list;
    std::uint64_t weight = 0;
    for (const auto& listed : list) {
        weight += listed.size + (listed.is_dir ? 0 : kFileCost);
    }
    std::uint64_t so_far = 0;
    std::size_t index = 0;
    for (unsigned t = 0; t < threads; ++t) {
        auto group = std::make_unique<SharedRun::Group>();
        group->first = index;
        const std::uint64_t goal = weight / threads * (t + 1);
        while (index < list.size() && (t + 1 == threads || so_far < goal)) {
            const ListedEntry& listed = list[index++];
            so_far += listed.size + (listed.is_dir ? 0 : kFileCost);
            if (!listed.is_dir) {
                group->names.push_back(listed.name);
            }
        }
        group->end = index;
        group->directory = detail::ZipDirectoryOf(plan.layout, group->first, group->end);
        shared.groups.push_back(std::move(group));
    }
}

// The names each thread is to be told next, as (group, new announced count); waits (about 50 ms at most)
// until a thread needs names or all have ended. all_ended tells which.
std::vector<std::pair<SharedRun::Group*, std::size_t>> NamesToDeliver(SharedRun& shared, bool& all_ended) {
    std::vector<std::pair<SharedRun::Group*, std::size_t>> deliver;
    std::unique_lock<std::mutex> lock(shared.mutex);
    const auto needs_names = [&] {
        for (auto& g : shared.groups) {
            if (!g->ended && g->announced < g->names.size() &&
                g->announced < g->reached + detail::kNameWindow / 2) {
                return true;
            }
        }
        return false;
    };
    const auto ended = [&] {
        for (auto& g : shared.groups) {
            if (!g->ended) {
                return false;
            }
        }
        return true;
    };
    shared.caller_wakes.wait_for(lock, std::chrono::milliseconds(50),
                                 [&] { return needs_names() || ended(); });
    all_ended = true;
    for (auto& g : shared.groups) {
        all_ended = all_ended && g->ended;
        const std::size_t target = std::min(g->names.size(), g->reached + detail::kNameWindow);
        if (!g->ended && target > g->announced) {
            deliver.emplace_back(g.get(), target);
        }
    }
    return deliver;
}

}  // namespace

detail::ArchiveReader ExtractJob::OpenPart(SharedRun& shared, SharedRun::Group& group) {
    detail::ArchiveReader a(archive_read_new());
    if (!a) {
        throw std::bad_alloc();
    }
    source_ = std::make_unique<PartSource>();
    source_->bytes = shared.bytes;
    source_->body = shared.directory_offset;
    source_->directory = &group.directory;
    source_->block.resize(detail::kReadBlockSize);
    archive_read_support_format_zip_seekable(a.get());
    if (!password_.empty()) {
        archive_read_add_passphrase(a.get(), password_.c_str());
    }
    archive_read_set_read_callback(a.get(), PartRead);
    archive_read_set_seek_callback(a.get(), PartSeek);
    archive_read_set_skip_callback(a.get(), PartSkip);
    archive_read_set_callback_data(a.get(), source_.get());
    if (archive_read_open1(a.get()) != ARCHIVE_OK) {
        Stop(detail::ArchiveResult(a.get()),
             L"cannot open the archive: " + detail::ArchiveErrorText(a.get()));
        return nullptr;
    }
    return a;
}

bool ExtractJob::PlanParallel(unsigned threads, bool forced, detail::ParallelPlan& plan) {
    if (format_ != ArchiveFormat::kZip || threads < 2) {
        return false;
    }
    // The seekable reader takes the item list from the central directory; an archive without a readable
    // one goes to the streaming reader on one thread, which says what is wrong.
    if (!Count(true, plan.list, plan.total)) {
        stop_result_ = 0;
        stop_text_.clear();
        return false;
    }
    plan.items = detail::FileCount(plan.list);
    const bool large = plan.items >= kParallelMinFiles || plan.total >= kParallelMinBytes;
    if ((!forced && !large) || plan.items < 2 || !OrderFree(plan.list)) {
        return false;
    }
    // Each thread's reader is handed a central directory of its own entries, so it reads neither the
    // records nor the headers of the others (libarchive converts the time of every record it reads under
    // the C library's time-zone lock, which threads reading every record contend on). That needs the
    // places of the entries, in the order the list has them; a zip laid out otherwise takes one thread.
    std::optional<detail::ZipLayout> layout;
    if (plan.bytes.Open(volumes_)) {
        layout = detail::ReadZipLayout(plan.bytes, plan.list.size());
    }
    if (!layout || layout->entries.size() != plan.list.size()) {
        return false;
    }
    for (std::size_t i = 0; i < plan.list.size(); ++i) {
        // The reader gives a name's backslashes as slashes.
        std::string stored = layout->entries[i].name;
        std::replace(stored.begin(), stored.end(), '\\', '/');
        if (stored != plan.list[i].name) {
            return false;
        }
    }
    plan.layout = std::move(*layout);
    return true;
}

bool ExtractJob::RunParallel(unsigned threads, bool forced, int& result) {
    detail::ParallelPlan plan;
    if (!PlanParallel(threads, forced, plan)) {
        return false;
    }
    if (!CheckRoom(plan.list, plan.total) || !Begin(plan.items, plan.total)) {
        result = Finish();
        return true;
    }
    RemoveStaleParts(plan.list);  // before any thread writes: their own temporary files are never touched
    SharedRun shared;
    shared.budget = budget_;
    shared.undeclared_room = undeclared_room_;
    shared.bytes = &plan.bytes;
    shared.directory_offset = plan.layout.directory_offset;
    SplitIntoGroups(plan, static_cast<unsigned>(std::min<std::uint64_t>(threads, plan.items)), shared);
    plan.list = {};
    plan.layout = {};

    std::vector<std::unique_ptr<ExtractJob>> parts;
    std::vector<std::thread> workers;
    StartThreads(shared, parts, workers);
    ReportUntilEnded(shared);
    for (auto& worker : workers) {
        worker.join();
    }
    GatherParts(parts);
    std::stable_sort(failed_.begin(), failed_.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    result = Finish();
    return true;
}

void ExtractJob::StartThreads(SharedRun& shared, std::vector<std::unique_ptr<ExtractJob>>& parts,
                              std::vector<std::thread>& workers) {
    for (auto& group : shared.groups) {
        parts.push_back(std::make_unique<ExtractJob>(owner_, format_, volumes_, dest_, password_, gzip_name_,
                                                     budget_, umask_));
        ExtractJob* part = parts.back().get();
        SharedRun::Group* g = group.get();
        try {
            workers.emplace_back([part, &shared, g] {
                const detail::ScopedUtf8Locale utf8;
                part->RunGroup(shared, *g);
            });
        } catch (const std::system_error&) {
            // No thread for this share: the others stop, and the shares without a thread count as ended.
            Stop(kArchiveOutOfMemory, L"cannot start the extraction threads");
            shared.stop = true;
            shared.threads_wake.notify_all();
            std::lock_guard<std::mutex> lock(shared.mutex);
            for (std::size_t i = workers.size(); i < shared.groups.size(); ++i) {
                shared.groups[i]->ended = true;
            }
            break;
        }
    }
}

void ExtractJob::ReportUntilEnded(SharedRun& shared) {
    std::uint64_t reported = 0;
    for (;;) {
        bool all_ended = true;
        const auto deliver = NamesToDeliver(shared, all_ended);
        for (auto& [g, target] : deliver) {
            for (std::size_t n = g->announced; n < target; ++n) {
                owner_.OnFileName(Utf8ToWide(g->names[n]));
            }
        }
        if (!deliver.empty()) {
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                for (auto& [g, target] : deliver) {
                    g->announced = target;
                }
            }
            shared.threads_wake.notify_all();
        }
        const std::uint64_t done = shared.bytes_done;
        // Once the observer has asked to stop it is not asked again.
        if ((done != reported || all_ended) && stop_result_ != kArchiveAborted) {
            reported = done;
            if (!owner_.OnProgress(done)) {
                Stop(kArchiveAborted, L"the extraction was stopped");
                shared.stop = true;
                shared.threads_wake.notify_all();
            }
            std::uint64_t read = 0;
            for (auto& g : shared.groups) {
                read += g->read;
            }
            owner_.OnRatio(read, done);
        }
        if (all_ended) {
            return;
        }
    }
}

void ExtractJob::GatherParts(std::vector<std::unique_ptr<ExtractJob>>& parts) {
    // Links last, in the archive's order, over the finished tree.
    std::vector<DeferredLink> links;
    for (auto& part : parts) {
        Absorb(*part);
        for (auto& link : part->deferred_) {
            links.push_back(std::move(link));
        }
    }
    std::sort(links.begin(), links.end(),
              [](const DeferredLink& a, const DeferredLink& b) { return a.index < b.index; });
    for (const auto& link : links) {
        if (stop_result_ != 0) {
            break;
        }
        index_ = link.index;
        MakeLink(link.name, link.target);
    }
}

void ExtractJob::RunGroup(SharedRun& shared, SharedRun::Group& group) {
    shared_ = &shared;
    group_ = &group;
    struct Ended {
        SharedRun& shared;
        SharedRun::Group& group;
        ~Ended() {
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                group.ended = true;
            }
            shared.caller_wakes.notify_one();
        }
    } ended{shared, group};
    try {
        reader_ = OpenPart(shared, group);
        if (!reader_) {
            shared.stop = true;
            return;
        }
        if (const std::uint32_t error = target_.Open(dest_); error != 0) {
            Stop(ArchiveResultFromWin32(error), L"cannot open the destination folder: " + Utf8ToWide(dest_));
            return;
        }
        ExtractEntries(group.first, group.end);
    } catch (const std::bad_alloc&) {
        Stop(kArchiveOutOfMemory, L"out of memory");
    }
}

void ExtractJob::Absorb(ExtractJob& part) {
    for (auto& failed : part.failed_) {
        failed_.push_back(std::move(failed));
    }
    if (part.stop_result_ != 0 && (stop_result_ == 0 || part.stop_index_ < stop_index_)) {
        stop_result_ = part.stop_result_;
        stop_text_ = std::move(part.stop_text_);
        stop_index_ = part.stop_index_;
    }
}

}  // namespace PULIB
