#include "common/dump/dump.h"

#include "common/dump/DumpName.h"
#include "common/dump/SignalSafeWriter.h"
#include "common/dump/dump_testing.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

// A crash on Linux arrives as a signal. The handler runs in a process that may have corrupted its heap or may
// hold any lock (malloc's, the logger's, the time zone's), so it touches only what installCrashHandler prepared:
// fixed buffers, plain system calls, nothing of Qt, no allocation.

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

struct Prepared
{
    char dir[PATH_MAX] = {};
    bool dirFits = false;
    char app[NAME_MAX + 1] = {};
    char exe[PATH_MAX] = {};
    char version[128] = {};
    char logFile[PATH_MAX] = {};
    char statusFile[PATH_MAX] = "/proc/self/status";
    long utcOffset = 0;
    pid_t mainThread = 0;
    CrashCallback callback = nullptr;
    dump::testing::Clock clock = nullptr;
    // Filled at crash time.
    char path[PATH_MAX] = {};
    char scratch[PATH_MAX] = {};
};

// The crash handler's directory, callback and the pieces prepared for it: process-wide, as the handler is.
Prepared g_prepared;
std::atomic<bool> g_logReady{false};
std::atomic<pid_t> g_handlingThread{0};
// The main thread's alternate stack, so that a stack overflow can still be reported. The callback runs on it
// too, hence more than the few kilobytes the report itself needs.
alignas(16) char g_altStack[256 * 1024];

bool copyText(char *to, std::size_t capacity, const QByteArray &from)
{
    if (static_cast<std::size_t>(from.size()) >= capacity) {
        to[0] = '\0';
        return false;
    }
    std::memcpy(to, from.constData(), static_cast<std::size_t>(from.size()) + 1);
    return true;
}

pid_t currentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

dump::LocalTime systemClock()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return dump::localTimeFromEpoch(now.tv_sec, static_cast<int>(now.tv_nsec / 1000000), g_prepared.utcOffset);
}

const char *signalName(int sig)
{
    switch (sig) {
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

const char *signalCodeName(int sig, int code)
{
    switch (code) {
    case SI_USER:
        return "SI_USER";
    case SI_TKILL:
        return "SI_TKILL";
    case SI_QUEUE:
        return "SI_QUEUE";
    default:
        break;
    }
    if (sig == SIGSEGV && code == SEGV_MAPERR)
        return "SEGV_MAPERR";
    if (sig == SIGSEGV && code == SEGV_ACCERR)
        return "SEGV_ACCERR";
    if (sig == SIGBUS && code == BUS_ADRALN)
        return "BUS_ADRALN";
    if (sig == SIGBUS && code == BUS_ADRERR)
        return "BUS_ADRERR";
    if (sig == SIGBUS && code == BUS_OBJERR)
        return "BUS_OBJERR";
    if (sig == SIGILL && code == ILL_ILLOPC)
        return "ILL_ILLOPC";
    if (sig == SIGILL && code == ILL_ILLOPN)
        return "ILL_ILLOPN";
    if (sig == SIGFPE && code == FPE_INTDIV)
        return "FPE_INTDIV";
    if (sig == SIGFPE && code == FPE_FLTDIV)
        return "FPE_FLTDIV";
    return "";
}

std::uintptr_t programCounter(void *context)
{
    const auto *uc = static_cast<const ucontext_t *>(context);
    if (!uc)
        return 0;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

// The kernel's name of the thread: what QThread gives a started thread (its object name) and what Chromium
// names its own threads.
void threadName(char (&name)[17], pid_t tid)
{
    std::memset(name, 0, sizeof name);
    if (tid == g_prepared.mainThread) {
        // The logger's name for the main thread.
        std::memcpy(name, "0xMain", 7);
        return;
    }
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
}

// A debugger that traces this process shows its pid in the status file's TracerPid line.
bool debuggerAttached()
{
    const int fd = ::open(g_prepared.statusFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[8192];
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text + used, sizeof text - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
        if (used == sizeof text - 1)
            break;
    }
    ::close(fd);
    text[used] = '\0';
    const char *at = std::strstr(text, "TracerPid:");
    if (!at)
        return false;
    at += std::strlen("TracerPid:");
    while (*at == ' ' || *at == '\t')
        ++at;
    return *at >= '1' && *at <= '9';
}

// mkdir -p of the dump directory, relative to the current directory; failures show when the file is created.
void makeDirectories(const char *dir)
{
    char *part = g_prepared.scratch;
    std::size_t n = 0;
    for (; dir[n]; ++n) {
        if (dir[n] == '/' && n > 0) {
            part[n] = '\0';
            ::mkdir(part, 0755);
        }
        part[n] = dir[n];
    }
    part[n] = '\0';
    ::mkdir(part, 0755);
}

void writeTime(dump::SignalSafeWriter &out, const dump::LocalTime &t)
{
    out.decimal(t.year, 4).put('-').decimal(t.month, 2).put('-').decimal(t.day, 2).put(' ');
    out.decimal(t.hour, 2).put(':').decimal(t.minute, 2).put(':').decimal(t.second, 2).put('.');
    out.decimal(t.millisecond, 3);
}

void copyFile(int to, const char *path)
{
    const int from = ::open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(to, chunk + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += w;
        }
    }
    ::close(from);
}

// The report: what support staff need to place the fault, in plain text. 1 when the file was created, -1 when
// no report could be attempted.
int writeReport(int sig, const siginfo_t *info, void *context, pid_t tid, const dump::LocalTime &when)
{
    Prepared &p = g_prepared;
    if (!p.dirFits)
        return -1;
    makeDirectories(p.dir);
    if (!dump::composeDumpPath(p.path, sizeof p.path, p.dir, p.app, when))
        return -1;
    const int fd = ::open(p.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;

    char name[17];
    threadName(name, tid);
    {
        dump::SignalSafeWriter out(fd);
        out.text(p.app).text(" crash report\n");
        out.text("Version: ").text(p.version).put('\n');
        out.text("Time: ");
        writeTime(out, when);
        out.put('\n');
        out.text("Process: ").decimal(::getpid()).put(' ').text(p.exe).put('\n');
        out.text("Thread: ").decimal(tid).text(" (").text(name).text(")\n");
        out.text("Signal: ").decimal(sig).text(" (").text(signalName(sig)).text("), code ");
        out.decimal(info ? info->si_code : 0).text(" (").text(signalCodeName(sig, info ? info->si_code : 0));
        out.text(")\n");
        if (info && info->si_code <= 0)
            out.text("Sent by: pid ").decimal(info->si_pid).put('\n');
        else if (info)
            out.text("Fault address: ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr)).put('\n');
        out.text("Program counter: ").hex(programCounter(context)).text("\n\nBacktrace:\n");
    }
    void *frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    dump::SignalSafeWriter(fd).text("\nMemory map:\n");
    copyFile(fd, "/proc/self/maps");
    ::close(fd);
    return 1;
}

// The critical log line, laid out as the logger lays out every line, appended to the log file (the logger opens
// it in append mode too) and written to standard error, the console output.
void logCrash(int line, const char *function, pid_t tid, const dump::LocalTime &when)
{
    char name[17];
    threadName(name, tid);
    const bool toFile = g_logReady.load(std::memory_order_acquire);
    const int fd = toFile ? ::open(g_prepared.logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    for (const int target : {fd, STDERR_FILENO}) {
        if (target < 0)
            continue;
        dump::SignalSafeWriter out(target);
        out.put('[');
        writeTime(out, when);
        out.text("][v").text(g_prepared.version).text("][ERROR][").text(name).put(']');
        out.text(__FILE__).put(':').decimal(line).put('(').text(function).text(") Crash!!! file: \"");
        // Quoted as the framework's debug stream quotes a text.
        for (const char *c = g_prepared.path; *c; ++c) {
            if (*c == '"' || *c == '\\')
                out.put('\\');
            out.put(*c);
        }
        out.text("\"\n");
    }
    if (fd >= 0)
        ::close(fd);
}

// Ends the process by `sig` with its default action, as if no handler had been installed.
[[noreturn]] void dieBy(int sig, pid_t tid)
{
    struct sigaction dfl
    {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), tid, sig);
    // Not reached: the default action of every crash signal ends the process.
    ::_exit(128 + sig);
}

void crashHandler(int sig, siginfo_t *info, void *context)
{
    const pid_t tid = currentThreadId();
    pid_t expected = 0;
    if (!g_handlingThread.compare_exchange_strong(expected, tid)) {
        // The same thread failed again while reporting (in the callback, say): end with what is written.
        if (expected == tid)
            dieBy(sig, tid);
        // Another thread is writing its report; its end ends this thread too.
        for (;;)
            ::pause();
    }
    // A debugger gets the fault untouched, as it would without a handler.
    if (!debuggerAttached()) {
        const dump::LocalTime when = g_prepared.clock ? g_prepared.clock() : systemClock();
        if (writeReport(sig, info, context, tid, when) == 1)
            logCrash(__LINE__, __PRETTY_FUNCTION__, tid, when);
        if (g_prepared.callback)
            g_prepared.callback();
    }
    dieBy(sig, tid);
}

} // namespace

void installCrashHandler(const QString &dir, CrashCallback callback)
{
    Prepared &p = g_prepared;
    p.dirFits = copyText(p.dir, sizeof p.dir, QFile::encodeName(dir));
    p.callback = callback;
    p.clock = nullptr;
    p.mainThread = currentThreadId();

    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    copyText(p.exe, sizeof p.exe, QByteArray(exe));
    // The executable's base name: the application name the framework derives from it, available before the
    // application object exists.
    copyText(p.app, sizeof p.app, QFile::encodeName(QFileInfo(QFile::decodeName(exe)).completeBaseName()));
    copyText(p.version, sizeof p.version, QCoreApplication::applicationVersion().toUtf8());

    // The zone offset now, for the handler's arithmetic: localtime_r may lock or read files there.
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    p.utcOffset = local.tm_gmtoff;

    // backtrace() loads the unwinder on its first call, which allocates; make that call now.
    void *frames[4];
    ::backtrace(frames, 4);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action
    {};
    action.sa_sigaction = crashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int sig : kCrashSignals)
        ::sigaction(sig, &action, nullptr);
}

void setCrashLogFile(const QString &path)
{
    g_logReady.store(false, std::memory_order_release);
    const bool fits = copyText(g_prepared.logFile, sizeof g_prepared.logFile, QFile::encodeName(path));
    copyText(g_prepared.version, sizeof g_prepared.version, QCoreApplication::applicationVersion().toUtf8());
    g_logReady.store(fits && !path.isEmpty(), std::memory_order_release);
}

namespace dump::testing {

void setClock(Clock clock)
{
    g_prepared.clock = clock;
}

void setProcessStatusFile(const char *path)
{
    copyText(g_prepared.statusFile, sizeof g_prepared.statusFile, QByteArray(path));
}

} // namespace dump::testing
