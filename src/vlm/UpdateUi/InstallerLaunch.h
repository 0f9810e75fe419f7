#pragma once

#include <QString>

#include <functional>

// Starting a verified installer. A standard Windows account may not install: the privileged service runs the
// installer after its own check, and without it the installer cannot start (it asks for elevation).
struct InstallerLaunch
{
    enum class Result
    {
        Started,
        NeedsAdministrator, // only an administrator can install it here
        Failed,
    };
    Result result = Result::Failed;
    QString detail; // for the log
};

// `release`: the signed version description as the service checks it again (Updater::StUpdateInfo::release).
using InstallerLauncher = std::function<InstallerLaunch(const QString &path, const QString &release)>;

// This platform's way.
InstallerLaunch launchInstaller(const QString &path, const QString &release);
