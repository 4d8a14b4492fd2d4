#pragma once
// CAnnInfoMgr: the home page's announcements. It keeps the announcement service's last answer in a
// scrambled cache file per language (save/kdw/<language>_ann_info.dat in the program folder), turns the
// answer into the banner list and the captioned text lists of the current language, and names the folder
// the banner images are downloaded to (temp/launcher/ann_image_temp/).
//
// The answer is one JSON object read into AnnInfoData by these rules: an absent or null member keeps its
// default; unknown members are ignored; a member that should be a string, an array or a map and holds
// another kind (or an "ann_type_ids" element that is no string) is a type error: it is logged, reading
// stops there and the model keeps what was read before (an array or a map is kept only when read whole);
// an element that should be an object and is none reads as an empty one. "announcements" or "ann_types"
// of the wrong kind make the whole answer invalid: Parse returns false and the lists stay as they were.
//
// Save parses before it writes, and writes atomically, so an answer that is no JSON never replaces the
// last good cache file. Parse builds the new lists aside and swaps them in under the lock; the accessors
// return copies, so the UI thread reading them while a worker saves sees the old or the new lists whole.

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"
#include "tqn/store_writer.h"

namespace GAMELAUNCHER {
struct tagLauncherOption;
}

struct AnnImageAnchor {
    std::string img_src;
    std::string href;
    bool operator==(const AnnImageAnchor&) const = default;
};

struct AnnTextAnchor {
    std::string text;
    std::string href;
    std::string date;  // "%m-%d" from the item's updated_at; empty when that does not parse
    bool operator==(const AnnTextAnchor&) const = default;
};

struct AnnTextGroup {
    std::string caption;
    std::vector<AnnTextAnchor> items;
    bool operator==(const AnnTextGroup&) const = default;
};

struct AnnScenario {
    std::string scenario_id;
    std::string identity;
    std::string updated_at;
    std::vector<std::string> ann_type_ids;
};

struct AnnRenderMeta {
    std::string lang_code;
    std::string stand_for;
};

struct AnnType {
    std::string ann_type_id;
    std::string ann_tmpl;
    std::string name;
    std::vector<AnnRenderMeta> render_metas;
};

struct AnnItem {
    AnnImageAnchor img_anchor;
    AnnTextAnchor text_anchor;
    std::string updated_at;
};

struct AnnGroup {
    std::vector<AnnItem> items;
};

struct AnnInfoData {
    std::map<std::string, AnnGroup> announcements;
    std::map<std::string, AnnType> ann_types;
    AnnScenario scenario;

    // Reads text by the rules above; false when it is no JSON object or a map member has the wrong kind.
    bool Read(const std::string& text);
};

class CAnnInfoMgr : public PULIB::IEncryptedFile {
public:
    static CAnnInfoMgr& GetInstance();

    // The options whose language picks the cache file and the captions, asked at every call; without
    // options the language is empty.
    void SetOptions(std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options);

    // GetModuleDir() + "/save/kdw/<language>_ann_info.dat".
    std::wstring GetDataFilePath();
    std::wstring GetFilePath() override { return GetDataFilePath(); }
    // The program folder in UTF-8 + "/temp/launcher/ann_image_temp/".
    std::string GetImageTempDir();

    // Loads the current language's cache file and parses it; "anninfo.dat data is empty." when it is
    // missing, unreadable or empty (lists unchanged).
    bool Init();
    // Parses answer and, only when it parses, writes it to the cache file (folders created).
    // An empty answer is refused and nothing is written; "save info failed." when writing fails.
    bool Save(const std::string& answer);
    // Save without waiting for the disk: parses answer, rebuilds the lists at once and hands the cache
    // file to the store's writer (tqn/store_writer.h), which replaces it atomically and durably on its own
    // thread. The future resolves with 0 once the file holds this answer (or a later one), else the write's
    // error; an invalid future (nothing handed over, lists unchanged) when answer is empty or no JSON.
    std::shared_future<int> SaveInBackground(const std::string& answer);
    // Rebuilds both lists from answer; "json format illegal. " and lists unchanged when it is no JSON.
    bool Parse(const std::string& answer);
    // Empties both lists and deletes the cache file; true only when a file was there and is gone.
    bool Clear();

    std::vector<AnnImageAnchor> GetBannerList() const;
    std::vector<AnnTextGroup> GetTextList() const;

protected:
    CAnnInfoMgr() = default;
    ~CAnnInfoMgr() = default;

private:
    std::string Language() const;
    bool Build(const AnnInfoData& data, const std::string& language);

    mutable std::mutex mutex_;
    tqn::StoreWriter writer_;
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_;
    std::vector<AnnImageAnchor> banners_;
    std::vector<AnnTextGroup> texts_;
};
