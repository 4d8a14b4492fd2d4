#pragma once
// um::CGameHDiffMgr: the patch list hdiff.dat that a binary-patch archive brings into the game folder.
//
// The file is a scrambled data file (PULIB::IEncryptedFile) whose decoded text is JSON:
//   {"files": [{"path": "bin\\game.bin", "md5": "<md5 the patched file must have>"}, ...]}
// A missing or null "path" or "md5" leaves that field empty and a missing or null "files" leaves the
// list empty. The text is invalid when it is not JSON or not an object, "files" is not an array, an entry
// is not an object, a "path" or "md5" is not a text, or a path cannot be joined onto the game folder
// (PULIB::JoinUntrustedPath refuses it: absolute, "..", outside through a link, ...).
//
// Init(path) reads the list (path empty: "<game folder>/hdiff.dat") and answers true only when it was
// read; it also says why not through result, so that a missing list (nothing to patch) can be told apart
// from a broken one. After a false answer the list is empty. Clear empties the list and deletes the file.
//
// Threads: the patch upgrader uses the object on its worker thread; files() hands out a copy under the
// object's lock, so it may be read from any thread.

#include <mutex>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"
#include "upgrade/game_ver_operator.h"

namespace um {

enum class HDiffLoadResult {
    kRead,     // the list was read (it may be empty)
    kMissing,  // there is no file
    kInvalid,  // a file is there, but it cannot be decoded, is empty, or its content is invalid
};

class CGameHDiffMgr : public PULIB::IEncryptedFile {
public:
    bool Init(const std::wstring& path, HDiffLoadResult* result = nullptr);
    void Clear();
    // file_path_ when not empty, else the game folder followed by "/hdiff.dat".
    std::wstring GetFilePath() override;
    // A list of paths and digests, bounded as the file lists are (16 MiB); a larger file is invalid.
    std::size_t GetMaxFileSize() const override { return std::size_t{16} << 20; }

    std::vector<HDiffFile> files() const;

private:
    mutable std::mutex mutex_;
    std::wstring file_path_;
    std::vector<HDiffFile> files_;
};

}  // namespace um
