#include "common/dump/dump.h"

#include "common/dump/dump_testing.h"
#include "common/dump/win32/dump_w32.h"

#include <QDebug>

namespace {

// Called on the dump thread, whose stack is whole: after a stack overflow the faulting thread's is not, and the
// framework's message functions need a good deal of it.
void logDump(const wchar_t *path)
{
    qCritical() << "Crash!!! file:" << QString::fromWCharArray(path);
}

} // namespace

void installCrashHandler(const QString &dir, CrashCallback callback)
{
    w32::CrashSettings settings;
    settings.dir = dir.toStdWString();
    settings.app = w32::executableBaseName();
    settings.callback = callback;
    settings.log = logDump;
    w32::installCrashFilter(settings);
}

void setCrashLogFile(const QString &)
{
    // The filter logs through the framework's message functions, which reach the log file by themselves.
}

namespace dump::testing {

void setClock(Clock clock)
{
    w32::setCrashClock(clock);
}

void setProcessStatusFile(const char *) {}

} // namespace dump::testing
