#include "vlm/CrashFallback.h"

#include "vlm/Config/CGLConfig.h"

#include <QCoreApplication>
#include <QProcess>

// Windows runs the crash callback in the unhandled-exception filter, not in a signal handler: the settings class
// and the process start are usable there, and the process ends right after.

namespace startup {

namespace {
QString g_executable;
} // namespace

void prepareCrashFallback(const QString &, const QString &executable)
{
    g_executable = executable;
}

void onCrash()
{
    if (QCoreApplication::instance())
        return;
    CGLConfig *gl = CGLConfig::instance();
    if (gl->getInt(QStringLiteral("OpenGL/Level"), 0) != 1)
        return;
    gl->setValue(QStringLiteral("OpenGL/Level"), 2);
    gl->sync();
    QProcess::startDetached(g_executable, QStringList());
}

} // namespace startup
