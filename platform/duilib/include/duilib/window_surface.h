#pragma once
// The surface a window paints into: an ARGB32 buffer of the client size with an IRenderContext on it.
// Each loop turn the window paints its dirty region through Context() and presents that part of the
// pixels (on screen: the SDL window surface; headless: it stays in the buffer for tests to read).
//
// By default a window's surface is its CCairoPainter (made with the window, so it measures text for the
// first layout); tests may install another factory with SetWindowSurfaceFactory.
//
// Threads: a surface is used on its window's thread; the factory is installed before windows exist.

#include <duilib/render.h>
#include <duilib/ui_types.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace DuiLib {

class CPaintManagerUI;

class IWindowSurface {
public:
    virtual ~IWindowSurface() = default;
    // Makes the surface `size`; its contents are then undefined (the window repaints all of it).
    virtual void Resize(SIZE size) = 0;
    virtual SIZE GetSize() const = 0;
    virtual IRenderContext& Context() = 0;
    // Pixels after the painting so far (drawing flushed): 32-bit ARGB, native byte order, rows Stride()
    // bytes apart. Valid until the next Resize.
    virtual const std::uint8_t* Pixels() = 0;
    virtual int Stride() const = 0;
};

using WindowSurfaceFactory = std::function<std::unique_ptr<IWindowSurface>(CPaintManagerUI& manager)>;

// Installs the factory for every window made afterwards; an empty function restores the plain surface.
void SetWindowSurfaceFactory(WindowSurfaceFactory factory);
// A surface from the installed factory, or the window's cairo painter.
std::unique_ptr<IWindowSurface> CreateWindowSurface(CPaintManagerUI& manager);

}  // namespace DuiLib
