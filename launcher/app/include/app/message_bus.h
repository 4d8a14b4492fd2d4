#pragma once
// GAMELAUNCHER::MessageBus: the application's command bus. It holds one handler per int id (the first one
// registered stays) and a list of subscribers (weak references, in the order they subscribed).
//
//   Execute(id, upgrade, p1, p2)  the handler of id runs IMsgHandler::Execute; false when id has none
//   Post(id, payload)             the handler of id runs IMsgHandler::Handle; false when id has none
//   Broadcast(id, name, payload)  with a handler for id: as Post (the name is not passed on). Without
//                                 one: every subscriber that still lives runs IMsgHandler::Process, in
//                                 list order, and the result is false. Subscribers that have gone are
//                                 skipped (they stay in the list).
//
// The upgraders publish their named step messages ("GameUpgradeStart", "GameUpgradeProgress" with an int
// payload, ...) with Broadcast under id 4, which has no handler, so the subscribers receive them.
//
// Threads: any thread may use any operation. One lock guards the handler map and the subscriber list; it
// is held only to look a handler up or to copy the list, never while a handler or subscriber runs. So a
// handler may use the bus itself, handlers may run at the same time on different threads, and a handler
// that waits (a modal prompt) holds up no one else. A handler unregistered while it runs finishes that
// call. An exception thrown by a handler is caught, logged at error level and read as false; a failure
// to take the lock writes "System error: " and its text to the standard error stream and gives false.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/msg_handler.h"

namespace GAMELAUNCHER {

class MessageBus {
public:
    // Stores handler for id; false (the handler is dropped) when id has one already or handler is null.
    bool RegisterCmd(int id, std::shared_ptr<IMsgHandler> handler);
    // Removes the handler of id, if any.
    void UnregisterCmd(int id);
    // Appends a weak reference to handler to the subscribers (a null handler is ignored).
    void Subscribe(const std::shared_ptr<IMsgHandler>& handler);

    // The lookup-and-Execute behind LauncherApp::ExecuteCmd. Logs at verbose level
    // "execute command:cmd_id=%d,param1=%s,param2=%s".
    bool Execute(int id, std::shared_ptr<IUpgradeCommands> upgrade, const std::string& param1,
                 const std::string& param2);
    bool Post(int id, MsgPayload payload);
    bool Broadcast(int id, const std::string& name, MsgPayload payload);

private:
    // The handler of id, or null (also when the lock cannot be taken).
    std::shared_ptr<IMsgHandler> Find(int id);

    std::mutex mutex_;
    std::map<int, std::shared_ptr<IMsgHandler>> handlers_;
    std::vector<std::weak_ptr<IMsgHandler>> subscribers_;
};

}  // namespace GAMELAUNCHER
