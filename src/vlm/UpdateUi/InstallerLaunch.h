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

// `signature`: the installer's Base64 Ed25519 signature from the version description, for the service's check.
using InstallerLauncher = std::function<InstallerLaunch(const QString &path, const QString &signature)>;

// This platform's way.
InstallerLaunch launchInstaller(const QString &path, const QString &signature);
