#include "vlm/CrashFallback.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The callback runs inside the crash handler's signal handler, in a process whose heap and locks may be broken:
// no Qt, no allocation, no stdio. It uses only what prepareCrashFallback left in fixed buffers, and plain system
// calls that are async-signal-safe.

namespace startup {

namespace {

struct Prepared
{
    bool ready = false;
    char settings[PATH_MAX] = {};
    char temporary[PATH_MAX] = {};
    char executable[PATH_MAX] = {};
    // The settings file is a few hundred bytes; one far larger is not edited at all.
    char in[64 * 1024] = {};
    char out[64 * 1024 + 64] = {};
};

// The crash handler's callback data: process-wide, as the handler is.
Prepared g_fallback;

bool copyPath(char (&to)[PATH_MAX], const QByteArray &from)
{
    if (from.isEmpty() || from.size() >= PATH_MAX)
        return false;
    std::memcpy(to, from.constData(), static_cast<std::size_t>(from.size()) + 1);
    return true;
}

void say(const char *text)
{
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// fork() runs the handlers that other libraries register for it, the allocator's among them, which may block
// for good in a process that crashed inside the allocator. _Fork does not.
pid_t forkProcess()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::_Fork();
#else
    return ::fork();
#endif
}

bool readAll(int fd, char *buffer, std::size_t capacity, std::size_t *size)
{
    std::size_t used = 0;
    for (;;) {
        if (used == capacity)
            return false; // larger than any settings file the client writes
        const ssize_t n = ::read(fd, buffer + used, capacity - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    *size = used;
    return true;
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// True when the stored level was desktop OpenGL and now is OpenGL ES.
bool storeOpenGLES()
{
    Prepared &p = g_fallback;
    const int fd = ::open(p.settings, O_RDONLY | O_CLOEXEC);
    std::size_t size = 0;
    struct stat st
    {};
    if (fd >= 0) {
        const bool read = readAll(fd, p.in, sizeof p.in, &size) && ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!read)
            return false;
    } else if (errno != ENOENT) {
        return false;
    } else {
        st.st_mode = 0644;
    }
    std::size_t outSize = 0;
    if (moveToOpenGLES(p.in, size, p.out, sizeof p.out, &outSize) != LevelEdit::Moved)
        return false;

    // Written beside it and renamed over it: a second fault while writing leaves the old file, never half a file.
    const int tmp = ::open(p.temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (tmp < 0)
        return false;
    const bool written = writeAll(tmp, p.out, outSize) && ::fsync(tmp) == 0;
    ::close(tmp);
    if (!written || ::rename(p.temporary, p.settings) != 0) {
        ::unlink(p.temporary);
        return false;
    }
    return true;
}

// Starts the executable again, detached: its own session, not a child of this dying process.
void restart()
{
    const pid_t child = forkProcess();
    if (child < 0)
        return;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = forkProcess();
        if (grandchild == 0) {
            // The handler's blocked signals would otherwise stay blocked in the new program.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            char *const argv[] = {g_fallback.executable, nullptr};
            ::execv(g_fallback.executable, argv);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void prepareCrashFallback(const QString &settingsFile, const QString &executable)
{
    Prepared &p = g_fallback;
    const QByteArray settings = QFile::encodeName(settingsFile);
    p.ready = copyPath(p.settings, settings) && copyPath(p.temporary, settings + ".crash") &&
              copyPath(p.executable, QFile::encodeName(executable));
}

void onCrash()
{
    // Only a crash outside the application object's life moves the renderer. While the object lives, so does
    // the single-instance server: a client started now would find it and end at once.
    if (QCoreApplication::instance() || !g_fallback.ready)
        return;
    if (!storeOpenGLES())
        return;
    say("OpenGL level moved to OpenGL ES after the crash; starting again\n");
    restart();
}

} // namespace startup
