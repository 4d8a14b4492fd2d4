#pragma once
// um::UpgradeHost: what the application object gives the game upgrade code, behind one interface, so that
// upgrade code can be tested against a fake (FakeUpgradeHost in launcher/upgrade/testing):
//   Options          the launcher options record (GAMELAUNCHER::tagLauncherOption), owned by the host
//   PostTask         runs a task on the application worker pool
//   Publish          a named step message on the command bus (Broadcast under id 4, to the subscribers)
//   PostTrack        a usage event to the telemetry hub (window message 4025); the hub owns it from then
//   SendTrack        the same, waiting until the hub has reported it
//   PostGameVersion  the game version record of the common track fields (window message 4026)
//   RunGame          starts a program as GAMELAUNCHER::runGame does (app/game_start.h)
//
// The application object installs its implementation at start-up with SetUpgradeHost; until then
// GetUpgradeHost answers null, and callers fall back as each one documents (DoMerge runs its tasks on the
// calling thread).
//
// Threads: SetUpgradeHost and GetUpgradeHost may run on any thread at once; a caller keeps the shared
// pointer for the length of its calls. Every operation may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/msg_handler.h"
#include "pulib/process.h"

class INAction;

namespace GAMELAUNCHER {
struct tagLauncherOption;
}

namespace um {

// The command id under which the upgraders publish their step messages; it has no handler.
inline constexpr int kUpgradeMessageId = 4;

class UpgradeHost {
public:
    virtual ~UpgradeHost() = default;

    virtual GAMELAUNCHER::tagLauncherOption& Options() = 0;
    // False, with the task dropped unrun, when the pool no longer takes work (it is stopping).
    virtual bool PostTask(std::function<void()> task) = 0;
    // False when no subscriber took the message (as MessageBus::Broadcast without a handler).
    virtual bool Publish(const std::string& name, GAMELAUNCHER::MsgPayload payload) = 0;
    // The host owns action from the call on, also when it cannot be reported; null is ignored.
    virtual void PostTrack(std::unique_ptr<INAction> action) = 0;
    virtual void SendTrack(std::unique_ptr<INAction> action) = 0;
    virtual void PostGameVersion(const std::string& version, std::int64_t version_code) = 0;
    virtual PULIB::ProcessHandle RunGame(const std::wstring& path, const std::wstring& parameters,
                                         const std::wstring& folder, int* error) = 0;
};

// Installs the host (null removes it).
void SetUpgradeHost(std::shared_ptr<UpgradeHost> host);
// The installed host; null when none is installed.
std::shared_ptr<UpgradeHost> GetUpgradeHost();
// Posts task to the installed host's pool; runs it at once on the calling thread when no host is
// installed or the pool refuses it.
void PostHostTask(std::function<void()> task);

}  // namespace um
