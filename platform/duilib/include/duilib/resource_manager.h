#pragma once
// CResourceManager: the process-wide resources of the skin.
//
// - The resource list (res.xml): `Image` and `Xml` entries, id -> path relative to the skin folder. Every
//   element with both attributes adds one entry, nested elements included; the first entry of an id wins.
//   The lists are written at start-up, before any window exists, and read without a lock afterwards.
// - Whole-file reads from the skin folder (GetResource): 1 byte to 4 MiB.
// - The language texts: text id -> text, merged from JSON objects (LoadLanguage), looked up by GetText,
//   which hands out a copy. One non-recursive lock guards the texts; every text operation holds it for its
//   whole run, so texts may be looked up from any thread. The installed IQueryControlText is called with
//   that lock held: it must not look texts up itself.
//
// Lifetime: one instance per process, created on first use of GetInstance and destroyed at exit, which
// frees every entry (ResetResourceMap).

#include <duilib/ui_types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace DuiLib {

// Asked for the texts of ids that the language lacks.
class IQueryControlText {
public:
    // The text for the id, or nullopt for none. `type` may be null.
    virtual std::optional<CDuiString> QueryControlText(const wchar_t* id, const wchar_t* type) = 0;

protected:
    ~IQueryControlText() = default;
};

class CResourceManager {
public:
    // Largest file GetResource reads.
    static constexpr unsigned long kMaxResourceSize = 4u * 1024u * 1024u;

    static CResourceManager* GetInstance();
    // Nothing: the instance lives until the process ends.
    void Release() {}

    // Reads the resource list from XML text (starts with "<") or from a file under the skin folder and adds
    // its Image and Xml entries. `type` names a resource type of a resource module, which this platform
    // does not have; it is ignored. Non-zero on success; 0 when nothing could be read or parsed.
    int LoadResource(STRINGorID xml, const wchar_t* type = nullptr);
    // The path of an id, or null. The pointer stays valid until ResetResourceMap.
    const wchar_t* GetImagePath(const wchar_t* id) const;
    const wchar_t* GetXmlPath(const wchar_t* id) const;

    // Reads a whole file, named relative to the skin folder ("\\" counts as "/"), into a new buffer of
    // size + 1 bytes whose last byte is 0, and sets size. 1 on success. A numbered (or null) file is not
    // read: 1, with size and data left as they are. 0 and no buffer for a missing or unreadable file, an
    // empty file, a file above kMaxResourceSize and a name that leaves the skin folder. `type` is ignored.
    int GetResource(STRINGorID file, const wchar_t* type, unsigned long& size,
                    std::unique_ptr<unsigned char[]>& data) const;

    // Merges a JSON object of text id -> text (UTF-8) into the texts: a member with an empty name is
    // skipped; a value that is not a string counts as empty; an empty value stores the id itself. Text that
    // is not JSON (nesting too deep included), or whose root is no object, changes nothing (logged).
    // Always 1.
    int LoadLanguage(const char* json);
    // Whether a language file's text is a JSON object that LoadLanguage takes; otherwise false, with the
    // reader's message in `error` when given. A language file is outside-editable text: its reader refuses
    // one that fails here, as it refuses a missing file, instead of running with no texts at all.
    static bool IsLanguageText(const char* json, std::string* error = nullptr);
    // The XML form: Text elements with id and value, from XML text (starts with "<") or a file under the
    // skin folder; the same merge rules. 1 when the XML was read, else 0. The programs use the JSON form.
    int LoadLanguage(STRINGorID xml);

    // The text of an id: its text, or the id itself when that text is empty. An id the texts lack: the
    // installed query interface is asked and its answer (empty for none) is stored under the id, so it is
    // asked once per id; without an interface the id itself, and nothing is stored. A null id: empty.
    CDuiString GetText(const wchar_t* id, const wchar_t* type = nullptr);
    // Installs (or, with null, removes) the query interface; not owned.
    void SetTextQueryInterface(IQueryControlText* query);
    // Removes the query interface only when it is `query`; a window calls it when it goes away.
    void RemoveTextQueryInterface(IQueryControlText* query);
    // Asks the query interface again for every stored id (type null); an answer replaces the text, no
    // answer keeps it. Nothing without an interface.
    void ReloadText();
    void ResetTextMap();
    // Empties the texts and the resource list.
    void ResetResourceMap();

private:
    CResourceManager() = default;
    ~CResourceManager();

    // Stores one text by the merge rules of LoadLanguage; the lock is held.
    void MergeText(CDuiString id, CDuiString value);

    std::unordered_map<CDuiString, CDuiString> images_;
    std::unordered_map<CDuiString, CDuiString> xmls_;

    mutable std::mutex text_lock_;
    std::unordered_map<CDuiString, CDuiString> texts_;
    IQueryControlText* query_ = nullptr;
};

}  // namespace DuiLib
