#pragma once
// One ini document in UTF-8 over SimpleIni, as the older settings files are kept: section and key names
// match without regard to letter case, texts are UTF-8 bytes passed through unchanged (ANSI is UTF-8 on
// this system), and a save writes the UTF-8 signature first and replaces the file atomically
// (pulib/atomic_file.h; the folder is not created). A save keeps the other sections and keys of the
// document in their load order; new keys follow in the order they were set.
//
// No locks: an IniFile belongs to one caller at a time.

#include <memory>
#include <string>

namespace store_detail {

class IniFile {
public:
    enum class LoadResult {
        kOk,          // read; an empty file included
        kMissing,     // nothing at the path: the document is empty
        kUnreadable,  // a file (or folder) is there but cannot be read: never replace it
    };

    IniFile();
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Replaces the document with the file's content.
    LoadResult Load(const std::wstring& path);
    // The value, or def when the section or key is absent.
    std::string GetText(const char* section, const char* key, const char* def) const;
    // Replaces an earlier value of the key.
    void SetText(const char* section, const char* key, const std::string& value);
    // The document with the UTF-8 signature first; false when it cannot be written.
    bool Save(const std::wstring& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads an integer the way the Windows profile functions do: def when the value is absent or empty;
// otherwise leading blanks, an optional sign and the decimal digits up to the first other character
// (0 when there are none).
int ProfileInt(const IniFile& ini, const char* section, const char* key, int def);
// A text as a profile read through a buffer of buffer_units characters gives it: cut to buffer_units - 1
// characters (room for the terminating zero), and one pair of matching enclosing quotes removed.
std::wstring ProfileText(const IniFile& ini, const char* section, const char* key, std::size_t buffer_units);

}  // namespace store_detail
