/*
 * Turns an announcement answer in JSON into two display lists, banner images and caption groups of
 * text links, and keeps the answer as a cache file named after the language. AnnReader fills an
 * AnnInfoData from the parsed JSON, and Read accepts the result unless a map member has the wrong
 * kind. Build then picks the lists out by the scenario's type ids and the current language. Save
 * and SaveInBackground check the answer before writing it through writer_ or IEncryptedFile, and
 * Init reads the cache back at start-up. The lists are shared under mutex_ and handed out as
 * copies.
 */
#include "home/ann_info_mgr.h"

#include <json/value.h>

#include <string>
#include <utility>

#include "app/launcher_option.h"
#include "pulib/display_format.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "store/json_base.h"
#include "timber/timber.h"

namespace {

// Reads the model in member order and stops at the first type error, so the model keeps exactly what was
// read before it.
class AnnReader {
public:
    // After any type error every later Member call returns null, so the rest of the model keeps
    // its defaults.
    bool failed() const { return failed_; }
    // Set only when the map member itself ("announcements" or "ann_types") has the wrong kind. A
    // type error inside one of the map's elements leaves that map unchanged but does not set this
    // flag.
    bool map_error() const { return map_error_; }

    // The order matters: a type error while reading "announcements" also leaves "ann_types" and
    // the scenario at their defaults. A "scenario" that is not an object counts as absent, not as
    // an error.
    void Root(const Json::Value& root, AnnInfoData& data) {
        ReadMap(root, "announcements", data.announcements, &AnnReader::Group);
        ReadMap(root, "ann_types", data.ann_types, &AnnReader::Type);
        if (const Json::Value* scenario = Object(root, "scenario"))
            Scenario(*scenario, data.scenario);
    }

private:
    // The member, or null when absent or null (the default stays); a member that is neither of the kind
    // asked for nor null is a type error.
    const Json::Value* Member(const Json::Value& parent, const char* key, bool (Json::Value::*is)() const) {
        if (failed_ || !parent.isObject())
            return nullptr;
        const Json::Value* member = parent.find(key, key + std::char_traits<char>::length(key));
        if (!member || member->isNull())
            return nullptr;
        if (!(member->*is)()) {
            TLOGE("json member type error. key=%s", key);
            failed_ = true;
            return nullptr;
        }
        return member;
    }

    // Object members read as empty ones when they hold anything else.
    static const Json::Value* Object(const Json::Value& parent, const char* key) {
        if (!parent.isObject())
            return nullptr;
        const Json::Value* member = parent.find(key, key + std::char_traits<char>::length(key));
        return member && member->isObject() ? member : nullptr;
    }

    void String(const Json::Value& parent, const char* key, std::string& out) {
        if (const Json::Value* member = Member(parent, key, &Json::Value::isString))
            out = member->asString();
    }

    // Elements are read into a fresh map, and out is replaced only when all of them read, so a
    // type error leaves out as it was.
    template <class T>
    void ReadMap(const Json::Value& parent, const char* key, std::map<std::string, T>& out,
                 void (AnnReader::*element)(const Json::Value&, T&)) {
        const bool failed_before = failed_;
        const Json::Value* member = Member(parent, key, &Json::Value::isObject);
        if (!member) {
            // This counts only when this Member call found the error itself, not when an earlier
            // error made it return null.
            map_error_ = map_error_ || (failed_ && !failed_before);
            return;
        }
        std::map<std::string, T> read;
        // Reading stops at the first element that fails.
        for (auto it = member->begin(); it != member->end() && !failed_; ++it)
            (this->*element)(*it, read[it.name()]);
        if (!failed_)
            out = std::move(read);
    }

    // This works all-or-nothing like ReadMap: each element is default-constructed by emplace_back
    // and then read, and out changes only when every element read.
    template <class T>
    void ReadArray(const Json::Value& parent, const char* key, std::vector<T>& out,
                   void (AnnReader::*element)(const Json::Value&, T&)) {
        const Json::Value* member = Member(parent, key, &Json::Value::isArray);
        if (!member)
            return;
        std::vector<T> read;
        for (const Json::Value& item : *member) {
            if (failed_)
                return;
            (this->*element)(item, read.emplace_back());
        }
        if (!failed_)
            out = std::move(read);
    }

    // The ids must all be strings. For ["a", 5], the read fails at 5 and ann_type_ids keeps its
    // previous value, while the three strings read before it stay set.
    void Scenario(const Json::Value& value, AnnScenario& out) {
        String(value, "scenario_id", out.scenario_id);
        String(value, "identity", out.identity);
        String(value, "updated_at", out.updated_at);
        const Json::Value* ids = Member(value, "ann_type_ids", &Json::Value::isArray);
        if (!ids)
            return;
        std::vector<std::string> read;
        for (const Json::Value& id : *ids) {
            if (!id.isString()) {
                TLOGE("json member type error. key=%s", "ann_type_ids");
                failed_ = true;
                return;
            }
            read.push_back(id.asString());
        }
        out.ann_type_ids = std::move(read);
    }

    void Type(const Json::Value& value, AnnType& out) {
        String(value, "ann_type_id", out.ann_type_id);
        String(value, "ann_tmpl", out.ann_tmpl);
        String(value, "name", out.name);
        ReadArray(value, "render_metas", out.render_metas, &AnnReader::RenderMeta);
    }

    void RenderMeta(const Json::Value& value, AnnRenderMeta& out) {
        String(value, "lang_code", out.lang_code);
        String(value, "stand_for", out.stand_for);
    }

    void Group(const Json::Value& value, AnnGroup& out) {
        ReadArray(value, "items", out.items, &AnnReader::Item);
    }

    // An anchor that is not an object is skipped without a type error, and its fields keep their
    // defaults.
    void Item(const Json::Value& value, AnnItem& out) {
        if (const Json::Value* img = Object(value, "img_anchor")) {
            String(*img, "img_src", out.img_anchor.img_src);
            String(*img, "href", out.img_anchor.href);
        }
        if (const Json::Value* text = Object(value, "text_anchor")) {
            String(*text, "text", out.text_anchor.text);
            String(*text, "href", out.text_anchor.href);
        }
        String(value, "updated_at", out.updated_at);
    }

    bool failed_ = false;
    bool map_error_ = false;
};

}  // namespace

// Returns false for unparsable text, a root that is not an object, or a map of the wrong kind.
// Other type errors still return true with what was read before them. The answer is read into a
// local, so *this changes only on success.
bool AnnInfoData::Read(const std::string& text) {
    Json::Value root;
    if (!CJsonBase::ParseText(text, root) || !root.isObject())
        return false;
    AnnInfoData read;
    AnnReader reader;
    reader.Root(root, read);
    // A map of the wrong kind would empty the lists the page shows: the answer counts as invalid.
    if (reader.map_error())
        return false;
    *this = std::move(read);
    return true;
}

// A function-local static, initialized once even when the first calls come from several threads at
// the same time.
CAnnInfoMgr& CAnnInfoMgr::GetInstance() {
    struct Instance : CAnnInfoMgr {};
    static Instance instance;
    return instance;
}

void CAnnInfoMgr::SetOptions(std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options) {
    std::lock_guard lock(mutex_);
    options_ = std::move(options);
}

// Empty until SetOptions has given options.
std::string CAnnInfoMgr::Language() const {
    std::lock_guard lock(mutex_);
    return options_ ? options_->GetLanguage() : std::string();
}

// With language "en" this gives <module dir>/save/kdw/en_ann_info.dat. The path is computed at
// each call, so a change of language switches the file.
std::wstring CAnnInfoMgr::GetDataFilePath() {
    return PULIB::GetModuleDir() + L"/save/kdw/" + PULIB::Utf8ToWide(Language()) + L"_ann_info.dat";
}

std::string CAnnInfoMgr::GetImageTempDir() {
    return PULIB::WideToUtf8(PULIB::GetModuleDir()) + "/temp/launcher/ann_image_temp/";
}

// Returns false, and leaves the lists as they were, when the cache cannot be loaded, is empty, or
// does not read.
bool CAnnInfoMgr::Init() {
    FUNC_TRACE();
    writer_.WaitIdle();  // a cache file still being written is read whole
    std::string text;
    if (!Load(text, true) || text.empty()) {
        TLOGE("anninfo.dat data is empty.");
        return false;
    }
    return Parse(text);
}

// The answer is checked first, so one that Read rejects never replaces the cache. The lists are
// rebuilt only after a successful write, for the language taken before it.
bool CAnnInfoMgr::Save(const std::string& answer) {
    FUNC_TRACE();
    if (answer.empty())
        return false;
    AnnInfoData data;
    if (!data.Read(answer)) {
        TLOGE("json format illegal. ");
        return false;
    }
    const std::string language = Language();
    const std::wstring path = GetDataFilePath();
    PULIB::CreateDirs(PULIB::GetDirPart(path));
    writer_.WaitIdle();  // a write still waiting must not land over this one
    if (!IEncryptedFile::Save(answer, true)) {
        TLOGE("save info failed.");
        return false;
    }
    return Build(data, language);
}

// Returns a default shared_future (valid() is false) for an empty, unreadable or unencodable
// answer. Otherwise the lists are rebuilt at once, without waiting for the write, and the future
// gives the writer's result.
std::shared_future<int> CAnnInfoMgr::SaveInBackground(const std::string& answer) {
    FUNC_TRACE();
    if (answer.empty())
        return {};
    AnnInfoData data;
    if (!data.Read(answer)) {
        TLOGE("json format illegal. ");
        return {};
    }
    const std::string language = Language();
    const std::wstring path = GetDataFilePath();
    PULIB::CreateDirs(PULIB::GetDirPart(path));
    PULIB::CByteBuffer encoded;
    // Encoding happens here on the caller's thread, so the writer receives bytes ready to write.
    if (!EncodeBuffer(answer, encoded)) {
        TLOGE("save info failed.");
        return {};
    }
    std::shared_future<int> saved = writer_.Schedule(
        PULIB::WideToUtf8(path), std::string(reinterpret_cast<const char*>(encoded.data), encoded.size));
    Build(data, language);
    return saved;
}

bool CAnnInfoMgr::Parse(const std::string& answer) {
    FUNC_TRACE();
    AnnInfoData data;
    if (!data.Read(answer)) {
        TLOGE("json format illegal. ");
        return false;
    }
    return Build(data, Language());
}

// Suppose the scenario ids are ["b","t"], "b" has template at_img_anchor with 3 items, and "t" has
// at_text_anchor with render metas en "News" and fr "Actus". With language "en" this gives 3
// banners and one group "News" holding t's links with their dates. Ids missing from either map,
// and other templates, are skipped. Each matching meta adds its own copy of the links.
bool CAnnInfoMgr::Build(const AnnInfoData& data, const std::string& language) {
    std::vector<AnnImageAnchor> banners;
    std::vector<AnnTextGroup> texts;
    for (const std::string& id : data.scenario.ann_type_ids) {
        const auto type = data.ann_types.find(id);
        const auto group = data.announcements.find(id);
        if (type == data.ann_types.end() || group == data.announcements.end())
            continue;
        const std::vector<AnnItem>& items = group->second.items;
        if (type->second.ann_tmpl == "at_img_anchor") {
            for (const AnnItem& item : items)
                banners.push_back(item.img_anchor);
        } else if (type->second.ann_tmpl == "at_text_anchor") {
            std::vector<AnnTextAnchor> links;
            for (const AnnItem& item : items) {
                AnnTextAnchor link = item.text_anchor;
                link.date = PULIB::IsoTimeToMonthDay(item.updated_at);
                links.push_back(std::move(link));
            }
            for (const AnnRenderMeta& meta : type->second.render_metas) {
                if (meta.lang_code == language && !meta.stand_for.empty())
                    texts.push_back(AnnTextGroup{meta.stand_for, links});
            }
        }
    }
    // The lists are built outside the lock and only swapped in under it, so a getter never sees a
    // half-built list.
    std::lock_guard lock(mutex_);
    banners_ = std::move(banners);
    texts_ = std::move(texts);
    return true;
}

// The lists are emptied even when removing the file fails. Returns true only when the removal
// returns 0.
bool CAnnInfoMgr::Clear() {
    FUNC_TRACE();
    {
        std::lock_guard lock(mutex_);
        banners_.clear();
        texts_.clear();
    }
    writer_.WaitIdle();  // a write still waiting must not bring the file back
    return PULIB::RemoveFile(GetDataFilePath().c_str()) == 0;
}

// Returns a copy made under the lock, so the caller can use it on any thread.
std::vector<AnnImageAnchor> CAnnInfoMgr::GetBannerList() const {
    std::lock_guard lock(mutex_);
    return banners_;
}

std::vector<AnnTextGroup> CAnnInfoMgr::GetTextList() const {
    std::lock_guard lock(mutex_);
    return texts_;
}
