#pragma once

#include "vlm/Update/Updater.h"
#include "vlm/UpdateUi/InstallerLaunch.h"

#include <QString>

class QWidget;

// The update flow after a check found a version to offer: the prompt, the download, the check of the
// installer and the hand-over to it. Runs modally on the main thread; the caller quits when told to.
class UpdateFlow
{
public:
    enum class Outcome
    {
        Stay,             // the user skipped the version; the client goes on
        Refused,          // a forced update was declined: the client must end
        InstallerStarted, // the verified installer runs: the client must end so that it can replace it
    };

    UpdateFlow(Updater *updater, QWidget *parent);

    Outcome run(const Updater::StUpdateInfo &info);

    // Parent of the fresh directory each download gets; the user's download folder unless set.
    void setDownloadRoot(const QString &dir) { m_downloadRoot = dir; }
    // How the verified installer is started; the platform's way unless set.
    void setLauncher(InstallerLauncher launcher) { m_launcher = std::move(launcher); }

private:
    void declineOptional(const Updater::StUpdateInfo &info);
    // Downloads into a fresh directory, checks and starts the installer; true when it runs.
    bool downloadAndStart(const Updater::StUpdateInfo &info);

    Updater *m_updater;
    QWidget *m_parent;
    QString m_downloadRoot;
    InstallerLauncher m_launcher = launchInstaller;
    // The installer needs an administrator: the candidate has been told, the client goes on.
    bool m_needsAdministrator = false;
};
