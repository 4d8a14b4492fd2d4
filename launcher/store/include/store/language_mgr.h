#pragma once
// CLanguageMgr: the languages of the user interface, as two ordered lists of LanguageItem:
//   capacity list  the languages the launcher has texts for (filled by the skin set-up at start);
//   list           the languages offered to the user: the product configuration's "language_list"
//                  through SetLanguageList, keeping only codes of the capacity list, each once.
// Codes are compared as exact wide strings (case matters).
//
// Init(path) reads a plain (unscrambled) JSON language file, by default resource/data/lang.dat in the
// program folder: {"list": [{"<code>": "<display name>", ...}, ...]}. Each string member of each object
// of "list", in ascending byte order of the codes, is appended to the list with no capacity or duplicate
// check; a code or name that is not valid UTF-8 skips that item with a warning. Error lines: no file
// "lang file is not exist." (list unchanged); a file of 0 bytes "lang file content is empty."; a root that
// is not an object or a "list" that is not an array "json format is illegal.". Once the file exists the
// list is emptied first, so every later failure leaves it empty; a text that is not JSON does so silently.
// Start-up does not call Init.
//
// Threads: the lists are written only during start-up on the starting thread; afterwards any thread may
// call the getters, which return copies. No lock.

#include <string>
#include <vector>

#include "pulib/single_singleton.h"
#include "store/language_item.h"

class CLanguageMgr : public PULIB::CSingleSingleton<CLanguageMgr> {
public:
    // Appends item unless the capacity list already has its code.
    void AddCapacityLanguage(const LanguageItem& item);
    // Appends item when its code is in the capacity list and not yet in the list.
    void AddLanguage(const LanguageItem& item);
    // The capacity list becomes a copy of items, unchecked.
    void SetCapacityLanguageList(const LanguageList& items);
    // An empty items changes nothing; otherwise the list is emptied and AddLanguage runs for each item.
    void SetLanguageList(const LanguageList& items);

    std::vector<std::wstring> GetCapacityLanguageKeys() const;
    std::vector<std::wstring> GetCapacityLanguageValues() const;
    std::vector<std::wstring> GetLanguageKeys() const;
    std::vector<std::wstring> GetLanguageValues() const;
    // The display name of the first item of the list with this code; empty when there is none (the
    // capacity list is not searched).
    std::wstring GetLanguageValue(const std::wstring& code) const;

    // path empty: GetModuleDir() + "/resource/data/lang.dat".
    void Init(const std::wstring& path);

protected:
    friend class PULIB::CSingleSingleton<CLanguageMgr>;
    CLanguageMgr() = default;
    ~CLanguageMgr() = default;

private:
    LanguageList capacity_list_;
    LanguageList list_;
};
