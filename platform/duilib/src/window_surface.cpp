#include <duilib/window_surface.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace DuiLib {

namespace {

// Fills and borders into a plain buffer: enough to see a window's layout before a painter is installed.
class PlainSurface final : public IWindowSurface, private IRenderContext {
public:
    void Resize(SIZE size) override {
        size_ = SIZE{std::max(size.cx, 0), std::max(size.cy, 0)};
        pixels_.assign(static_cast<std::size_t>(size_.cx) * static_cast<std::size_t>(size_.cy), 0);
        clips_.clear();
    }
    SIZE GetSize() const override { return size_; }
    IRenderContext& Context() override { return *this; }
    const std::uint8_t* Pixels() override { return reinterpret_cast<const std::uint8_t*>(pixels_.data()); }
    int Stride() const override { return size_.cx * 4; }

private:
    RECT Clip() const { return clips_.empty() ? RECT{0, 0, size_.cx, size_.cy} : clips_.back(); }
    void PushClip(const RECT& rc) override { clips_.push_back(IntersectRect(Clip(), rc)); }
    void PopClip() override {
        if (!clips_.empty()) {
            clips_.pop_back();
        }
    }
    void FillRect(const RECT& rc, std::uint32_t argb) override {
        const RECT r = IntersectRect(Clip(), rc);
        if ((argb >> 24) == 0) {
            return;
        }
        for (int y = r.top; y < r.bottom; ++y) {
            std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * size_.cx + r.left, r.Width(),
                        argb);
        }
    }
    void DrawBorder(const RECT& rc, int size, std::uint32_t argb, SIZE) override {
        if (size <= 0) {
            return;
        }
        FillRect(RECT{rc.left, rc.top, rc.right, rc.top + size}, argb);
        FillRect(RECT{rc.left, rc.bottom - size, rc.right, rc.bottom}, argb);
        FillRect(RECT{rc.left, rc.top, rc.left + size, rc.bottom}, argb);
        FillRect(RECT{rc.right - size, rc.top, rc.right, rc.bottom}, argb);
    }
    bool DrawImage(const RECT&, std::wstring_view) override { return false; }
    void DrawText(const RECT&, std::wstring_view, std::uint32_t, int, unsigned) override {}

    SIZE size_;
    std::vector<std::uint32_t> pixels_;
    std::vector<RECT> clips_;
};

struct FactoryHolder {
    std::mutex lock;
    WindowSurfaceFactory factory;
};

FactoryHolder& Holder() {
    static FactoryHolder holder;
    return holder;
}

}  // namespace

void SetWindowSurfaceFactory(WindowSurfaceFactory factory) {
    auto& h = Holder();
    std::lock_guard lock(h.lock);
    h.factory = std::move(factory);
}

std::unique_ptr<IWindowSurface> CreateWindowSurface(CPaintManagerUI& manager) {
    WindowSurfaceFactory factory;
    {
        auto& h = Holder();
        std::lock_guard lock(h.lock);
        factory = h.factory;
    }
    if (factory) {
        if (auto surface = factory(manager)) {
            return surface;
        }
    }
    return std::make_unique<PlainSurface>();
}

}  // namespace DuiLib
