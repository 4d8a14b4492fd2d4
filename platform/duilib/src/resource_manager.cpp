/*
 * Keeps three maps behind a single process-wide instance: image ids to paths, XML ids to paths,
 * and display texts. LoadResource reads a resource list, given as inline XML or as a file under
 * the skin folder read through GetResource, and fills the image and XML maps. Texts come from
 * language JSON or XML through MergeText, or are fetched lazily from a query interface by GetText.
 * Every text access holds text_lock_, but the image and XML maps are used without a lock.
 * ReloadText asks the query again for each text already cached.
 */
#include <duilib/paint_manager.h>
#include <duilib/resource_manager.h>

#include <json/json.h>
#include <pulib/files.h>
#include <pulib/strings.h>
#include <pulib/untrusted_path.h>
#include <timber/timber.h>
#include <pugixml.hpp>

#include <cstring>
#include <filesystem>
#include <vector>

namespace DuiLib {

namespace {

// Takes a name as inline XML when its first non-blank character is '<'. So "  <Res/>" is parsed as
// text, and "res.xml" is read as a file.
bool IsXmlText(const wchar_t* name) {
    while (*name == L' ' || *name == L'\t' || *name == L'\r' || *name == L'\n') {
        ++name;
    }
    return *name == L'<';
}

// The XML of a resource: the text itself, or the file it names under the skin folder. Empty on failure.
std::string ReadXml(const CResourceManager& res, STRINGorID xml) {
    // Numbered resources carry no name here, so they read as empty, and callers treat that as
    // failure.
    if (!xml.IsString()) {
        return {};
    }
    if (IsXmlText(xml.name())) {
        return PULIB::WideToUtf8(xml.name());
    }
    unsigned long size = 0;
    std::unique_ptr<unsigned char[]> data;
    if (!res.GetResource(xml, nullptr, size, data) || !data) {
        return {};
    }
    // The size from GetResource leaves out the zero byte it appends.
    return std::string(reinterpret_cast<const char*>(data.get()), size);
}

// Parses a language text as LoadLanguage reads it: one JSON value and nothing after it. False, with the
// reader's message, for text that is no JSON (nesting too deep included); the root may be of any type.
bool ParseLanguage(const char* json, Json::Value& root, std::string& errors) {
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;  // text after the object is no JSON object either
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        // The reader takes a range, so json must be zero-terminated for strlen.
        return reader->parse(json, json + std::strlen(json), &root, &errors);
    } catch (const std::exception& e) {
        // jsoncpp throws instead of failing for nesting deeper than its stack limit.
        errors = e.what();
        return false;
    }
}

}  // namespace

CResourceManager* CResourceManager::GetInstance() {
    // Created on the first call and destroyed at exit; the destructor clears every map.
    static CResourceManager instance;
    return &instance;
}

CResourceManager::~CResourceManager() {
    ResetResourceMap();
}

int CResourceManager::LoadResource(STRINGorID xml, const wchar_t* /*type*/) {
    const std::string text = ReadXml(*this, xml);
    // An unreadable list and an empty file both end here; 0 means failure and 1 means success.
    if (text.empty()) {
        TLOGE(L"resource list cannot be read: %s", xml.IsString() ? xml.name() : L"(numbered resource)");
        return 0;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        TLOGE("resource list is no XML: %s at byte %td", parsed.description(), parsed.offset);
        return 0;
    }
    // Every element of the document, nested ones included, in document order.
    std::vector<pugi::xml_node> stack{doc.document_element()};
    // The walk is depth-first with an explicit stack, so deep nesting does not recurse. Children
    // are pushed last to first, so the first child is popped next. For a root with children A and
    // B, B is pushed and then A, and A is handled first.
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
            if (child.type() == pugi::node_element) {
                stack.push_back(child);
            }
        }
        const std::string_view name = node.name();
        // Other elements are still walked for their children but store nothing.
        if (name != "Image" && name != "Xml") {
            continue;
        }
        const std::wstring id = PULIB::Utf8ToWide(node.attribute("id").value());
        const std::wstring path = PULIB::Utf8ToWide(node.attribute("path").value());
        if (id.empty() || path.empty()) {
            TLOGW("resource list: <%s> at byte %td without id or path; ignored", node.name(),
                  node.offset_debug());
            continue;
        }
        (name == "Image" ? images_ : xmls_).try_emplace(id, path);  // the first entry of an id wins
    }
    return 1;
}

const wchar_t* CResourceManager::GetImagePath(const wchar_t* id) const {
    if (!id) {
        return nullptr;
    }
    // The returned pointer points into the map's own string and is used until the maps are reset.
    auto it = images_.find(id);
    return it == images_.end() ? nullptr : it->second.c_str();
}

const wchar_t* CResourceManager::GetXmlPath(const wchar_t* id) const {
    if (!id) {
        return nullptr;
    }
    auto it = xmls_.find(id);
    return it == xmls_.end() ? nullptr : it->second.c_str();
}

int CResourceManager::GetResource(STRINGorID file, const wchar_t* /*type*/, unsigned long& size,
                                  std::unique_ptr<unsigned char[]>& data) const {
    if (!file.IsString()) {
        return 1;  // numbered resources name nothing here; the caller finds no buffer
    }
    // Cleared first so that every failure below leaves the caller with no buffer; size keeps its
    // old value on failure.
    data.reset();
    const CDuiString base = CPaintManagerUI::GetResourcePath();
    std::wstring path;
    // A name that does not join into a path under the skin folder is refused before any file is
    // opened.
    if (!PULIB::JoinUntrustedPath(base, CDuiString(file.name()), path)) {
        TLOGE(L"resource '%s' is not a file under the skin folder '%s'", file.name(), base.c_str());
        return 0;
    }
    // The skin folder can be written by its owner: a FIFO, a device or a planted link there must neither
    // hang the window's start nor fill memory.
    std::string bytes;
    const PULIB::ReadFileResult read = PULIB::ReadRegularFile(path, kMaxResourceSize, bytes);
    if (read == PULIB::ReadFileResult::kMissing) {
        TLOGE(L"resource file missing: %s", path.c_str());
        return 0;
    }
    // Any result other than kOk or kMissing, and any empty file, is logged with its description
    // and fails.
    if (read != PULIB::ReadFileResult::kOk || bytes.empty()) {
        TLOGE(L"resource file %s is not read (%s): 1 to %lu bytes of a regular file are read", path.c_str(),
              PULIB::Utf8ToWide(read == PULIB::ReadFileResult::kOk ? "empty" : fileread::Describe(read))
                  .c_str(),
              kMaxResourceSize);
        return 0;
    }
    const std::size_t length = bytes.size();
    // One extra byte holds a zero terminator, so text resources can be used as C strings. A
    // 10-byte file gives an 11-byte buffer and a size of 10.
    auto buffer = std::make_unique<unsigned char[]>(length + 1);
    std::memcpy(buffer.get(), bytes.data(), length);
    buffer[static_cast<std::size_t>(length)] = 0;
    size = static_cast<unsigned long>(length);
    data = std::move(buffer);
    return 1;
}

void CResourceManager::MergeText(CDuiString id, CDuiString value) {
    if (id.empty()) {
        return;
    }
    // Callers hold text_lock_. An empty value maps the id to itself, so the id is shown as the
    // text. A later entry replaces an earlier one, unlike resource ids, where the first entry
    // wins. For example, {"ok": ""} stores "ok" for "ok".
    CDuiString text = value.empty() ? id : std::move(value);
    texts_.insert_or_assign(std::move(id), std::move(text));
}

int CResourceManager::LoadLanguage(const char* json) {
    // Every path returns 1. A bad text is only logged and leaves the text map unchanged.
    if (!json) {
        return 1;
    }
    Json::Value root;
    std::string errors;
    if (!ParseLanguage(json, root, errors) || !root.isObject()) {
        TLOGE("language text is no JSON object: %s", errors.c_str());
        return 1;
    }
    std::lock_guard lock(text_lock_);
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string name = it.name();
        if (name.empty()) {
            continue;
        }
        // Values that are not strings, such as numbers or objects, are stored as empty, so their
        // id is shown instead.
        MergeText(PULIB::Utf8ToWide(name), it->isString() ? PULIB::Utf8ToWide(it->asString()) : CDuiString());
    }
    return 1;
}

// Runs the same checks as LoadLanguage without touching the map; error is optional and is set only
// on failure.
bool CResourceManager::IsLanguageText(const char* json, std::string* error) {
    Json::Value root;
    std::string errors;
    if (!json) {
        errors = "no text";
    } else if (!ParseLanguage(json, root, errors)) {
        // The reader can fail without a message, so a generic one is given.
        errors = errors.empty() ? "no JSON" : errors;
    } else if (!root.isObject()) {
        errors = "the root is no object";
    } else {
        return true;
    }
    if (error) {
        *error = errors;
    }
    return false;
}

int CResourceManager::LoadLanguage(STRINGorID xml) {
    const std::string text = ReadXml(*this, xml);
    pugi::xml_document doc;
    // Unlike the JSON loader, this loader returns 0 on failure.
    if (text.empty() ||
        !doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
        TLOGE(L"language XML cannot be read: %s", xml.IsString() ? xml.name() : L"(numbered resource)");
        return 0;
    }
    std::lock_guard lock(text_lock_);
    // "//Text" matches Text elements at any depth. A missing id reads as empty and is skipped by
    // MergeText; a missing value makes the id its own text.
    for (pugi::xpath_node found : doc.select_nodes("//Text")) {
        const pugi::xml_node node = found.node();
        MergeText(PULIB::Utf8ToWide(node.attribute("id").value()),
                  PULIB::Utf8ToWide(node.attribute("value").value()));
    }
    return 1;
}

CDuiString CResourceManager::GetText(const wchar_t* id, const wchar_t* type) {
    if (!id) {
        return {};
    }
    std::lock_guard lock(text_lock_);
    if (auto it = texts_.find(id); it != texts_.end()) {
        // An empty cached entry can only come from a query that gave no answer, and it falls back
        // to the id.
        return it->second.empty() ? CDuiString(id) : it->second;
    }
    if (!query_) {
        return id;
    }
    CDuiString answer = query_->QueryControlText(id, type).value_or(CDuiString());
    // The answer is cached even when empty, so each missing id is queried once until ReloadText or
    // ResetTextMap.
    texts_.emplace(id, answer);
    return answer.empty() ? CDuiString(id) : answer;
}

void CResourceManager::SetTextQueryInterface(IQueryControlText* query) {
    std::lock_guard lock(text_lock_);
    query_ = query;
}

void CResourceManager::RemoveTextQueryInterface(IQueryControlText* query) {
    std::lock_guard lock(text_lock_);
    // Only the registered query is cleared, so removing an older one does not drop a newer one.
    if (query_ == query) {
        query_ = nullptr;
    }
}

void CResourceManager::ReloadText() {
    std::lock_guard lock(text_lock_);
    if (!query_) {
        return;
    }
    // Only ids already cached are asked again, with no type. An id the query now leaves unanswered
    // keeps its old text.
    for (auto& [id, text] : texts_) {
        if (auto answer = query_->QueryControlText(id.c_str(), nullptr)) {
            text = std::move(*answer);
        }
    }
}

void CResourceManager::ResetTextMap() {
    std::lock_guard lock(text_lock_);
    texts_.clear();
}

void CResourceManager::ResetResourceMap() {
    images_.clear();
    xmls_.clear();
    // Resetting resources also drops all texts.
    ResetTextMap();
}

}  // namespace DuiLib
