/*
 * Binds the platform-free install rule in installerOutcome to Windows: each step is a lambda over
 * one local service connection and the installer's path. installerOutcome calls connect first.
 * When that succeeds, it sends the install request. Otherwise it starts the installer as a new
 * process and reads connectError.
 */
#include "vlm/UpdateUi/InstallerLaunch.h"
#include "vlm/UpdateUi/InstallerOutcome.h"

#include "common/service/win32/serviceclient_w32.h"

#include <QDir>

#include <windows.h>

namespace {

constexpr DWORD kConnectMs = 2000;
// The service copies and checks the whole installer before it answers.
constexpr DWORD kInstallMs = 120000;

} // namespace

InstallerLaunch launchInstaller(const QString &path, const QString &release)
{
    w32::ServiceConnection service;
    InstallerSteps steps;
    // The lambdas capture the connection, the path and the release by reference; installerOutcome
    // calls them before it returns, so none outlives them.
    steps.connect = [&] { return service.connect(w32::kServicePipe, kConnectMs); };
    steps.connectError = [&] { return service.error(); };
    steps.install = [&] {
        service::Request request;
        request.command = service::Command::Install;
        // The release is split at spaces: the first word is the signature and the second is the
        // description; a missing word gives an empty string, and words after the second are
        // dropped.
        const QStringList words = release.split(QLatin1Char(' '));
        request.signature = words.value(0).toStdString();
        request.description = words.value(1).toStdString();
        request.path = QDir::toNativeSeparators(path).toStdString();
        return service.call(request, kInstallMs);
    };
    steps.startInstaller = [&](unsigned long *error) {
        // The quotes keep a path with spaces as one program name; CreateProcessW may write into
        // the command line, so it gets a writable buffer.
        std::wstring command = L"\"" + QDir::toNativeSeparators(path).toStdWString() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            *error = GetLastError();
            return false;
        }
        // The client does not wait for the installer, so both handles are closed at once.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    };
    return installerOutcome(steps);
}
