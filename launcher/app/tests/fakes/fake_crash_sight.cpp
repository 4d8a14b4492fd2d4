// A stand-in for libCrashSight.so: CS_InitContext writes its three texts, one per line, to the file named
// by FAKE_CRASHSIGHT_LOG; unloading writes "unloaded". Built a second time with FAKE_WITHOUT_ENTRY, which
// leaves the entry out, and a third with FAKE_WITH_SIBLING, which needs the library of fake_sibling.cpp
// from its own folder ($ORIGIN in its RUNPATH) and writes a fourth line: that library's word and the name
// dladdr gives this one.

#include "fake_log.h"

#ifdef FAKE_WITH_SIBLING
#include <dlfcn.h>

extern "C" const char* FakeSiblingWord();
#endif

#ifndef FAKE_WITHOUT_ENTRY
extern "C" __attribute__((visibility("default"))) int CS_InitContext(const char* user_id, const char* version,
                                                                     const char* app_id) {
    fake_sdk::Record("FAKE_CRASHSIGHT_LOG", std::string(user_id) + "\n" + version + "\n" + app_id);
#ifdef FAKE_WITH_SIBLING
    Dl_info info{};
    const bool named =
        dladdr(reinterpret_cast<void*>(&CS_InitContext), &info) != 0 && info.dli_fname != nullptr;
    fake_sdk::Record("FAKE_CRASHSIGHT_LOG",
                     std::string(FakeSiblingWord()) + " " + (named ? info.dli_fname : "?"));
#endif
    return 0;
}
#endif

__attribute__((destructor)) static void Unloaded() {
    fake_sdk::Record("FAKE_CRASHSIGHT_LOG", "unloaded");
}
