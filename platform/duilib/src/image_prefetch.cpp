/*
 * Decodes images on a background thread for a paint manager. Request queues a job under `lock_`;
 * Run pops it, decodes it with LoadImageFile outside the lock (possibly into a spare surface),
 * compares it with the last decoded surface and publishes a Result. Take and Change wait through
 * Finished until the named job is neither queued nor running, then read its result. Recycle hands
 * surfaces back as spares for later decodes. The queue, results, spares, `busy_` and `running_`
 * are shared under `lock_`; `last_` is touched only by the decoding thread and by the destructor
 * after the join.
 */
#include "image_prefetch.h"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image_decode.h"

namespace DuiLib::detail {

namespace {

// Results nobody took, and surfaces kept for reuse: a frame animation needs one spare.
constexpr std::size_t kMaxWaiting = 2;
constexpr std::size_t kMaxSpares = 1;

// Where two surfaces of the same size and format differ (a bounding box in pixels); false when they cannot
// be compared.
bool Difference(cairo_surface_t* a, cairo_surface_t* b, RECT& changed) {
    const int width = cairo_image_surface_get_width(a);
    const int height = cairo_image_surface_get_height(a);
    const int stride = cairo_image_surface_get_stride(a);
    if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b) ||
        stride != cairo_image_surface_get_stride(b) ||
        cairo_image_surface_get_format(a) != cairo_image_surface_get_format(b)) {
        return false;
    }
    const unsigned char* pa = cairo_image_surface_get_data(a);
    const unsigned char* pb = cairo_image_surface_get_data(b);
    if (!pa || !pb) {
        return false;
    }
    // An all-zero rectangle means no pixel differs; it is still a successful comparison.
    changed = RECT{};
    bool any = false;
    // Each pixel is compared as one 32-bit word, which holds for both ARGB32 and RGB24, since
    // cairo stores either in four bytes.
    const std::size_t row_bytes = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const auto* ra = reinterpret_cast<const std::uint32_t*>(pa + std::size_t(y) * stride);
        const auto* rb = reinterpret_cast<const std::uint32_t*>(pb + std::size_t(y) * stride);
        if (std::memcmp(ra, rb, row_bytes) == 0) {
            continue;
        }
        // The memcmp above proved that this row differs, so both scans stop inside it. For
        // example, with width 8 and pixels 2 to 4 differing, `left` ends at 2 and `right` at 5.
        int left = 0;
        while (ra[left] == rb[left]) {
            ++left;
        }
        int right = width;
        while (ra[right - 1] == rb[right - 1]) {
            --right;
        }
        // The first differing row sets the top. Later rows widen the sides and push the bottom to
        // one past the current row.
        if (!any) {
            changed = RECT{left, y, right, y + 1};
            any = true;
        } else {
            changed.left = std::min(changed.left, left);
            changed.right = std::max(changed.right, right);
            changed.bottom = y + 1;
        }
    }
    return true;
}

}  // namespace

ImagePrefetcher::ImagePrefetcher() : thread_([this](std::stop_token stop) { Run(stop); }) {}

ImagePrefetcher::~ImagePrefetcher() {
    // Stopping wakes Run's stop-aware wait. The join then lets any decode in progress finish
    // before `last_` is released.
    thread_.request_stop();
    thread_.join();
    if (last_) {
        cairo_surface_destroy(last_);
    }
}

bool ImagePrefetcher::Known(std::wstring_view name) const {
    if (busy_ && running_ == name) {
        return true;
    }
    if (std::any_of(queue_.begin(), queue_.end(), [&](const Job& j) { return j.name == name; })) {
        return true;
    }
    return std::any_of(results_.begin(), results_.end(), [&](const Result& r) { return r.name == name; });
}

void ImagePrefetcher::Request(const CDuiString& name, std::string path) {
    {
        std::lock_guard hold(lock_);
        // Images nobody takes (a window that does not paint, hidden in the tray) are not decoded further.
        const std::size_t pending = results_.size() + queue_.size() + (busy_ ? 1 : 0);
        if (Known(name) || pending >= kMaxWaiting) {
            return;
        }
        queue_.push_back(Job{name, std::move(path)});
    }
    changed_.notify_all();
}

ImagePrefetcher::Result* ImagePrefetcher::Finished(std::unique_lock<std::mutex>& hold,
                                                   std::wstring_view name) {
    const auto queued = [&] {
        return std::any_of(queue_.begin(), queue_.end(), [&](const Job& j) { return j.name == name; });
    };
    // Run notifies after each result and on stop. On stop it clears the queue and `busy_`, so this
    // wait ends with no result for the name.
    changed_.wait(hold, [&] { return !queued() && !(busy_ && running_ == name); });
    auto it = std::find_if(results_.begin(), results_.end(), [&](const Result& r) { return r.name == name; });
    return it == results_.end() ? nullptr : &*it;
}

bool ImagePrefetcher::Take(std::wstring_view name, std::unique_ptr<TImageInfo>& image) {
    std::unique_lock hold(lock_);
    if (!Known(name)) {
        return false;
    }
    // Asked for: wait for it (a queued or running decode), so it is never decoded twice.
    Result* result = Finished(hold, name);
    if (!result) {
        image.reset();
        return true;  // the decoding thread stopped before it
    }
    image = std::move(result->image);
    // Converts the result pointer back into an index for erasing it.
    results_.erase(results_.begin() + (result - results_.data()));
    stats_.taken += image != nullptr;
    return true;
}

bool ImagePrefetcher::Change(std::wstring_view name, RECT& changed, SIZE& size) {
    std::unique_lock hold(lock_);
    if (!Known(name)) {
        return false;
    }
    const Result* result = Finished(hold, name);
    if (!result || !result->image || !result->compared) {
        return false;
    }
    changed = result->changed;
    size = SIZE{result->image->nX, result->image->nY};
    return true;
}

void ImagePrefetcher::Recycle(std::unique_ptr<TImageInfo> image) {
    // A reference count of 1 means no cairo context or other holder shares the surface. Otherwise
    // the image is freed when the argument goes out of scope.
    if (!image || !image->surface || cairo_surface_get_reference_count(image->surface) != 1) {
        return;
    }
    std::unique_ptr<TImageInfo> dropped;
    std::lock_guard hold(lock_);
    if (spares_.size() >= kMaxSpares) {
        // `dropped` is declared before the guard, so it is destroyed after the guard unlocks.
        dropped = std::move(spares_.front());  // freed outside the lock
        spares_.erase(spares_.begin());
    }
    spares_.push_back(std::move(image));
}

ImagePrefetchStats ImagePrefetcher::Stats() const {
    std::lock_guard hold(lock_);
    return stats_;
}

std::size_t ImagePrefetcher::SpareCount() const {
    std::lock_guard hold(lock_);
    return spares_.size();
}

void ImagePrefetcher::Run(const std::stop_token& stop) {
    DecodeBuffers buffers;  // grown to the largest image once, then reused
    std::unique_lock hold(lock_);
    for (;;) {
        changed_.wait(hold, stop, [&] { return !queue_.empty(); });
        // Pending jobs are discarded and waiters woken, so a Take blocked on a queued name returns
        // instead of waiting forever.
        if (stop.stop_requested()) {
            busy_ = false;
            queue_.clear();
            hold.unlock();
            changed_.notify_all();
            return;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        running_ = job.name;
        busy_ = true;
        std::unique_ptr<TImageInfo> spare;
        if (!spares_.empty()) {
            spare = std::move(spares_.back());
            spares_.pop_back();
        }
        hold.unlock();

        // The spare lives until the decode has its result, so the same address means it was written into.
        const TImageInfo* spare_at = spare.get();
        std::string error;
        std::unique_ptr<TImageInfo> image = LoadImageFile(job.path, 0, error, std::move(spare), &buffers);
        const bool reused = image && image.get() == spare_at;
        RECT changed;
        // When `compared` is false, `changed` stays uninitialized; Change reads it only when
        // `compared` is true.
        const bool compared = image && last_ && Difference(last_, image->surface, changed);
        // The reference moves on before the result is published: the image it leaves can be recycled.
        if (image) {
            // Only a successful decode replaces the reference. After a failed one, the next image
            // is compared with the last image that decoded.
            if (last_) {
                cairo_surface_destroy(last_);
            }
            last_ = cairo_surface_reference(image->surface);
        }
        std::vector<Result> dropped;

        hold.lock();
        // The oldest untaken result is dropped to keep at most two. It is destroyed after the
        // unlock below.
        if (results_.size() >= kMaxWaiting) {
            dropped.push_back(std::move(results_.front()));
            results_.erase(results_.begin());
        }
        results_.push_back(Result{std::move(job.name), std::move(image), compared, changed});
        busy_ = false;
        running_.clear();
        ++stats_.decoded;
        stats_.reused += reused;
        hold.unlock();
        changed_.notify_all();
        dropped.clear();
        // The lock is taken again because the wait at the top of the loop needs it held.
        hold.lock();
    }
}

}  // namespace DuiLib::detail
