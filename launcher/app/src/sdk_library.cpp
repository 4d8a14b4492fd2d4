#include "sdk_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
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
    // refused) before the loader sees the path.
    struct stat st {};
    fileread::Result opened = fileread::Result::kOk;
    const int fd = fileread::OpenRegularFile(narrow, fileread::Links::kFollow, st, opened);
    if (fd < 0) {
        TLOGE("cannot load %s: %s", narrow.c_str(), fileread::Describe(opened));
        return false;
    }
    // The loader is given the path, not the descriptor's /proc/self/fd name: it knows the library by the
    // name it opened, so that $ORIGIN in the library's RUNPATH is the library's folder (where an SDK keeps
    // the libraries it ships beside itself) and dladdr, which crash reports use, names the file. The path
    // must still name the file just checked (a file put in its place meanwhile is refused); the descriptor
    // stays open until the load is done, so the checked file's inode cannot be reused by another meanwhile.
    struct stat now {};
    if (stat(narrow.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        TLOGE("cannot load %s: replaced while it was checked", narrow.c_str());
        close(fd);
        return false;
    }
    handle_ = dlopen(narrow.c_str(), RTLD_NOW | RTLD_LOCAL);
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
