/*
 * Routes commands by id: one handler per id in a map, plus a list of weakly held subscribers that
 * Broadcast reaches only when no handler holds the id. Handlers are looked up under mutex_ and run
 * after it is released, so a handler may call back into the bus. RunHandler turns exceptions from
 * handlers into false, and a failing lock is printed on standard error instead of the log.
 */
#include "app/message_bus.h"

#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "timber/timber.h"

namespace GAMELAUNCHER {
namespace {

// Runs one handler call; an exception that leaves it is logged and read as false.
template <class Call>
bool RunHandler(const char* operation, int id, Call&& call) {
    try {
        return call();
    } catch (const std::exception& e) {
        TLOGE("message handler %s for id %d failed: %s", operation, id, e.what());
    } catch (...) {
        TLOGE("message handler %s for id %d failed with an unknown exception", operation, id);
    }
    return false;
}

void ReportLockFailure(const std::system_error& e) {
    std::cerr << "System error: " << e.what() << '\n';
}

}  // namespace

// The defaults answer false, so a handler overrides only the entry points it serves.
bool IMsgHandler::Execute(std::shared_ptr<IUpgradeCommands>, const std::string&, const std::string&) {
    return false;
}

bool IMsgHandler::Process(int, const std::string&, MsgPayload) {
    return false;
}

bool IMsgHandler::Handle(int, MsgPayload) {
    return false;
}

// A null handler or an id already present gives false and leaves the map as it was.
bool MessageBus::RegisterCmd(int id, std::shared_ptr<IMsgHandler> handler) {
    if (!handler)
        return false;
    try {
        std::lock_guard lock(mutex_);
        return handlers_.emplace(id, std::move(handler)).second;
    } catch (const std::system_error& e) {
        ReportLockFailure(e);
        return false;
    }
}

void MessageBus::UnregisterCmd(int id) {
    try {
        std::lock_guard lock(mutex_);
        handlers_.erase(id);
    } catch (const std::system_error& e) {
        ReportLockFailure(e);
    }
}

// Kept as a weak pointer, so the bus never keeps a subscriber alive; subscribing the same handler
// twice means two Process calls per broadcast.
void MessageBus::Subscribe(const std::shared_ptr<IMsgHandler>& handler) {
    if (!handler)
        return;
    try {
        std::lock_guard lock(mutex_);
        subscribers_.push_back(handler);
    } catch (const std::system_error& e) {
        ReportLockFailure(e);
    }
}

std::shared_ptr<IMsgHandler> MessageBus::Find(int id) {
    try {
        std::lock_guard lock(mutex_);
        const auto found = handlers_.find(id);
        return found == handlers_.end() ? nullptr : found->second;
    } catch (const std::system_error& e) {
        ReportLockFailure(e);
        return nullptr;
    }
}

bool MessageBus::Execute(int id, std::shared_ptr<IUpgradeCommands> upgrade, const std::string& param1,
                         const std::string& param2) {
    FUNC_TRACE();
    TLOGV("execute command:cmd_id=%d,param1=%s,param2=%s", id, param1.c_str(), param2.c_str());
    // The shared copy keeps the handler alive through the call even if UnregisterCmd runs
    // meanwhile.
    const std::shared_ptr<IMsgHandler> handler = Find(id);
    if (!handler)
        return false;
    return RunHandler("Execute", id, [&] { return handler->Execute(std::move(upgrade), param1, param2); });
}

bool MessageBus::Post(int id, MsgPayload payload) {
    const std::shared_ptr<IMsgHandler> handler = Find(id);
    if (!handler)
        return false;
    return RunHandler("Handle", id, [&] { return handler->Handle(id, std::move(payload)); });
}

// A registered handler for id wins, and its Handle result is returned. Otherwise every live
// subscriber gets Process with name and expired ones are skipped. Their results are ignored and
// false is returned.
bool MessageBus::Broadcast(int id, const std::string& name, MsgPayload payload) {
    std::vector<std::weak_ptr<IMsgHandler>> subscribers;
    std::shared_ptr<IMsgHandler> handler;
    try {
        std::lock_guard lock(mutex_);
        const auto found = handlers_.find(id);
        if (found != handlers_.end())
            handler = found->second;
        else
            subscribers = subscribers_;
    } catch (const std::system_error& e) {
        ReportLockFailure(e);
        return false;
    }
    if (handler)
        return RunHandler("Handle", id, [&] { return handler->Handle(id, std::move(payload)); });
    for (const std::weak_ptr<IMsgHandler>& weak : subscribers) {
        if (const std::shared_ptr<IMsgHandler> subscriber = weak.lock())
            RunHandler("Process", id, [&] { return subscriber->Process(id, name, payload); });
    }
    return false;
}

}  // namespace GAMELAUNCHER
