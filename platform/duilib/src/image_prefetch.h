#pragma once
// ImagePrefetcher: decodes the image a window will ask for next on a thread of its own, so that a frame
// animation's tick finds its frame decoded instead of decoding it on the UI thread. Internal to the toolkit;
// one per paint manager, made when the manager is first asked to prefetch.
//
// Request(name, path) starts decoding `path` for `name` (one image at a time, requests queue in order; a
// name already asked for and not taken is not decoded twice). Take(name) hands over the decoded image,
// waiting while it is still being decoded. While two images wait to be taken (or to be decoded), a request
// is ignored: a window that stops painting stops the decoding too.
// Recycle(image) keeps an image the cache freed (one at most): the next decode of the same size and format
// writes into its surface, so a looping animation allocates nothing per frame. A surface still referenced
// elsewhere (a cairo context's source) is freed instead of reused.
//
// Each decode also finds the rectangle where its image differs from the image decoded before it (same size
// and format), which Change(name) gives: for an animation, what a frame changes on the one before it. The
// thread holds a reference on the last image it decoded until the next decode ends.
//
// The file is read when its decode runs. Threads: every member on the owning manager's home thread; the
// decoding thread is joined by the destructor (a decode in progress finishes first).

#include <duilib/image.h>
#include <duilib/paint_manager.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace DuiLib::detail {

class ImagePrefetcher {
public:
    ImagePrefetcher();
    ~ImagePrefetcher();
    ImagePrefetcher(const ImagePrefetcher&) = delete;
    ImagePrefetcher& operator=(const ImagePrefetcher&) = delete;

    void Request(const CDuiString& name, std::string path);
    // True when `name` was asked for (and not taken yet): `image` is then the decoded image, or null when
    // it could not be decoded. False when it was never asked for.
    bool Take(std::wstring_view name, std::unique_ptr<TImageInfo>& image);
    void Recycle(std::unique_ptr<TImageInfo> image);
    // True when `name` was decoded (waiting while it is being decoded), is not taken yet and has the size
    // and format of the image decoded before it: `changed` is then where the two differ, in image pixels
    // (empty: nowhere).
    bool Change(std::wstring_view name, RECT& changed, SIZE& size);

    ImagePrefetchStats Stats() const;
    std::size_t SpareCount() const;  // surfaces kept for reuse

private:
    struct Job {
        CDuiString name;
        std::string path;
    };
    struct Result {
        CDuiString name;
        std::unique_ptr<TImageInfo> image;
        bool compared = false;
        RECT changed;
    };
    void Run(const std::stop_token& stop);
    bool Known(std::wstring_view name) const;  // queued, running or waiting to be taken
    // Waits while `name` is queued or being decoded; its result, or null.
    Result* Finished(std::unique_lock<std::mutex>& hold, std::wstring_view name);

    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    std::deque<Job> queue_;
    CDuiString running_;
    bool busy_ = false;
    std::vector<Result> results_;
    std::vector<std::unique_ptr<TImageInfo>> spares_;
    ImagePrefetchStats stats_;
    cairo_surface_t* last_ = nullptr;  // the decoding thread's reference on the image it decoded last
    std::jthread thread_;  // last: it starts once the state above exists and is joined before it goes
};

}  // namespace DuiLib::detail
