#include "vlm/UpdateUi/InstallerLaunch.h"

#include "common/service/win32/serviceclient_w32.h"

#include <QDir>

#include <windows.h>

namespace {

constexpr DWORD kConnectMs = 2000;
// The service copies and checks the whole installer before it answers.
constexpr DWORD kInstallMs = 120000;
// ERROR_ELEVATION_REQUIRED, which not every SDK's headers name.
constexpr DWORD kElevationRequired = 740;

InstallerLaunch started(const QString &detail)
{
    return InstallerLaunch{InstallerLaunch::Result::Started, detail};
}

} // namespace

InstallerLaunch launchInstaller(const QString &path, const QString &signature)
{
    w32::ServiceConnection service;
    if (service.connect(w32::kServicePipe, kConnectMs)) {
        service::Request request;
        request.command = service::Command::Install;
        request.signature = signature.toStdString();
        request.path = QDir::toNativeSeparators(path).toStdString();
        const service::Reply reply = service.call(request, kInstallMs);
        const QString text = QString::fromStdString(reply.text);
        if (reply.ok)
            return started(QStringLiteral("Valmora service: ") + text);
        // The service has the rights; when it refuses (no release key deployed, a signature that its key does
        // not verify), only an administrator can put that right.
        return InstallerLaunch{
            InstallerLaunch::Result::NeedsAdministrator,
            QStringLiteral("Valmora service refused the installer: %1 (error %2)").arg(text).arg(reply.code)};
    }

    std::wstring command = L"\"" + QDir::toNativeSeparators(path).toStdWString() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return started(QStringLiteral("installer started by the client"));
    }
    const DWORD error = GetLastError();
    const QString why = QStringLiteral("no Valmora service (error %1) and the installer cannot start (error %2)")
                            .arg(service.error())
                            .arg(error);
    // An installer that asks for elevation cannot start from a standard account (error 740).
    return InstallerLaunch{error == kElevationRequired || error == ERROR_ACCESS_DENIED
                               ? InstallerLaunch::Result::NeedsAdministrator
                               : InstallerLaunch::Result::Failed,
                           why};
}
