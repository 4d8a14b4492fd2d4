/*
 * Holds the single installed IWindowSeam behind a mutex and gives its methods default answers.
 * Each base method reports nothing (false, null handle, 0, an empty list) or does nothing, and the
 * system DPI defaults to 96, so a seam overrides only what its platform offers. SetWindowSeam
 * swaps in a new seam, and GetWindowSeam hands out a shared copy that stays alive even if the seam
 * is replaced meanwhile.
 */
#include "pulib/window_seam.h"

#include <mutex>
#include <utility>

namespace PULIB {
namespace {

// Never destroyed: windows may be asked about while static objects go away at exit.
std::mutex& SeamMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<IWindowSeam>& InstalledSeam() {
    // It is allocated on the heap and never freed, like the mutex. It starts empty, so
    // GetWindowSeam returns null until a seam is set.
    static auto* seam = new std::shared_ptr<IWindowSeam>;
    return *seam;
}

}  // namespace

bool IWindowSeam::GetWindowRect(winmsg::Handle, RECT&) {
    return false;
}

winmsg::Handle IWindowSeam::GetOwner(winmsg::Handle) {
    return winmsg::kNullHandle;
}

bool IWindowSeam::IsVisible(winmsg::Handle) {
    return false;
}

bool IWindowSeam::IsMinimized(winmsg::Handle) {
    return false;
}

uint64_t IWindowSeam::GetNativeId(winmsg::Handle) {
    return 0;
}

void IWindowSeam::Restore(winmsg::Handle) {}

void IWindowSeam::Show(winmsg::Handle) {}

void IWindowSeam::Raise(winmsg::Handle) {}

void IWindowSeam::SetTopmost(winmsg::Handle, bool) {}

bool IWindowSeam::SetWindowSize(winmsg::Handle, int, int) {
    return false;
}

intptr_t IWindowSeam::SetUserData(winmsg::Handle, intptr_t) {
    return 0;
}

std::vector<winmsg::Handle> IWindowSeam::GetProcessWindows(uint32_t) {
    return {};
}

std::vector<MonitorEntry> IWindowSeam::GetMonitors() {
    return {};
}

int IWindowSeam::GetSystemDpi() {
    // 96 is the base DPI of the window utilities, so this default gives a system scale of 1.0.
    return 96;
}

bool IWindowSeam::IsPerMonitorDpiAware() {
    return false;
}

int IWindowSeam::GetWindowDpi(winmsg::Handle) {
    return 0;
}

std::shared_ptr<IWindowSeam> SetWindowSeam(std::shared_ptr<IWindowSeam> seam) {
    std::lock_guard<std::mutex> lock(SeamMutex());
    // The swap under the lock hands the previous seam back to the caller, which then drops or
    // keeps it outside the lock.
    std::swap(seam, InstalledSeam());
    return seam;
}

std::shared_ptr<IWindowSeam> GetWindowSeam() {
    std::lock_guard<std::mutex> lock(SeamMutex());
    return InstalledSeam();
}

}  // namespace PULIB
