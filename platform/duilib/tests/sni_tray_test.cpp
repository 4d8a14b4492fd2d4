// The tray's StatusNotifierItem on a private session bus, with the desktop's watcher played by the test:
// none at first, one arriving, one without a host, one leaving.
#include <duilib/tray_icon.h>
#include <gtest/gtest.h>
#include <winmsg/loop.h>
#include <winmsg/target.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testkit/session_bus.h"
#include "testkit/wait.h"

namespace {

using namespace DuiLib;

void PumpTrayMessages() {
    winmsg::Message m;
    while (winmsg::PeekMessage(&m)) {
        winmsg::DispatchMessage(m);
    }
}

TEST(StatusNotifierTray, TheIconFollowsTheWatcherAndItsHostsAndTakesClicks) {
    testkit::PrivateBus bus;
    if (bus.Address().empty()) {
        GTEST_SKIP() << "no dbus-daemon";
    }
    std::vector<LPARAM> heard;  // the lParams of the callback message
    const winmsg::Handle wnd =
        winmsg::CreateTarget([&](winmsg::Handle, winmsg::MsgId id, WPARAM w, LPARAM l) {
            if (id == kTrayCallbackMessage && w == kTrayIconId) {
                heard.push_back(l);
            }
            return LRESULT{0};
        });
    const auto hears = [&](LPARAM l) {
        return testkit::WaitUntil([&] { return !heard.empty() && heard.back() == l; }, PumpTrayMessages,
                                  std::chrono::seconds(30));
    };
    TrayIcon tray;
    tray.Init(wnd, L"vantor", L"/opt/vantor/icon.png");
    auto host = MakeStatusNotifierTrayHost(bus.Address());

    // Nobody shows trays on this bus yet: not shown, but followed.
    EXPECT_FALSE(host->Add(tray.Data()));
    EXPECT_FALSE(host->IsShown(wnd, kTrayIconId));

    std::string item;
    {
        testkit::StubWatcher watcher(bus.Address());
        ASSERT_TRUE(watcher.Ok());
        ASSERT_TRUE(hears(kTrayShownChanged));
        EXPECT_TRUE(host->IsShown(wnd, kTrayIconId));
        ASSERT_EQ(watcher.Items().size(), 1u);
        item = watcher.Items()[0];
        EXPECT_EQ(watcher.ItemProperty(item, "Title"), "vantor");

        ASSERT_TRUE(watcher.CallItem(item, "ContextMenu", 640, 470));
        ASSERT_TRUE(hears(WM_RBUTTONUP));
        EXPECT_EQ(GetTrayEventPoint(), (POINT{640, 470}));
        ASSERT_TRUE(watcher.CallItem(item, "Activate", 3, 4));
        ASSERT_TRUE(hears(WM_LBUTTONDOWN));
        ASSERT_TRUE(watcher.CallItem(item, "SecondaryActivate", 3, 4));
        ASSERT_TRUE(hears(WM_LBUTTONDBLCLK));
        heard.clear();
    }
    // The watcher left: the icon is gone, and the window hears of it.
    ASSERT_TRUE(hears(kTrayShownChanged));
    EXPECT_FALSE(host->IsShown(wnd, kTrayIconId));

    {
        // A watcher without a host takes the item but shows nothing until a host registers.
        heard.clear();
        testkit::StubWatcher watcher(bus.Address(), false);
        ASSERT_TRUE(watcher.Ok());
        ASSERT_TRUE(testkit::WaitUntil([&] { return watcher.Items().size() == 1; }, PumpTrayMessages,
                                       std::chrono::seconds(30)));
        PumpTrayMessages();
        EXPECT_FALSE(host->IsShown(wnd, kTrayIconId));
        EXPECT_TRUE(heard.empty());
        watcher.SetHost(true);
        ASSERT_TRUE(hears(kTrayShownChanged));
        EXPECT_TRUE(host->IsShown(wnd, kTrayIconId));
        heard.clear();
        watcher.SetHost(false);
        ASSERT_TRUE(hears(kTrayShownChanged));
        EXPECT_FALSE(host->IsShown(wnd, kTrayIconId));

        // Added while a shown tray is there: true at once.
        watcher.SetHost(true);
        ASSERT_TRUE(testkit::WaitUntil([&] { return host->IsShown(wnd, kTrayIconId); }, PumpTrayMessages,
                                       std::chrono::seconds(30)));
        EXPECT_TRUE(host->Add(tray.Data()));
        EXPECT_TRUE(host->IsShown(wnd, kTrayIconId));
    }

    EXPECT_TRUE(host->Remove(wnd, kTrayIconId));
    EXPECT_FALSE(host->Remove(wnd, kTrayIconId));
    EXPECT_FALSE(host->IsShown(wnd, kTrayIconId));
    winmsg::DestroyTarget(wnd);
}

}  // namespace
