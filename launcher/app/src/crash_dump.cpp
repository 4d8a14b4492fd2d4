/*
 * Installs signal handlers that write a crash report and then end the process. On a crash signal,
 * the report records the signal details, the local time, a backtrace and the process memory map in
 * a dump folder. InstallCrashDumpFilter first checks the tag and folder and copies them into fixed
 * global buffers. It then records the UTC offset and sets up an alternate stack before registering
 * the handler, so the handler needs no allocation and no localtime_r call. Only the first crashing
 * thread writes a report; any other thread waits for it to end the process. WriteCrashDump can
 * also write to a descriptor the caller supplies, in which case no path is built.
 */
#include "app/crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "timber/timber.h"
#include "tqn/clock.h"

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kPathCapacity = 4096;
// "dump" "//" "<tag>-YYYYMMDD-HHMMSS-<pid>-<tid>.dmp" with a tag of up to kMaxDumpTag bytes, ids of up to
// 20 digits, and the NUL.
constexpr std::size_t kMaxDumpTag = 15;
// The terms add up to 84 bytes. The installer refuses any base folder that would leave less room
// than this, so a built path always fits in kPathCapacity.
constexpr std::size_t kNameReserve = 4 + 2 + kMaxDumpTag + 1 + 8 + 1 + 6 + 1 + 20 + 1 + 20 + 4 + 1;
constexpr std::size_t kAltStackSize = 256 * 1024;

// Prepared by the installer, read by the handler.
char g_base_folder[kPathCapacity] = {};
char g_file_tag[kMaxDumpTag + 1] = "v1.0";
// Holds seconds east of UTC, captured at install time. A daylight-saving change after install is
// not reflected in report times.
std::atomic<long> g_utc_offset{0};
// The thread writing the report; 0 while none is.
std::atomic<pid_t> g_crashing_tid{0};

// --- Async-signal-safe text helpers -----------------------------------------------------------------

// Appends text to a NUL-terminated buffer of capacity bytes; false when it does not fit (buffer unchanged
// beyond the terminator).
bool Append(char* buffer, std::size_t capacity, const char* text) {
    const std::size_t used = std::strlen(buffer);
    const std::size_t add = std::strlen(text);
    // The +1 counts the NUL. For example, with capacity 8 and "abc" already held, at most 4 more
    // bytes fit.
    if (used + add + 1 > capacity)
        return false;
    std::memcpy(buffer + used, text, add + 1);
    return true;
}

// Decimal digits of value, at least width of them, into out (room for 21 + NUL).
void FormatUnsigned(std::uint64_t value, int width, char* out) {
    char digits[24];
    int count = 0;
    // Digits are produced least significant first and then reversed into out. The do-while loop
    // emits a single '0' for value 0. For example, value 7 with width 2 fills digits with "70",
    // which is reversed to "07".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width)
        digits[count++] = '0';
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = '\0';
}

void FormatSigned(std::int64_t value, char* out) {
    if (value < 0) {
        out[0] = '-';
        // Computing -(value + 1) + 1 avoids negating INT64_MIN directly, which would overflow. For
        // -5, this gives 4 + 1 = 5 after the minus sign.
        FormatUnsigned(static_cast<std::uint64_t>(-(value + 1)) + 1, 1, out + 1);
    } else {
        FormatUnsigned(static_cast<std::uint64_t>(value), 1, out);
    }
}

void FormatHex(std::uintptr_t value, char* out) {
    static const char kHex[] = "0123456789abcdef";
    out[0] = '0';
    out[1] = 'x';
    // Every nibble is printed, including leading zeros. A 64-bit address therefore becomes "0x"
    // plus 16 digits, which fits the 24-byte buffers the writer passes.
    constexpr int kDigits = sizeof(std::uintptr_t) * 2;
    for (int i = 0; i < kDigits; ++i)
        out[2 + i] = kHex[(value >> (4 * (kDigits - 1 - i))) & 0xF];
    out[2 + kDigits] = '\0';
}

struct CivilTime {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

// Local time from the clock and the offset prepared at install (localtime_r may take locks). It runs in
// the crash handler, so it reads the system's clock with the one async-signal-safe call there is for it.
CivilTime LocalNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t local = static_cast<std::int64_t>(now.tv_sec) + g_utc_offset.load();
    std::int64_t days = local / 86400;
    std::int64_t seconds = local % 86400;
    // C++ division truncates toward zero, so a pre-epoch time leaves a negative remainder. For
    // example, local -1 gives days 0 and seconds -1, which are corrected to days -1 and seconds
    // 86399.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date.
    const std::int64_t z = days + 719468;
    // For negative z, the subtraction makes this a floor division, so eras count downward rather
    // than toward zero. Each era is a 400-year cycle, matching the era * 400 used for the year.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    // The computed year starts in March (mp 0 is month 3). January and February therefore come out
    // as months 1 and 2 of the next year, which is why the year below adds 1 for them.
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(seconds / 3600),
            static_cast<unsigned>(seconds % 3600 / 60),
            static_cast<unsigned>(seconds % 60)};
}

// A small buffer in front of write(2).
class FdWriter {
public:
    explicit FdWriter(int fd) : fd_(fd) {}
    // The destructor flushes, so text written just before the writer leaves scope still reaches
    // the descriptor.
    ~FdWriter() { Flush(); }

    FdWriter& operator<<(const char* text) {
        for (; *text != '\0'; ++text) {
            // Flushing whenever the buffer is full lets text of any length pass through the
            // 512-byte buffer.
            if (used_ == sizeof(buffer_))
                Flush();
            buffer_[used_++] = *text;
        }
        return *this;
    }
    FdWriter& Unsigned(std::uint64_t value, int width = 1) {
        char digits[24];
        FormatUnsigned(value, width, digits);
        return *this << digits;
    }
    FdWriter& Signed(std::int64_t value) {
        char digits[24];
        FormatSigned(value, digits);
        return *this << digits;
    }
    FdWriter& Hex(std::uintptr_t value) {
        char digits[24];
        FormatHex(value, digits);
        return *this << digits;
    }
    int fd() const { return fd_; }
    void Flush() {
        WriteAll(fd_, buffer_, used_);
        used_ = 0;
    }

    static void WriteAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = write(fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            // On any error other than EINTR, or on a zero-byte write, the rest of the data is
            // dropped without notice.
            if (written <= 0)
                return;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

private:
    int fd_;
    char buffer_[512];
    std::size_t used_ = 0;
};

const char* SignalName(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "?";
    }
}

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Copies the file at path to the writer's descriptor.
void CopyFile(const char* path, FdWriter& out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out << "(cannot be read)\n";
        return;
    }
    // Buffered text must reach the descriptor before the raw chunks are written directly;
    // otherwise it would land after them.
    out.Flush();
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        FdWriter::WriteAll(out.fd(), chunk, static_cast<std::size_t>(got));
    }
    close(fd);
}

// Whether /proc/self/status names a tracer.
bool TracerAttached() {
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[8192];
    std::size_t used = 0;
    for (;;) {
        // One byte is held back for the terminator. A status file longer than 8191 bytes is cut at
        // that point, so TracerPid is found only if it appears within that prefix.
        const ssize_t got = read(fd, text + used, sizeof(text) - 1 - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += static_cast<std::size_t>(got);
        if (used == sizeof(text) - 1)
            break;
    }
    close(fd);
    text[used] = '\0';
    const char* field = std::strstr(text, "TracerPid:");
    if (field == nullptr)
        return false;
    field += std::strlen("TracerPid:");
    while (*field == ' ' || *field == '\t')
        ++field;
    // A first digit from 1 to 9 means a nonzero tracer pid, while "TracerPid: 0" means no tracer.
    return *field >= '1' && *field <= '9';
}

void RestoreDefaultAndResend(int signal_number, const siginfo_t* info) {
    struct sigaction action {};
    // Restoring the default action means that the repeated fault, or the re-raised signal, ends
    // the process the ordinary way, where an attached tracer sees it.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    // A fault happens again when the handler returns; a sent signal has to be sent again. It stays
    // blocked until then.
    if (info == nullptr || info->si_code <= 0)
        raise(signal_number);
}

}  // namespace

int WriteCrashDump(int fd, const siginfo_t* info, const char* folder_name, const char* base_folder,
                   const char* tag) {
    // errno is saved here and restored on every return path, so the interrupted code sees it
    // unchanged.
    const int saved_errno = errno;
    const CivilTime now = LocalNow();
    const pid_t pid = getpid();
    const pid_t tid = CurrentThreadId();
    bool opened_here = false;
    // A negative fd means the path is built here as base_folder, then folder_name, then "//", then
    // tag-date-time-pid-tid.dmp, and the file is opened by this function.
    if (fd < 0) {
        char path[kPathCapacity] = {};
        if (base_folder == nullptr || folder_name == nullptr || !Append(path, sizeof(path), base_folder) ||
            !Append(path, sizeof(path), folder_name)) {
            errno = saved_errno;
            return 1;
        }
        // The result of mkdir is ignored. An existing folder is the normal case, and a real
        // failure shows up when open fails.
        mkdir(path, 0700);
        char number[24];
        bool fits = Append(path, sizeof(path), "//") &&
                    Append(path, sizeof(path), tag != nullptr ? tag : kLauncherDumpTag) &&
                    Append(path, sizeof(path), "-");
        FormatSigned(now.year, number);
        fits = fits && Append(path, sizeof(path), number);
        for (unsigned part : {now.month, now.day})
            fits = fits && (FormatUnsigned(part, 2, number), Append(path, sizeof(path), number));
        fits = fits && Append(path, sizeof(path), "-");
        for (unsigned part : {now.hour, now.minute, now.second})
            fits = fits && (FormatUnsigned(part, 2, number), Append(path, sizeof(path), number));
        FormatSigned(pid, number);
        fits = fits && Append(path, sizeof(path), "-") && Append(path, sizeof(path), number);
        FormatSigned(tid, number);
        fits = fits && Append(path, sizeof(path), "-") && Append(path, sizeof(path), number) &&
               Append(path, sizeof(path), ".dmp");
        // If any piece does not fit, the whole name is rejected, so a truncated path is never
        // opened.
        if (!fits) {
            errno = saved_errno;
            return 1;
        }
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            errno = saved_errno;
            return 1;
        }
        opened_here = true;
    }
    {
        FdWriter out(fd);
        out << "vantor crash report v1.0\n";
        if (info != nullptr) {
            out << "signal: ";
            out.Signed(info->si_signo) << " (" << SignalName(info->si_signo) << ")\n";
            out << "code: ";
            out.Signed(info->si_code) << "\n";
            out << "address: ";
            out.Hex(reinterpret_cast<std::uintptr_t>(info->si_addr)) << "\n";
        }
        out << "process: ";
        out.Signed(pid) << "\nthread: ";
        out.Signed(tid) << "\ntime: ";
        out.Signed(now.year) << "-";
        out.Unsigned(now.month, 2) << "-";
        out.Unsigned(now.day, 2) << " ";
        out.Unsigned(now.hour, 2) << ":";
        out.Unsigned(now.minute, 2) << ":";
        out.Unsigned(now.second, 2) << "\nbacktrace:\n";
        // Flushed first because backtrace_symbols_fd writes straight to fd; otherwise the
        // backtrace would appear ahead of the header.
        out.Flush();
        void* frames[64];
        const int depth = backtrace(frames, 64);
        backtrace_symbols_fd(frames, depth, fd);
        out << "maps:\n";
        CopyFile("/proc/self/maps", out);
    }
    if (opened_here)
        close(fd);
    errno = saved_errno;
    // The function returns 1 on every path, including the failure paths.
    return 1;
}

void LauncherUnhandledExceptionFilter(int signal_number, siginfo_t* info, void* /*context*/) {
    // While a tracer is attached, no report is written and the original signal is passed on with
    // the default action.
    if (TracerAttached()) {
        RestoreDefaultAndResend(signal_number, info);
        return;
    }
    const pid_t tid = CurrentThreadId();
    pid_t writer = 0;
    // When the exchange fails, it stores the current writer's tid in writer. This tells a second
    // signal on the writing thread apart from a signal on some other thread.
    if (!g_crashing_tid.compare_exchange_strong(writer, tid)) {
        if (writer == tid)
            _exit(128 + signal_number);  // the writer itself crashed
        for (;;)
            pause();  // the writing thread ends the process
    }
    WriteCrashDump(-1, info, "dump", g_base_folder, g_file_tag);
    // The exit status is 128 plus the signal number; for example, SIGSEGV (11) gives 139.
    _exit(128 + signal_number);
}

bool InstallCrashDumpFilter(const char* tag) {
    return InstallCrashDumpFilter(PULIB::GetUserProfileDir() + L"/.vantor/launcher/", tag);
}

bool InstallCrashDumpFilter(const std::wstring& base_folder, const char* tag) {
    FUNC_TRACE();
    const std::string file_tag = tag != nullptr ? tag : kLauncherDumpTag;
    // The tag becomes part of a file name, so only letters, digits, '.' and '_' are accepted, up
    // to 15 bytes. An empty tag is refused.
    const bool plain_tag = !file_tag.empty() && file_tag.size() <= kMaxDumpTag &&
                           file_tag.find_first_not_of(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789._") == std::string::npos;
    if (!plain_tag) {
        TLOGE("crash dump file tag refused: %s", file_tag.c_str());
        return false;
    }
    std::string base = PULIB::WideToUtf8(base_folder);
    // A trailing '/' is added when missing, so an empty base becomes "/".
    if (base.empty() || base.back() != '/')
        base += '/';
    // With the 84-byte reserve, the base may be at most 4012 bytes long. This check also
    // guarantees that the copy into g_base_folder below fits.
    if (base.size() + kNameReserve > kPathCapacity) {
        TLOGE("crash dump folder is too long: %s", base.c_str());
        return false;
    }
    const std::wstring dump_folder = PULIB::Utf8ToWide(base + "dump");
    if (!PULIB::IsDirExist(dump_folder) && !PULIB::CreateDirs(dump_folder))
        TLOGW("crash dump folder cannot be created: %sdump", base.c_str());
    std::memcpy(g_base_folder, base.c_str(), base.size() + 1);
    std::memcpy(g_file_tag, file_tag.c_str(), file_tag.size() + 1);

    const time_t now = static_cast<time_t>(tqn::Clock::System().UnixSeconds());
    tm local{};
    // If localtime_r fails, the earlier offset is kept (0 at start), and report times are then in
    // UTC.
    if (localtime_r(&now, &local) != nullptr)
        g_utc_offset = local.tm_gmtoff;

    void* frames[4];
    // Calling backtrace once here makes its first-use setup happen outside the signal handler.
    backtrace(frames, 4);

    // The stack is mapped at most once per process and never unmapped, so later installs reuse it.
    // It lets the handler run even when the crash is a stack overflow. sigaltstack applies only to
    // the calling thread.
    static void* alt_stack = nullptr;
    if (alt_stack == nullptr) {
        void* mapped =
            mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED)
            alt_stack = mapped;
        else
            TLOGW("no alternate signal stack: %s", std::strerror(errno));
    }
    if (alt_stack != nullptr) {
        stack_t stack{};
        stack.ss_sp = alt_stack;
        stack.ss_size = kAltStackSize;
        if (sigaltstack(&stack, nullptr) != 0)
            TLOGW("alternate signal stack refused: %s", std::strerror(errno));
    }

    struct sigaction action {};
    action.sa_sigaction = LauncherUnhandledExceptionFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // With an empty mask, only the signal being handled is blocked while the handler runs.
    sigemptyset(&action.sa_mask);
    for (const int signal_number : kCrashSignals) {
        if (sigaction(signal_number, &action, nullptr) != 0) {
            TLOGE("crash handler for signal %d cannot be installed: %s", signal_number, std::strerror(errno));
            // Handlers already installed for earlier signals stay in place when a later one fails.
            return false;
        }
    }
    TLOGI("crash reports go to %sdump", base.c_str());
    return true;
}
