#pragma once
// um::BusUpgradeHost: FakeUpgradeHost whose Publish also delivers the message on a real command bus, as
// the application's host does (MessageBus::Broadcast under id 4), so subscribed managers and upgraders
// run their steps. Track events handed over are kept as the objects themselves (owned_tracks), so a test
// can check that the hub was given objects of its own. Never linked into a program.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/message_bus.h"
#include "app/n_action.h"
#include "upgrade/testing/fake_upgrade_host.h"

namespace um {

class BusUpgradeHost : public FakeUpgradeHost {
public:
    BusUpgradeHost() : FakeUpgradeHost(1) {}

    GAMELAUNCHER::MessageBus& bus() { return bus_; }

    bool Publish(const std::string& name, GAMELAUNCHER::MsgPayload payload) override {
        FakeUpgradeHost::Publish(name, payload);
        bus_.Broadcast(kUpgradeMessageId, name, std::move(payload));
        return true;
    }
    void PostTrack(std::unique_ptr<INAction> action) override {
        FakeUpgradeHost::PostTrack(std::unique_ptr<INAction>(action ? Keep(std::move(action)) : nullptr));
    }
    void SendTrack(std::unique_ptr<INAction> action) override {
        FakeUpgradeHost::SendTrack(std::unique_ptr<INAction>(action ? Keep(std::move(action)) : nullptr));
    }

    // The events handed over, in order (still owned here).
    std::vector<const INAction*> owned_tracks() const {
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        std::vector<const INAction*> tracks;
        for (const auto& track : owned_)
            tracks.push_back(track.get());
        return tracks;
    }

private:
    // Keeps the event and hands the fake a copy of its base part to record.
    INAction* Keep(std::unique_ptr<INAction> action) {
        struct Recorded : INAction {
            explicit Recorded(nlohmann::json json) : json_(std::move(json)) {}
            nlohmann::json ToJson() const override { return json_; }
            nlohmann::json json_;
        };
        auto copy = std::make_unique<Recorded>(action->ToJson());
        copy->event_name = action->event_name;
        std::lock_guard<std::mutex> lock(tracks_mutex_);
        owned_.push_back(std::move(action));
        return copy.release();
    }

    GAMELAUNCHER::MessageBus bus_;
    mutable std::mutex tracks_mutex_;
    std::vector<std::unique_ptr<INAction>> owned_;
};

}  // namespace um
