/*
 * Wraps one SimpleIni document behind IniFile's pointer to Impl, so callers need no SimpleIni
 * header. Load resets the document and fills it from a size-bounded read of the file. GetText and
 * SetText work on the document in memory. Save renders it with the UTF-8 signature and hands it to
 * the atomic writer. ProfileInt and ProfileText read through GetText and shape the result the way
 * the profile functions return it.
 */
#include "ini_file.h"

// Narrow UTF-8 texts only, so no converter is needed.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "pulib/atomic_file.h"
#include "pulib/files.h"
#include "pulib/strings.h"

namespace store_detail {

struct IniFile::Impl {
    // Not multi-key, so a second SetValue of a key replaces its value instead of adding another
    // line.
    CSimpleIniA ini{/*utf8=*/true, /*multi_key=*/false, /*multi_line=*/false};
};

namespace {

// Profile files hold a few settings; anything larger is not one of them.
constexpr std::size_t kMaxIniSize = 4u << 20;

}  // namespace

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {
    // "key=value", as the profile functions write it.
    impl_->ini.SetSpaces(false);
}
IniFile::~IniFile() = default;

IniFile::LoadResult IniFile::Load(const std::wstring& path) {
    // Reset comes first, so a missing file leaves an empty document rather than the previous one.
    impl_->ini.Reset();
    if (PULIB::GetPathType(path.c_str()) == 0)
        return LoadResult::kMissing;
    std::string bytes;
    if (PULIB::ReadRegularFile(path, kMaxIniSize, bytes) != PULIB::ReadFileResult::kOk)
        return LoadResult::kUnreadable;
    if (impl_->ini.LoadData(bytes) < 0)
        return LoadResult::kUnreadable;
    return LoadResult::kOk;
}

std::string IniFile::GetText(const char* section, const char* key, const char* def) const {
    const char* value = impl_->ini.GetValue(section, key, nullptr);
    return value != nullptr ? value : def;
}

void IniFile::SetText(const char* section, const char* key, const std::string& value) {
    impl_->ini.SetValue(section, key, value.c_str());
}

bool IniFile::Save(const std::wstring& path) const {
    std::string text;
    if (impl_->ini.Save(text, /*add_signature=*/true) < 0)
        return false;
    return PULIB::WriteFileAtomically(path, text.data(), text.size());
}

int ProfileInt(const IniFile& ini, const char* section, const char* key, int def) {
    const std::string text = ini.GetText(section, key, "");
    // A key that is present with an empty value also gives def.
    return text.empty() ? def : PULIB::StrToInt(text);
}

std::wstring ProfileText(const IniFile& ini, const char* section, const char* key, std::size_t buffer_units) {
    std::wstring text = PULIB::Utf8ToWide(ini.GetText(section, key, ""));
    if (text.size() >= 2 && (text.front() == L'"' || text.front() == L'\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    if (buffer_units > 0 && text.size() > buffer_units - 1)
        text.resize(buffer_units - 1);
    return text;
}

}  // namespace store_detail
