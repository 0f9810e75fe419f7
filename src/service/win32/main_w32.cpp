// valmora-service: run by the service manager as LocalSystem; "--install" registers and starts it, "--uninstall"
// stops and removes it (the installer calls both).

#include "service/Ed25519Verify.h"
#include "service/win32/dataroot_w32.h"
#include "service/win32/folderacl_w32.h"
#include "service/win32/installer_w32.h"
#include "service/win32/pipeserver_w32.h"

#include "common/service/win32/serviceclient_w32.h"

#include "valmora_version.h"

#include <windows.h>

#include <userenv.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

const wchar_t kServiceName[] = L"ValmoraService";
const wchar_t kDisplayName[] = L"Valmora Service";
const wchar_t kDescription[] = L"Applies the exam client's desktop policies for standard accounts and installs "
                               L"its signed updates.";

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
CRITICAL_SECTION g_logLock;
std::wstring g_programDir;
w32::InstallSetup g_install;

std::wstring ownPath()
{
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

std::wstring folderOf(const std::wstring &path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// The service's files live in the program folder, which only administrators can change: a folder the candidates
// can write would let them swap a file between the service's check and its use.
std::wstring serviceDir()
{
    return g_programDir + L"\\service";
}

void writeLog(const std::wstring &line)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    swprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    const std::wstring text = stamp + line + L"\r\n";
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);

    EnterCriticalSection(&g_logLock);
    const std::wstring path = serviceDir() + L"\\valmora-service.log";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // One older file is kept: the log of an exam day, not of every day since the installation.
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 1024 * 1024)
        MoveFileExW(path.c_str(), (path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD wrote = 0;
        WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &wrote, nullptr);
        CloseHandle(file);
    }
    LeaveCriticalSection(&g_logLock);
}

// Undoes in the account's desktop what the service cannot reach from its own session (the hidden taskbars): the
// client's own repair, started as that account on its desktop.
void repair(const w32::Caller &caller, const std::wstring &programDir)
{
    const std::wstring exe = programDir + L"\\Valmora.exe";
    std::wstring command = L"\"" + exe + L"\" --repair";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = const_cast<wchar_t *>(L"winsta0\\default");
    PROCESS_INFORMATION process{};
    // The account's own environment, not the service's: the repair finds that account's folders (its local
    // application data holds the lock marker), never SYSTEM's.
    void *environment = nullptr;
    if (!CreateEnvironmentBlock(&environment, caller.token, FALSE)) {
        writeLog(L"Repair not started for " + caller.sid + L": no environment, error " +
                 std::to_wstring(GetLastError()));
        return;
    }
    const BOOL started = CreateProcessAsUserW(caller.token, exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                                              CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment,
                                              programDir.c_str(), &startup, &process);
    const DWORD error = GetLastError();
    DestroyEnvironmentBlock(environment);
    if (!started) {
        writeLog(L"Repair not started for " + caller.sid + L", error " + std::to_wstring(error));
        return;
    }
    writeLog(L"Repair started for " + caller.sid + L" (process " + std::to_wstring(process.dwProcessId) + L")");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

struct PendingInstall
{
    std::wstring path;
    // The checked copy, open without write or delete sharing until the installer has started from it.
    HANDLE staged = nullptr;
    HANDLE client = nullptr;
};

// The client quits once told the installer will run; the installer must not find the client's program still in
// use. A client that does not end within a minute is not waited for longer.
DWORD WINAPI startWhenClientEnded(void *arg)
{
    std::unique_ptr<PendingInstall> pending(static_cast<PendingInstall *>(arg));
    if (pending->client) {
        WaitForSingleObject(pending->client, 60000);
        CloseHandle(pending->client);
    }
    // Silent: the service's session has no desktop a candidate could see; the installer stops this service
    // before it replaces the programs and starts it again after.
    std::wstring command = L"\"" + pending->path + L"\" /S";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Its temporary files go where no account can put or swap one, and it sees no variable but the system's.
    const std::wstring temp = g_install.stagingDir + L"\\temp";
    DWORD error = 0;
    const bool privateTemp = w32::makePrivateFolder(temp, &error);
    std::wstring environment = w32::installerEnvironment(temp);
    const BOOL started =
        privateTemp && CreateProcessW(pending->path.c_str(), command.data(), nullptr, nullptr, FALSE,
                                      DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                      folderOf(pending->path).c_str(), &startup, &process);
    error = privateTemp ? GetLastError() : error;
    CloseHandle(pending->staged);
    if (!started) {
        writeLog(L"Installer not started, error " + std::to_wstring(error));
        DeleteFileW(pending->path.c_str());
        return 1;
    }
    writeLog(L"Installer started (process " + std::to_wstring(process.dwProcessId) + L")");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

bool launchInstaller(const std::wstring &path, HANDLE staged, DWORD client, DWORD *error)
{
    auto pending = std::make_unique<PendingInstall>();
    pending->path = path;
    pending->staged = staged;
    pending->client = OpenProcess(SYNCHRONIZE, FALSE, client);
    HANDLE thread = CreateThread(nullptr, 0, startWhenClientEnded, pending.get(), 0, nullptr);
    if (!thread) {
        *error = GetLastError();
        if (pending->client)
            CloseHandle(pending->client);
        CloseHandle(staged);
        return false;
    }
    pending.release();
    CloseHandle(thread);
    return true;
}

service::Reply install(const w32::Caller &caller, HANDLE file, const service::Request &request)
{
    w32::InstallSetup setup = g_install;
    setup.client = caller.pid;
    return w32::runSignedInstaller(setup, file, request.signature, request.description);
}

void report(DWORD state, DWORD exitCode = NO_ERROR)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = state == SERVICE_RUNNING ? 0 : 10000;
    SetServiceStatus(g_status, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void *, void *)
{
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t **)
{
    g_status = RegisterServiceCtrlHandlerExW(kServiceName, control, nullptr);
    if (!g_status)
        return;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report(SERVICE_START_PENDING);

    // Running as SYSTEM from files an account could change would hand that account SYSTEM: refused, and said where
    // an administrator looks first.
    if (const std::wstring refusal = w32::programFilesRefusal(g_programDir, ownPath()); !refusal.empty()) {
        const std::wstring text = L"Not started: the program folder must be the administrators' alone; " + refusal;
        writeLog(text);
        if (HANDLE source = RegisterEventSourceW(nullptr, kServiceName)) {
            const wchar_t *strings[] = {text.c_str()};
            ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
            DeregisterEventSource(source);
        }
        report(SERVICE_STOPPED, ERROR_ACCESS_DENIED);
        return;
    }

    g_install.settingsFile = g_programDir + L"\\Setting.ini";
    g_install.storeKey = VALMORA_SETTING_KEY;
    g_install.stagingDir = serviceDir() + L"\\update";
    g_install.installedVersion = std::to_string(VALMORA_VERSION_MAJOR) + "." + std::to_string(VALMORA_VERSION_MINOR) +
                                 "." + std::to_string(VALMORA_VERSION_PATCH);
    g_install.verify = service::verifyEd25519;
    g_install.launch = launchInstaller;

    w32::ServerSetup setup;
    setup.pipeName = w32::kServicePipe;
    setup.programDir = g_programDir;
    setup.log = writeLog;
    setup.repair = repair;
    setup.install = install;
    w32::PipeServer server;
    if (!server.start(setup)) {
        writeLog(L"Pipe " + setup.pipeName + L" not made, error " + std::to_wstring(server.error()));
        report(SERVICE_STOPPED, server.error());
        return;
    }
    // Copies an earlier request left (the installer ran from one, or the service stopped first) go now; one in use
    // stays.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((g_install.stagingDir + L"\\valmora-update-*.exe").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((g_install.stagingDir + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    writeLog(L"Service started for " + g_programDir);
    report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    server.stop();
    writeLog(L"Service stopped");
    report(SERVICE_STOPPED);
}

// The shared data folder, made by the service and never by a client or the NSIS script: see dataroot_w32.h.
bool prepareDataFolder()
{
    wchar_t programData[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        std::fprintf(stderr, "valmora-service: %%ProgramData%% is not set\n");
        return false;
    }
    CreateDirectoryW(serviceDir().c_str(), nullptr);
    return w32::prepareDataRoot(std::wstring(programData) + L"\\Valmora", [](const std::wstring &line) {
        writeLog(line);
        std::fprintf(stderr, "valmora-service: %ls\n", line.c_str());
    });
}

int installService()
{
    if (!prepareDataFolder())
        return 1;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) {
        std::fprintf(stderr, "valmora-service: no access to the service manager, error %lu\n", GetLastError());
        return 1;
    }
    const std::wstring command = L"\"" + ownPath() + L"\"";
    // No account given: LocalSystem, which alone may write another account's hive and install programs. A
    // service deleted a moment ago (an upgrade's uninstall) stays "marked for delete" until every handle to it
    // is closed; it is waited for rather than left unregistered.
    SC_HANDLE service = nullptr;
    for (int i = 0; i < 60; ++i) {
        service = CreateServiceW(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
        if (service || GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            break;
        Sleep(500);
    }
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
        service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
        if (service)
            ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                 command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, kDisplayName);
    }
    if (!service) {
        std::fprintf(stderr, "valmora-service: not registered, error %lu\n", GetLastError());
        CloseServiceHandle(manager);
        return 1;
    }
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t *>(kDescription)};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
    // A service that died is started again: without it a standard account's lock would not hold.
    SC_ACTION restart[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 86400;
    failure.cActions = 3;
    failure.lpsaActions = restart;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    const bool started = StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
    if (!started)
        std::fprintf(stderr, "valmora-service: registered, not started, error %lu\n", GetLastError());
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return started ? 0 : 1;
}

int uninstallService()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service =
        manager ? OpenServiceW(manager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE) : nullptr;
    if (!service) {
        const DWORD error = GetLastError();
        if (manager)
            CloseServiceHandle(manager);
        // Nothing to remove is what an uninstall wants.
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : 1;
    }
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    // The installer replaces the file next: wait until the process has let go of it.
    for (int i = 0; i < 100 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
        Sleep(100);
    const bool deleted = DeleteService(service) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
    CloseServiceHandle(service);
    // Gone only once the manager lets go of it: an install right after would otherwise find it marked for delete.
    for (int i = 0; deleted && i < 60; ++i) {
        SC_HANDLE still = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS);
        if (!still)
            break;
        CloseServiceHandle(still);
        Sleep(500);
    }
    CloseServiceHandle(manager);
    return deleted ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // Before anything loads a library by name: only the program folder (administrators' alone, checked at start)
    // and the system folder, never the current folder, the PATH or a folder an account set.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
    // No OpenSSL configuration file is read: its default place is a folder a standard account may create.
    service::initCryptoWithoutConfig();
    InitializeCriticalSection(&g_logLock);
    g_programDir = folderOf(ownPath());
    const std::wstring option = argc > 1 ? argv[1] : L"";
    if (option == L"--install")
        return installService();
    if (option == L"--uninstall")
        return uninstallService();
    if (!option.empty()) {
        std::fprintf(stderr, "usage: valmora-service [--install | --uninstall]\n");
        return 2;
    }
    CreateDirectoryW(serviceDir().c_str(), nullptr);
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(kServiceName), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr, "valmora-service runs as a Windows service (error %lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
