#pragma once
// The program's own skins (res.xml) and English texts from its resource folder, loaded headless for the
// tests of the updater window and its boxes. Header-only: it needs GoogleTest, which only tests link.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "duilib/duilib.h"
#include "pulib/strings.h"

namespace updater_testing {

inline ::testing::AssertionResult LoadShippedSkin(const std::string& resource) {
    using namespace DuiLib;
    if (!SetDisplayMode(DisplayMode::Headless)) {
        return ::testing::AssertionFailure() << "no headless display mode";
    }
    CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(resource) + L"/");
    if (CResourceManager::GetInstance()->LoadResource(L"res.xml") == 0) {
        return ::testing::AssertionFailure() << "res.xml of " << resource << " does not load";
    }
    std::ifstream file(resource + "/lang/en.json");
    std::stringstream texts;
    texts << file.rdbuf();
    if (CResourceManager::GetInstance()->LoadLanguage(texts.str().c_str()) == 0) {
        return ::testing::AssertionFailure() << "lang/en.json of " << resource << " does not load";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace updater_testing
