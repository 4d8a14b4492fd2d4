/*
 * Builds paths under the program folder: files in its save folder and the default "<app>
 * Game/game" folder.
 */
#include "store_paths.h"

#include "pulib/paths.h"
#include "pulib/strings.h"

namespace store_detail {

std::wstring SaveFilePath(const wchar_t* name) {
    return PULIB::GetModuleDir() + L"/save/" + name;
}

std::wstring DefaultGamePathFor(const std::string& app_name) {
    return PULIB::FormatW(L"%s/%s Game/game", PULIB::GetModuleDir().c_str(),
                          PULIB::Utf8ToWide(app_name).c_str());
}

}  // namespace store_detail
