#pragma once
// Reading and changing one hive file: lock, atomic replace, refusal of corrupt files.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "document.h"
#include "fileread/regular_file.h"
#include "registry/store.h"

namespace registry::detail {

// Maps an errno value to the Win32 code the store reports, fallback when nothing closer fits.
uint32_t CodeFromErrno(int error, uint32_t fallback);

// The largest hive or export file the store reads (and writes): far above any real hive, low enough that
// whatever lies at a hive's name cannot fill memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// Reads a regular file whole, at most kMaxFileBytes (fileread::ReadRegularFile): a link at the last
// component is refused unless links says kFollow, and a FIFO, a device or a larger file is kErrorCantRead
// with a message naming the file. kErrorFileNotFound when it does not exist.
Status ReadWholeFile(const std::filesystem::path& file, std::string& bytes,
                     fileread::Links links = fileread::Links::kRefuse);

// Writes bytes to a temp file beside file, flushes it and moves it into place: over an existing file,
// or, with no_replace, only when no file of that name exists (kErrorAlreadyExists).
Status WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, bool no_replace);

// Parses and checks a document; kErrorRegistryCorrupt with a message naming the file otherwise.
// An empty text is an empty document.
Status ParseDocument(const std::filesystem::path& file, const std::string& bytes, Json& doc);

class HiveFile {
public:
    HiveFile(const StoreOptions& options, Hive hive);

    // The current document, without volatile keys of earlier boots. A missing file is an empty hive.
    Status Read(Json& doc) const;

    // Runs edit on the current document under the hive's write lock. When edit succeeds and sets
    // changed (or old volatile keys were dropped), the document is written atomically before the
    // lock is released. edit's failure is returned as it stands and nothing is written.
    Status Modify(const std::function<Status(Json& root, bool& changed)>& edit);

private:
    Status ReadUnlocked(Json& doc, bool& pruned) const;

    std::filesystem::path root_;
    std::filesystem::path file_;
    std::filesystem::path lock_file_;
    std::filesystem::path boot_id_file_;
};

// The current boot id, empty when it cannot be read.
std::string ReadBootId(const std::filesystem::path& boot_id_file);

}  // namespace registry::detail
