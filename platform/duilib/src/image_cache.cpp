// The image caches of CPaintManagerUI.
#include <duilib/paint_manager.h>
#include <duilib/resource_manager.h>

#include <pulib/strings.h>
#include <pulib/untrusted_path.h>
#include <timber/timber.h>

#include <cassert>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "image_decode.h"
#include "image_prefetch.h"

namespace DuiLib {

namespace {

using ImageMap = std::unordered_map<CDuiString, std::unique_ptr<TImageInfo>, TImageNameHash, std::equal_to<>>;

// The images every paint manager can share, keyed by name, plus the thread that first reached
// them; Shared() builds one lazily as a function-local static.
struct SharedImages {
    ImageMap images;
    std::thread::id owner;
};

SharedImages& Shared() {
    static SharedImages shared;
    return shared;
}

// The shared cache belongs to the first thread that touches it: the UI thread.
ImageMap& SharedCache() {
    SharedImages& s = Shared();
    // Claiming the owner is not locked; a later call from another thread is caught only by the
    // assert below, and only in builds where assert is active.
    if (s.owner == std::thread::id{}) {
        s.owner = std::this_thread::get_id();
    }
    assert(s.owner == std::this_thread::get_id() && "the shared image cache is used on the UI thread only");
    return s.images;
}

// The file an image name stands for, as a UTF-8 path; empty when the name cannot name a file.
std::string ImagePath(const CDuiString& name) {
    CDuiString file = name;
    // A mapping from the resource manager replaces the name; without one, the name itself is taken
    // as the file.
    if (const wchar_t* mapped = CResourceManager::GetInstance()->GetImagePath(name.c_str())) {
        file = mapped;
    }
    if (!file.empty() && file.front() == L'/') {
        return PULIB::WideToUtf8(file);  // downloaded files are named by absolute paths
    }
    CDuiString joined;
    // A relative file is joined under the resource folder; when the join is refused, the empty
    // result makes callers skip loading.
    if (!PULIB::JoinUntrustedPath(CPaintManagerUI::GetResourcePath(), file, joined)) {
        return {};
    }
    return PULIB::WideToUtf8(joined);
}

std::unique_ptr<TImageInfo> LoadNamedImage(const CDuiString& name, std::uint32_t mask) {
    const std::string path = ImagePath(name);
    // This text is the logged reason only when ImagePath returns empty, since then no load is
    // attempted.
    std::string error = "the name leaves the skin folder";
    std::unique_ptr<TImageInfo> image = path.empty() ? nullptr : detail::LoadImageFile(path, mask, error);
    // Every paint asks again for an image that failed; the log says so once per name.
    static std::mutex lock;
    static std::unordered_set<CDuiString> reported;
    if (!image) {
        std::unique_lock<std::mutex> hold(lock);
        // insert reports false for a name already in the set, so each failing name is logged once
        // per process; the lock is released before logging, so it guards only the set.
        if (reported.insert(name).second) {
            hold.unlock();
            TLOGW(L"image %s: %s", name.c_str(), PULIB::Utf8ToWide(error).c_str());
        }
    }
    return image;
}

}  // namespace

const TImageInfo* CPaintManagerUI::GetImage(std::wstring_view name) const {
    AssertHomeThread();
    // This manager's own cache is searched first, so a private image hides a shared one of the
    // same name.
    if (auto it = images_.find(name); it != images_.end()) {
        return it->second.get();
    }
    const ImageMap& shared = SharedCache();
    auto it = shared.find(name);
    return it == shared.end() ? nullptr : it->second.get();
}

const TImageInfo* CPaintManagerUI::GetImageEx(std::wstring_view name, const wchar_t* type, std::uint32_t mask,
                                              bool use_hsl, bool gdiplus, void* instance,
                                              CDuiString old_image) {
    if (const TImageInfo* cached = GetImage(name)) {
        return cached;
    }
    if (!AddImage(name, type, mask, use_hsl, gdiplus, false, instance, std::move(old_image))) {
        return nullptr;
    }
    // This call passes shared=false to AddImage, so the image went to the shared cache only when
    // force_shared_res_ is set.
    const ImageMap& cache = force_shared_res_ ? SharedCache() : images_;
    auto it = cache.find(name);
    return it == cache.end() ? nullptr : it->second.get();
}

const TImageInfo* CPaintManagerUI::AddImage(std::wstring_view name, const wchar_t* type, std::uint32_t mask,
                                            bool use_hsl, bool /*gdiplus*/, bool shared, void* /*instance*/,
                                            CDuiString old_image) {
    AssertHomeThread();
    if (name.empty()) {
        return nullptr;
    }
    if (type && *type) {
        return nullptr;  // numbered resources of a module do not exist on this platform
    }
    const CDuiString key(name);
    std::unique_ptr<TImageInfo> image;
    // A prefetched image was decoded with no colour mask, so when a mask is asked for it is
    // dropped and the file is loaded again.
    if (prefetch_ && prefetch_->Take(key, image) && mask != 0) {
        image.reset();  // decoded without the mask
    }
    if (!image) {
        image = LoadNamedImage(key, mask);
    }
    if (!image) {
        const std::size_t at = key.rfind(L'@');
        const std::size_t dot = key.rfind(L'.');
        if (at != CDuiString::npos && dot != CDuiString::npos) {
            image = LoadNamedImage(key.substr(0, at) + key.substr(dot), mask);
        }
    }
    if (!image) {
        return nullptr;
    }
    image->bUseHSL = use_hsl;
    ImageMap& cache = (shared || force_shared_res_) ? SharedCache() : images_;
    // An earlier image under this key is destroyed here, so callers holding its pointer must look
    // it up again.
    cache.erase(key);
    if (!old_image.empty()) {
        // old_image names the image this one replaces: it leaves the cache and, when a prefetcher
        // exists, goes to Recycle instead of being freed.
        if (auto old = cache.extract(old_image); old && prefetch_) {
            prefetch_->Recycle(std::move(old.mapped()));
        }
    }
    auto [it, inserted] = cache.emplace(key, std::move(image));
    // The erase above left the key absent, so inserted is true here.
    return inserted ? it->second.get() : nullptr;
}

bool CPaintManagerUI::GetPrefetchedChange(std::wstring_view name, RECT& changed, SIZE& size) {
    AssertHomeThread();
    return prefetch_ && prefetch_->Change(name, changed, size);
}

ImagePrefetchStats CPaintManagerUI::GetImagePrefetchStats() const {
    return prefetch_ ? prefetch_->Stats() : ImagePrefetchStats{};
}

void CPaintManagerUI::PrefetchImage(std::wstring_view name) {
    AssertHomeThread();
    // An already cached name (own or shared) or one that maps to no file requests nothing; the
    // prefetcher is created only on the first real request.
    if (name.empty() || GetImage(name)) {
        return;
    }
    std::string path = ImagePath(CDuiString(name));
    if (path.empty()) {
        return;
    }
    if (!prefetch_) {
        prefetch_ = std::make_unique<detail::ImagePrefetcher>();
    }
    prefetch_->Request(CDuiString(name), std::move(path));
}

bool CPaintManagerUI::RemoveImage(std::wstring_view name, bool shared) {
    AssertHomeThread();
    ImageMap& cache = shared ? SharedCache() : images_;
    return cache.erase(CDuiString(name)) > 0;
}

void CPaintManagerUI::RemoveAllImages() {
    AssertHomeThread();
    // Only this manager's images are cleared; shared ones stay until RemoveAllSharedImages.
    images_.clear();
}

void CPaintManagerUI::RemoveAllSharedImages() {
    // There is no home-thread check here, but SharedCache still asserts that the owner thread is
    // calling.
    SharedCache().clear();
}

bool CPaintManagerUI::IsImageCached(std::wstring_view name, bool shared) const {
    AssertHomeThread();
    const ImageMap& cache = shared ? SharedCache() : images_;
    return cache.find(name) != cache.end();
}

}  // namespace DuiLib
