#include "sdk_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "fileread/regular_file.h"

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
    // dlopen itself would wait on a FIFO planted in the program folder and map whatever a link names: the
    // file is opened as the bounded reader opens it (a link to a regular file is fine, anything else is
    // refused) and the loader is given that very file.
    struct stat st {};
    fileread::Result opened = fileread::Result::kOk;
    const int fd = fileread::OpenRegularFile(narrow, fileread::Links::kFollow, st, opened);
    if (fd < 0) {
        TLOGE("cannot load %s: %s", narrow.c_str(), fileread::Describe(opened));
        return false;
    }
    handle_ = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    close(fd);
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
