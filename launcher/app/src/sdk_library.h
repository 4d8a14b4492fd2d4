#pragma once
// SdkLibrary: an outside SDK loaded at run time from an absolute path (dlopen with RTLD_NOW | RTLD_LOCAL,
// never a search by name). Internal to the application library; the helpers of the crash-report and the
// P2P SDKs use it.
//
// Only a regular file is loaded (a link to one is followed): a FIFO, a device or a link to either is
// refused before the loader sees it, and so is a path that names another file by the time it is loaded.
// The loader knows the library by its path, so its $ORIGIN is its own folder.
//
// Failures carry the Windows error numbers a caller reports: kLoadFailed for a library that cannot be
// loaded (the dlerror text is logged), kEntryMissing for an entry point it lacks.
//
// The object never unloads by itself: its destructor leaves a loaded library in place, because an SDK
// that has started may still run threads or handlers inside it until the process ends. Unload is for a
// library whose start failed. Not thread-safe; its owner guards it.

#include <cstdint>
#include <string>

class SdkLibrary {
public:
    static constexpr std::int32_t kLoadFailed = 126;    // ERROR_MOD_NOT_FOUND
    static constexpr std::int32_t kEntryMissing = 127;  // ERROR_PROC_NOT_FOUND

    SdkLibrary() = default;
    SdkLibrary(const SdkLibrary&) = delete;
    SdkLibrary& operator=(const SdkLibrary&) = delete;

    // True when loaded (also when it already was). A relative path is refused like a failed load.
    bool Load(const std::wstring& path);
    bool IsLoaded() const { return handle_ != nullptr; }
    // The entry's address, null when it is missing or nothing is loaded.
    void* Entry(const char* name) const;
    // Unloads a loaded library once and forgets it.
    void Unload();

    template <typename Function>
    Function EntryAs(const char* name) const {
        return reinterpret_cast<Function>(Entry(name));
    }

private:
    void* handle_ = nullptr;
};
