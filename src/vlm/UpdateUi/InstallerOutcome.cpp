#include "vlm/UpdateUi/InstallerOutcome.h"

namespace {

// The system's errors of an installer that only an administrator may start: ERROR_ELEVATION_REQUIRED (the
// installer's manifest asks for elevation), which not every SDK's headers name, and ERROR_ACCESS_DENIED.
constexpr unsigned long kElevationRequired = 740;
constexpr unsigned long kAccessDenied = 5;

InstallerLaunch started(const QString &detail)
{
    return InstallerLaunch{InstallerLaunch::Result::Started, detail};
}

} // namespace

InstallerLaunch installerOutcome(const InstallerSteps &steps)
{
    if (steps.connect()) {
        const service::Reply reply = steps.install();
        const QString text = QString::fromStdString(reply.text);
        if (reply.ok)
            return started(QStringLiteral("Valmora service: ") + text);
        // The service has the rights; when it refuses (no release key deployed, a signature that its key does
        // not verify), only an administrator can put that right. Starting the installer here instead would pass
        // by the service's check.
        return InstallerLaunch{
            InstallerLaunch::Result::NeedsAdministrator,
            QStringLiteral("Valmora service refused the installer: %1 (error %2)").arg(text).arg(reply.code)};
    }

    unsigned long error = 0;
    if (steps.startInstaller(&error))
        return started(QStringLiteral("installer started by the client"));
    const QString why = QStringLiteral("no Valmora service (error %1) and the installer cannot start (error %2)")
                            .arg(steps.connectError())
                            .arg(error);
    // An installer that asks for elevation cannot start from a standard account.
    return InstallerLaunch{error == kElevationRequired || error == kAccessDenied
                               ? InstallerLaunch::Result::NeedsAdministrator
                               : InstallerLaunch::Result::Failed,
                           why};
}
