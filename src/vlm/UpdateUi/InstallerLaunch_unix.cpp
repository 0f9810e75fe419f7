/*
 * Starts the installer as a detached process with no arguments. When it cannot start, the result
 * stays Failed with a log detail.
 */
#include "vlm/UpdateUi/InstallerLaunch.h"

#include <QProcess>

InstallerLaunch launchInstaller(const QString &path, const QString &)
{
    InstallerLaunch launch;
    if (QProcess::startDetached(path, {}))
        launch.result = InstallerLaunch::Result::Started;
    else
        launch.detail = QStringLiteral("the installer could not be started");
    return launch;
}
