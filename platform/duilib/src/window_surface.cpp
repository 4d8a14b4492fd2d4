/*
 * Picks the surface a window paints into: the factory given to SetWindowSurfaceFactory when one is
 * set and returns a surface, otherwise one that hands out the window's cairo painter as its
 * drawing context and pixel buffer.
 */
#include <duilib/cairo_painter.h>
#include <duilib/window_surface.h>

#include <mutex>

namespace DuiLib {

namespace {

// The window's cairo painter as its surface.
class PainterSurface final : public IWindowSurface {
public:
    explicit PainterSurface(CPaintManagerUI& manager) : painter_(manager) {}
    void Resize(SIZE size) override { painter_.Resize(size); }
    SIZE GetSize() const override { return painter_.GetSize(); }
    IRenderContext& Context() override { return painter_; }
    const std::uint8_t* Pixels() override { return painter_.GetData(); }
    int Stride() const override { return painter_.GetStride(); }

private:
    CCairoPainter painter_;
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
        // The factory is copied under the lock and called outside it, so a factory that itself
        // calls SetWindowSurfaceFactory does not block on the same mutex.
        factory = h.factory;
    }
    if (factory) {
        // A factory that returns null falls through to the painter surface below.
        if (auto surface = factory(manager)) {
            return surface;
        }
    }
    return std::make_unique<PainterSurface>(manager);
}

}  // namespace DuiLib
