// Child process for the crash handler's tests: it arms the handler the way start-up does and then fails the way
// it is told to. A crash cannot be tested inside the test runner.
//   crash_probe crash HOW [STATUS_FILE]   fixed clock, logger in ./log, callback marks ./callback
//   crash_probe fallback WITH_APP         the client's own crash callback over ./user.ini
//   crash_probe                           (as restarted by the callback) marks ./restarted
#include "common/dump/dump.h"
#include "common/dump/dump_testing.h"
#include "log/Logger.h"
#include "vlm/Config/CGLConfig.h"
#include "vlm/CrashFallback.h"
#include "vlm/ExeInfo.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

dump::LocalTime fixedClock()
{
    dump::LocalTime t;
    t.year = 2022;
    t.month = 11;
    t.day = 3;
    t.hour = 18;
    t.minute = 26;
    t.second = 20;
    t.millisecond = 123;
    return t;
}

void mark(const char *name)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        ::close(fd);
}

void markCallback()
{
    mark("callback");
}

// Read at every level, so the compiler can neither prove the recursion endless nor fold it into a loop.
volatile bool g_deeper = true;

[[gnu::noinline]] int recurse(int depth)
{
    if (!g_deeper)
        return depth;
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}

// The faults are meant: in a sanitizer build they must reach the crash handler as real signals, not stop
// at the sanitizer's report of the undefined operation before it.
__attribute__((no_sanitize("undefined"))) void nullWrite()
{
    // Volatile on both sides: a plain null store is undefined and the compiler may drop it.
    volatile int *volatile p = nullptr;
    *p = 1;
}

__attribute__((no_sanitize("undefined"))) void divideByZero()
{
    // Both operands unknown to the compiler, so a real division instruction runs.
    volatile int one = 1;
    volatile int zero = 0;
    volatile int quotient = one / zero;
    (void)quotient;
}

void fail(const char *how)
{
    if (!std::strcmp(how, "segv")) {
        nullWrite();
    } else if (!std::strcmp(how, "segv-thread")) {
        std::thread worker([] {
            pthread_setname_np(pthread_self(), "CrashWorker");
            nullWrite();
        });
        worker.join();
    } else if (!std::strcmp(how, "bus")) {
        // Reading a mapped page of a file that has been cut shorter.
        char name[] = "busXXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || ::ftruncate(fd, 4096) != 0)
            return;
        void *page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED || ::ftruncate(fd, 0) != 0)
            return;
        ::unlink(name);
        volatile char c = *static_cast<volatile char *>(page);
        (void)c;
    } else if (!std::strcmp(how, "ill")) {
        __builtin_trap();
    } else if (!std::strcmp(how, "fpe")) {
        divideByZero();
    } else if (!std::strcmp(how, "abort")) {
        std::abort();
    } else if (!std::strcmp(how, "overflow")) {
        recurse(0);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        mark("restarted");
        return 0;
    }
    // The tests look at the report, not at a core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    if (!std::strcmp(argv[1], "fallback") && argc > 2) {
        // As start-up does it.
        const QString ini = QDir::current().filePath(QStringLiteral("user.ini"));
        CGLConfig::instance()->init(ini, false, 0);
        startup::prepareCrashFallback(ini, util::executablePath());
        installCrashHandler(QStringLiteral("dump"), startup::onCrash);
        std::unique_ptr<QCoreApplication> app;
        if (!std::strcmp(argv[2], "1"))
            app = std::make_unique<QCoreApplication>(argc, argv);
        fail("segv");
        return 3;
    }

    if (std::strcmp(argv[1], "crash") != 0 || argc < 3)
        return 2;
    installCrashHandler(QStringLiteral("dump"), markCallback);
    dump::testing::setClock(fixedClock);
    if (argc > 3)
        dump::testing::setProcessStatusFile(argv[3]);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
    Logger::Config config;
    config.console = false;
    Logger logger(config);
    setCrashLogFile(logger.filePath());
    qInfo("armed");
    fail(argv[2]);
    return 3;
}
