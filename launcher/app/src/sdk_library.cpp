#include "sdk_library.h"

#include <dlfcn.h>

#include "pulib/strings.h"
#include "timber/timber.h"

bool SdkLibrary::Load(const std::wstring& path) {
    if (handle_ != nullptr)
        return true;
    const std::string narrow = PULIB::WideToUtf8(path);
    if (narrow.empty() || narrow[0] != '/') {
        TLOGE("library path is not absolute: %s", narrow.c_str());
        return false;
    }
    handle_ = dlopen(narrow.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        TLOGE("cannot load %s: %s", narrow.c_str(), error != nullptr ? error : "unknown error");
        return false;
    }
    return true;
}

void* SdkLibrary::Entry(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void SdkLibrary::Unload() {
    if (handle_ == nullptr)
        return;
    dlclose(handle_);
    handle_ = nullptr;
}
