#pragma once
// The fixture of the paintings made with the shipped skins, images and texts (resource/, English), headless:
// an empty owner window for the boxes and menus painted, and the painter of the last painting.

#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "pulib/strings.h"
#include "winmsg/loop.h"

namespace ui_render {

inline void PumpMessages() {
    winmsg::Message message;
    while (winmsg::PeekMessage(&message)) {
        winmsg::DispatchMessage(message);
    }
}

// The window the boxes and menus open from; never painted.
class RenderOwner : public DuiLib::WindowImplBase {
public:
    std::wstring_view GetWindowClassName() const override { return L"RenderOwner"; }

protected:
    DuiLib::CDuiString GetSkinFile() override {
        return L"<Window size=\"200,100\"><VerticalLayout/></Window>";
    }
};

class ShippedSkinRender : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace DuiLib;
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        const std::filesystem::path resource = VANTOR_RESOURCE_DIR;
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(resource.string()) + L"/");
        CPaintManagerUI::RemoveAllSharedImages();
        std::ifstream res(resource / "res.xml");
        std::stringstream text;
        text << res.rdbuf();
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(PULIB::Utf8ToWide(text.str())));
        std::ifstream lang(resource / "lang" / "en.json");
        std::stringstream texts;
        texts << lang.rdbuf();
        CResourceManager::GetInstance()->LoadLanguage(texts.str().c_str());
        ASSERT_NE(owner_.Create(HWND{}, L"owner", WS_POPUP | WS_VISIBLE, 0, 100, 100, 200, 100), HWND{});
    }
    void TearDown() override {
        using namespace DuiLib;
        SetFakeMonitors({});
        painter_.reset();
        if (IsWindow(owner_.GetHWND())) {
            DestroyWindow(owner_.GetHWND());
        }
        PumpMessages();
        CResourceManager::GetInstance()->ResetResourceMap();
        CResourceManager::GetInstance()->ResetTextMap();
        CPaintManagerUI::RemoveAllSharedImages();
        CPaintManagerUI::Term();
    }

    // Paints the whole window after `turns` loop turns (a window that lays itself out at its scaled size
    // in its first turn needs two); the surface lives until the next painting or painter_.reset().
    cairo_surface_t* Paint(DuiLib::WindowImplBase& window, int turns = 1) {
        for (int turn = 0; turn < turns; ++turn) {
            PumpMessages();
            window.GetPaintManager().RunLoopTurnWork();
            painter_ = std::make_unique<DuiLib::CCairoPainter>(window.GetPaintManager());
            window.GetPaintManager().Invalidate();
            painter_->PaintDirty();
        }
        return painter_->GetSurface();
    }

    RenderOwner owner_;
    std::unique_ptr<DuiLib::CCairoPainter> painter_;
};

}  // namespace ui_render
