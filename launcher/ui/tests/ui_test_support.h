#pragma once
// Shared set-up of the controller tests: fake host, stores and endpoints installed for the test's life,
// and a window of the test thread that records what is posted to it (a launcher offer's copy is read and
// freed as the main window would).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "duilib/resource_manager.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_host.h"
#include "upgrade/testing/fake_upgrade_stores.h"
#include "upgrade/upgrade_pack.h"
#include "upgraders/upgrade_texts.h"
#include "winmsg/loop.h"
#include "winmsg/target.h"

namespace ui_test {

struct Posted {
    winmsg::MsgId id = 0;
    winmsg::WParam wparam = 0;
    std::int32_t version_code = 0;  // of a 1127 offer

    bool operator==(const Posted&) const = default;
};

// A target owned by the test thread; Pump hands it what waits.
class RecordingWindow {
public:
    RecordingWindow() {
        handle_ =
            winmsg::CreateTarget([this](winmsg::Handle, winmsg::MsgId id, winmsg::WParam w, winmsg::LParam) {
                Posted posted{id, w, 0};
                if (id == 1127) {
                    std::unique_ptr<UpgradePackInfo> entry(reinterpret_cast<UpgradePackInfo*>(w));
                    posted.wparam = 0;
                    posted.version_code = entry ? entry->version_code : -2;
                }
                if (id != winmsg::kDestroy && id != winmsg::kNcDestroy)
                    seen_.push_back(posted);
                return winmsg::LResult{0};
            });
    }
    ~RecordingWindow() { Close(); }
    void Close() {
        if (winmsg::IsTarget(handle_))
            winmsg::DestroyTarget(handle_);
    }
    winmsg::Handle handle() const { return handle_; }
    // Dispatches every message waiting on this thread, then answers what this window received.
    std::vector<Posted> Pump() {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message))
            winmsg::DispatchMessage(message);
        return std::exchange(seen_, {});
    }

private:
    winmsg::Handle handle_{};
    std::vector<Posted> seen_;
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_shared<um::FakeUpgradeHost>(1);
        stores_ = std::make_shared<um::FakeUpgradeStores>(PULIB::Utf8ToWide(dir_.Sub("program")));
        endpoints_ = std::make_shared<um::FakeUpgradeEndpoints>();
        um::SetUpgradeHost(host_);
        um::SetUpgradeStores(stores_);
        um::SetUpgradeEndpoints(endpoints_);
    }
    void TearDown() override {
        um::SetUpgradeHost(nullptr);
        um::SetUpgradeStores(nullptr);
        um::SetUpgradeEndpoints(nullptr);
        um::SetUpgradeTexts(nullptr);
        DuiLib::CResourceManager::GetInstance()->ResetTextMap();
    }

    GAMELAUNCHER::tagLauncherOption& option() { return host_->Options(); }

    testkit::TempDir dir_;
    std::shared_ptr<um::FakeUpgradeHost> host_;
    std::shared_ptr<um::FakeUpgradeStores> stores_;
    std::shared_ptr<um::FakeUpgradeEndpoints> endpoints_;
};

}  // namespace ui_test
