#include <duilib/control.h>
#include <duilib/notify.h>

namespace DuiLib {

CNotifyPump::MapLayer& CNotifyPump::MapLayer::On(std::wstring_view type, Handler handler) {
    return On(type, {}, std::move(handler));
}

CNotifyPump::MapLayer& CNotifyPump::MapLayer::On(std::wstring_view type, std::wstring_view control,
                                                 Handler handler) {
    pump_.entries_.push_back(Entry{CDuiString(type), CDuiString(control), std::move(handler), layer_});
    return *this;
}

CNotifyPump::MapLayer CNotifyPump::NotifyMap() {
    return MapLayer(*this, layers_++);
}

const CNotifyPump::Entry* CNotifyPump::Find(const TNotifyUI& msg, bool named) const {
    const Entry* best = nullptr;
    for (const Entry& e : entries_) {
        if (e.type != msg.sType || e.control.empty() == named) {
            continue;
        }
        if (named && (!msg.pSender || msg.pSender->GetName() != e.control)) {
            continue;
        }
        if (!best || e.layer > best->layer) {
            best = &e;  // a later layer (a more derived class) wins; in one layer the first entry
        }
    }
    return best;
}

bool CNotifyPump::LoopDispatch(TNotifyUI& msg) {
    const Entry* entry = Find(msg, true);
    if (!entry) {
        entry = Find(msg, false);
    }
    if (!entry || !entry->handler) {
        return false;
    }
    // A copy: the handler may add entries, which may move the vector.
    const Handler handler = entry->handler;
    handler(msg);
    return true;
}

}  // namespace DuiLib
