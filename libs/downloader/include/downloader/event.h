#pragma once
// A manual-reset event: set() wakes every waiter and the event stays set until unset().
//
// All operations are serialised by the event's own mutex and may be called from any thread; wait() may be
// called from several threads at once. Not copyable.

#include <memory>

namespace DOWNLOADER {

class Event {
public:
    explicit Event(bool initial = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void unset();
    bool isSetted() const;
    // ms > 0: waits (steady clock) until the event is set or ms milliseconds have passed, then answers
    // whether it is set. ms <= 0: answers at once.
    bool wait(int ms) const;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace DOWNLOADER
