#include "image_test_support.h"

#include <malloc.h>
#include <testkit/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DUI_TEST_HEAP_HOOKS 1
// The sanitizers' allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace duitest {

namespace {

#ifdef DUI_TEST_HEAP_HOOKS
// The heap the calling thread holds beyond what it held when counting began, and the most it held.
thread_local bool heap_counting = false;
thread_local std::int64_t heap_now = 0;
thread_local std::int64_t heap_peak = 0;

void CountMalloc(const volatile void*, std::size_t size) {
    if (heap_counting) {
        heap_now += static_cast<std::int64_t>(size);
        heap_peak = std::max(heap_peak, heap_now);
    }
}

void CountFree(const volatile void* p) {
    if (heap_counting) {
        heap_now -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
    }
}
#else
// A field of /proc/self/status in bytes (the kernel gives kB).
std::int64_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    std::int64_t kib = 0;
    while (status >> name) {
        if (name == field && status >> kib) {
            return kib * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}
#endif

}  // namespace

::testing::AssertionResult EndsWithin(std::size_t bound, bool ok, const std::function<bool()>& work) {
    int held_pipe[2];
    if (pipe(held_pipe) != 0) {
        return ::testing::AssertionFailure() << "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(held_pipe[0]);
#ifdef DUI_TEST_HEAP_HOOKS
        if (__sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree) == 0) {
            _exit(2);
        }
        heap_counting = true;
        const bool answer = work();
        heap_counting = false;
        const std::int64_t held = heap_peak;
#else
        // What this process had freed before the fork is taken again without new address space: it is given
        // back to the system, and the peak of resident memory begun afresh, so what `work` takes shows as
        // address space beyond the peak that the fork began (untouched) or as new resident memory (written).
        const std::int64_t size_before = StatusBytes("VmPeak:");
        malloc_trim(0);
        std::ofstream clear_refs("/proc/self/clear_refs");
        const bool rss_peak_reset = static_cast<bool>(clear_refs << "5" << std::flush);
        const std::int64_t resident_before = StatusBytes("VmRSS:");
        const bool answer = work();
        const std::int64_t held =
            size_before < 0 || resident_before < 0
                ? -1
                : std::max(StatusBytes("VmPeak:") - size_before,
                           rss_peak_reset ? StatusBytes("VmHWM:") - resident_before : 0);
#endif
        if (write(held_pipe[1], &held, sizeof held) != sizeof held) {
            _exit(2);
        }
        _exit(answer == ok ? 0 : 1);
    }
    close(held_pipe[1]);
    constexpr auto kTimeout = std::chrono::seconds(10);
    const int code = child < 0 ? -1 : testkit::WaitExit(child, kTimeout);
    std::int64_t held = -1;
    const bool told = read(held_pipe[0], &held, sizeof held) == sizeof held;
    close(held_pipe[0]);
    if (code == -1) {
        return ::testing::AssertionFailure() << "did not end within " << kTimeout.count() << " s";
    }
    if ((code != 0 && code != 1) || !told || held < 0) {
        return ::testing::AssertionFailure() << "could not be measured";
    }
    const bool answer = code == 0 ? ok : !ok;
    if (answer != ok || held > static_cast<std::int64_t>(bound)) {
        return ::testing::AssertionFailure()
               << (answer ? "succeeded" : "failed") << " holding up to " << held << " bytes";
    }
    return ::testing::AssertionSuccess();
}

void PutBe32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

std::string PngChunkOf(const char* type, const std::string& data) {
    std::string out;
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    PutBe32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

}  // namespace duitest
