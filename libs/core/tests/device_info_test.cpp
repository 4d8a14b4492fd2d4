/*
 * Tests device facts and the device tags built from them. These cover the MAC choice from an
 * adapter list, the screen size from DRM connector folders or an installed provider, fresh session
 * ids, and CpuTickRate, whose measurement runs on its own thread. ControlledMeasure holds that
 * measurement until the test releases it. This lets the tests check that FillDeviceTags writes
 * every other tag at once and fills cpu_max_freq when the value arrives. It also lets them check
 * that a stopped measurement calls no waiting callback.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "testkit/temp_dir.h"
#include "tqn/cpu_tick_rate.h"
#include "tqn/device_info.h"
#include "tqn/sls/device_tags.h"

namespace {

using tqn::DeviceInfo::NetAdapter;
// Upper bound for every wait on another thread; each wait ends as soon as its condition holds.
constexpr auto kWait = std::chrono::seconds(30);

TEST(DeviceInfo, MacAddressIsTheFirstNonLoopbackSixByteAddress) {
    const NetAdapter lo{"lo", true, {0, 0, 0, 0, 0, 0}};
    const NetAdapter tun{"tun0", false, {}};
    // A 20-byte hardware address rather than 6 bytes, so this adapter is skipped.
    const NetAdapter ib{"ib0", false, std::vector<unsigned char>(20, 0x11)};
    const NetAdapter eth{"eth0", false, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0xff}};
    const NetAdapter wlan{"wlan0", false, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}};
    struct Case {
        const char* name;
        std::vector<NetAdapter> adapters;
        const char* mac;
    };
    // Adapters are taken in list order, and the first non-loopback one with a six-byte address
    // wins. Its address is formatted as upper-case hex pairs joined by dashes. No candidate gives
    // "".
    const Case cases[] = {
        {"loopback first", {lo, eth, wlan}, "0A-1B-2C-3D-4E-FF"},
        {"kernel order decides", {lo, wlan, eth}, "00-01-02-03-04-05"},
        {"other address lengths skipped", {tun, ib, wlan}, "00-01-02-03-04-05"},
        {"only loopback", {lo}, ""},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tqn::DeviceInfo::MacAddressOf(c.adapters), c.mac);
    }
    // This machine: the loopback interface is listed and never chosen.
    const std::string mac = tqn::DeviceInfo::MacAddress();
    // This machine may have no candidate at all. Otherwise the 17 characters are 6 pairs and 5
    // dashes.
    EXPECT_TRUE(mac.empty() || mac.size() == 17u) << mac;
    EXPECT_NE(mac, "00-00-00-00-00-00");
}

TEST(DeviceInfo, ScreenSizeFromTheFirstConnectedDisplayConnector) {
    testkit::TempDir drm;
    int width = -1;
    int height = -1;
    // A missing folder and an empty folder both give false.
    EXPECT_FALSE(tqn::DeviceInfo::ScreenSizeFromDrm(drm.path() / "missing", width, height));
    EXPECT_FALSE(tqn::DeviceInfo::ScreenSizeFromDrm(drm.path(), width, height));

    // The fake DRM tree: card0 has no status and is passed over, DP-1 is disconnected, and DP-2 is
    // connected but has no modes. So HDMI-A-1 is the first usable connector, and its first mode,
    // 1920x1080, wins over card1-eDP-1.
    testkit::WriteFile(drm.path() / "card0" / "dev", "226:0\n");  // the card, no status
    testkit::WriteFile(drm.path() / "card0-DP-1" / "status", "disconnected\n");
    testkit::WriteFile(drm.path() / "card0-DP-1" / "modes", "3840x2160\n");
    testkit::WriteFile(drm.path() / "card0-DP-2" / "status", "connected\n");  // connected, no modes
    testkit::WriteFile(drm.path() / "card0-DP-2" / "modes", "");
    testkit::WriteFile(drm.path() / "card0-HDMI-A-1" / "status", "connected\n");
    testkit::WriteFile(drm.path() / "card0-HDMI-A-1" / "modes", "1920x1080\n1280x720\n");
    testkit::WriteFile(drm.path() / "card1-eDP-1" / "status", "connected\n");
    testkit::WriteFile(drm.path() / "card1-eDP-1" / "modes", "2560x1600\n");
    ASSERT_TRUE(tqn::DeviceInfo::ScreenSizeFromDrm(drm.path(), width, height));
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
}

TEST(DeviceInfo, ScreenSizeComesFromTheInstalledProviderElseFallsBack) {
    // SetScreenSizeProvider returns the provider it replaced, which is kept so the end of the test
    // can restore it for later tests.
    auto previous = tqn::DeviceInfo::SetScreenSizeProvider([](int& w, int& h) {
        w = 2560;
        h = 1440;
        return true;
    });
    EXPECT_EQ(tqn::DeviceInfo::ScreenSize(), "2560*1440");
    tqn::DeviceInfo::SetScreenSizeProvider([](int& w, int& h) {
        w = 5;
        h = 5;
        return false;  // no display
    });
    // A provider that reports failure gives "0*0", whatever it wrote into the sizes.
    EXPECT_EQ(tqn::DeviceInfo::ScreenSize(), "0*0");
    tqn::DeviceInfo::SetScreenSizeProvider(std::move(previous));
    const std::string screen = tqn::DeviceInfo::ScreenSize();  // this machine's connectors, or 0*0
    EXPECT_NE(screen.find('*'), std::string::npos) << screen;
}

TEST(DeviceInfo, LogSessionIdIsAFreshLowerCaseDigest) {
    std::string first;
    std::string second;
    ASSERT_TRUE(tqn::NewLogSessionId(first));
    ASSERT_TRUE(tqn::NewLogSessionId(second));
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    EXPECT_NE(first, second);
}

// A measurement that ends when the test says so, or when it is asked to stop.
class ControlledMeasure {
public:
    tqn::CpuTickRate::Measure measure() {
        // The measurement announces that it has started, then waits on the condition_variable_any
        // with the stop token, so either Release or a stop request ends the wait. It yields the
        // value only when released, and an empty string when stopped.
        return [this](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            started_ = true;
            changed_.notify_all();
            changed_.wait(lock, stop, [this] { return released_; });
            return released_ ? std::string("123456789") : std::string();
        };
    }
    bool WaitStarted() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [this] { return started_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool started_ = false;
    bool released_ = false;
};

// Resolves once the tick rate has handed its value to every callback registered before this one.
std::future<std::string> AfterTicksKnown(tqn::CpuTickRate& ticks) {
    // The promise is shared with the callback, so the future stays valid for as long as the
    // callback is kept.
    auto promise = std::make_shared<std::promise<std::string>>();
    ticks.WhenKnown([promise](const std::string& value) { promise->set_value(value); });
    return promise->get_future();
}

TEST(DeviceTags, WrittenWithoutWaitingForTheTickMeasurement) {
    ControlledMeasure controlled;
    tqn::CpuTickRate ticks(controlled.measure());
    auto data_spec = std::make_shared<tqn::sls::SharedDataSpec>();
    data_spec->Update([](tqn::sls::DataSpec& s) {
        s.tags.game_id = "g1";
        s.tags.language = "de";
    });

    tqn::sls::FillDeviceTags(data_spec, ticks);  // returns while the measurement is held
    // Only once the measurement has started is it certain that FillDeviceTags returned without
    // waiting for it.
    ASSERT_TRUE(controlled.WaitStarted());
    const tqn::sls::DataSpecTags tags = data_spec->Get().tags;
    EXPECT_EQ(tags.os_name, tqn::DeviceInfo::OsName());
    EXPECT_EQ(tags.os_type, "linux");
    EXPECT_EQ(tags.os_version, tqn::DeviceInfo::OsVersion());
    EXPECT_EQ(tags.device_model, "linux");
    EXPECT_EQ(tags.device_type, "linux");
    EXPECT_EQ(tags.device_name, "linux");
    EXPECT_EQ(tags.mac_address, tqn::DeviceInfo::MacAddress());
    EXPECT_GT(std::stoi(tags.cpu_core_number), 0);
    // Still empty, because the measurement is being held.
    EXPECT_EQ(tags.cpu_max_freq, "");
    EXPECT_EQ(tags.density_dpi, tqn::DeviceInfo::ScreenSize());
    ASSERT_GT(tags.device_memory.size(), 2u);
    // device_memory is a number followed by "KB".
    EXPECT_EQ(tags.device_memory.substr(tags.device_memory.size() - 2), "KB");
    EXPECT_GT(std::stoull(tags.device_memory), 0u);
    EXPECT_EQ(tags.device_abi, tqn::CpuArchName());
    EXPECT_EQ(tags.game_id, "g1");  // other tags keep their values
    EXPECT_EQ(tags.language, "de");

    // This callback is registered after the one FillDeviceTags added, so once this future is ready
    // the spec has already been written.
    auto known = AfterTicksKnown(ticks);
    controlled.Release();
    ASSERT_EQ(known.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(known.get(), "123456789");
    EXPECT_EQ(data_spec->Get().tags.cpu_max_freq, "123456789");
    EXPECT_EQ(ticks.Value(), "123456789");

    // Once known, a later fill writes it at once.
    auto other = std::make_shared<tqn::sls::SharedDataSpec>();
    tqn::sls::FillDeviceTags(other, ticks);
    EXPECT_EQ(other->Get().tags.cpu_max_freq, "123456789");
}

TEST(DeviceTags, ValueArrivingAfterTheSpecIsReleasedIsDropped) {
    ControlledMeasure controlled;
    tqn::CpuTickRate ticks(controlled.measure());
    auto data_spec = std::make_shared<tqn::sls::SharedDataSpec>();
    std::weak_ptr<tqn::sls::SharedDataSpec> weak = data_spec;
    tqn::sls::FillDeviceTags(data_spec, ticks);
    data_spec.reset();
    EXPECT_TRUE(weak.expired());  // the pending write does not keep the DataSpec record alive
    auto known = AfterTicksKnown(ticks);
    controlled.Release();
    // Delivery still completes after the spec is gone; the write meant for it is dropped.
    ASSERT_EQ(known.wait_for(kWait), std::future_status::ready);
}

TEST(CpuTickRate, StoppedMeasurementDropsWaitingCallbacks) {
    ControlledMeasure controlled;
    bool called = false;
    {
        tqn::CpuTickRate ticks(controlled.measure());
        // No value exists before the measurement ends.
        EXPECT_EQ(ticks.Value(), std::nullopt);
        ticks.WhenKnown([&called](const std::string&) { called = true; });
        ASSERT_TRUE(controlled.WaitStarted());
    }  // the destructor stops the measurement and joins its thread
    EXPECT_FALSE(called);
}

}  // namespace
