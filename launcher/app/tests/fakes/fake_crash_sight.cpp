// A stand-in for libCrashSight.so: CS_InitContext writes its three texts, one per line, to the file named
// by FAKE_CRASHSIGHT_LOG; unloading writes "unloaded". Built a second time with FAKE_WITHOUT_ENTRY, which
// leaves the entry out.

#include "fake_log.h"

#ifndef FAKE_WITHOUT_ENTRY
extern "C" __attribute__((visibility("default"))) int CS_InitContext(const char* user_id, const char* version,
                                                                     const char* app_id) {
    fake_sdk::Record("FAKE_CRASHSIGHT_LOG", std::string(user_id) + "\n" + version + "\n" + app_id);
    return 0;
}
#endif

__attribute__((destructor)) static void Unloaded() {
    fake_sdk::Record("FAKE_CRASHSIGHT_LOG", "unloaded");
}
