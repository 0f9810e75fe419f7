/*
 * Exercises the privileged service's pipe server, its request and reply lines, its check of
 * installers and its client's check of the pipe owner, on a pipe name and registry branch unique
 * to each run. ServerFixture starts a w32::PipeServer that writes policy values below a per-run
 * key under HKEY_CURRENT_USER and reports repairs and installs to recording hooks. InstallFixture
 * builds a temporary folder with a settings file and an installer, and records launches instead of
 * starting anything. Pipe install tests must set g_pipeInstall before sending an Install request.
 * A child run of this executable, chosen before main, locks and ends.
 */
#include "win/ed25519_gcrypt.h"
#include "win/harness.h"
#include "win/lockfixture.h"
#include "win/tempdir.h"

#include "common/hook/win32/policies_w32.h"
#include "common/service/ServiceProtocol.h"
#include "common/service/win32/serviceclient_w32.h"
#include "service/win32/installer_w32.h"
#include "service/win32/pipeserver_w32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winioctl.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The privileged service as far as wine can run it: its pipe server with the client's end, the policy values it
// writes into a stand-in of an account's hive, the lock it undoes when a locked client's connection ends, the
// callers it refuses, and its own check of an installer before it would run one.

namespace {

// A release key as the encrypted settings store keeps it (AES-128-ECB under the store key "valmorasetting16",
// Base64), two "installers", and release descriptions it signed (Base64 of the signed text, then the signature):
// version 1.2.1 (and others around the installed 1.2.0) of kInstaller, and 1.3.0 of kLaterInstaller.
const char kStoredKey[] = "pASV5E4947NXRVNbsuNil/wXkeZngs09tc8PdBbXkjhHnOxtFbVqe3vWORUZya53";
// The two installers differ in their bytes, so a signed digest can match one of them and not the
// other.
const char kInstaller[] = "MZ stand-in installer of the service test\n";
const char kLaterInstaller[] = "MZ another stand-in installer, of a later release\n";
// Each release version is compared with this one, and only a newer version is accepted.
const char kInstalledVersion[] = "1.2.0";
// Both fields are handed to runSignedInstaller exactly as written, as Base64 text.
struct SignedRelease
{
    const char *description;
    const char *signature;
};
// By the test rows, k121, k1201 and k2 are newer than kInstalledVersion, while k119 and k120 are
// not; k130 names kLaterInstaller's bytes instead of kInstaller's.
const SignedRelease k121{
    "dmFsbW9yYS1yZWxlYXNlLTEKMS4yLjEKCmh0dHBzOi8vdXBkYXRlLmV4YW1wbGUvdmFsbW9yYS0xLjIuMS5leGUKNTlkMzZkZmVj"
    "YjI3MjJkMTUzYzEyZjdkZTM2ZmQ0NjMxMTg5MzA3NWJiY2U0YzI0MTZhNzk5NzNkZTllZmY4NQ==",
    "f/bIeNoslMK9I29Xjd4CndbvrtGToJhes+dWXM0X40A3GObR7PDo3MFtupoGbjPJA0ls4Afx3ors+NyDb0evBQ=="};
const SignedRelease k119{
    "dmFsbW9yYS1yZWxlYXNlLTEKMS4xLjkKCmh0dHBzOi8vdXBkYXRlLmV4YW1wbGUvdmFsbW9yYS0xLjEuOS5leGUKNTlkMzZkZmVj"
    "YjI3MjJkMTUzYzEyZjdkZTM2ZmQ0NjMxMTg5MzA3NWJiY2U0YzI0MTZhNzk5NzNkZTllZmY4NQ==",
    "J5gZp8UtQfZQYm07D0RQQPvvcYrbQdfZvqdJHnYIE/E7TxmA2JC9rn9MVLMrByp8Qac+H6Uv0pfbxUG6N728Bg=="};
const SignedRelease k120{
    "dmFsbW9yYS1yZWxlYXNlLTEKMS4yLjAKCmh0dHBzOi8vdXBkYXRlLmV4YW1wbGUvdmFsbW9yYS0xLjIuMC5leGUKNTlkMzZkZmVj"
    "YjI3MjJkMTUzYzEyZjdkZTM2ZmQ0NjMxMTg5MzA3NWJiY2U0YzI0MTZhNzk5NzNkZTllZmY4NQ==",
    "NMJnST3bLK6FqB1+Onpnr+jIa5jOaJoaAs0VocUWQF2Ukrd27Wj0n4b6UI/ozxaiCNlNWdj+kHutUtYi6zWSBQ=="};
const SignedRelease k1201{
    "dmFsbW9yYS1yZWxlYXNlLTEKMS4yLjAuMQoKaHR0cHM6Ly91cGRhdGUuZXhhbXBsZS92YWxtb3JhLTEuMi4wLjEuZXhlCjU5ZDM2"
    "ZGZlY2IyNzIyZDE1M2MxMmY3ZGUzNmZkNDYzMTE4OTMwNzViYmNlNGMyNDE2YTc5OTczZGU5ZWZmODU=",
    "66t5rJjKxi5cMeGacYMTSB2YJl0GVTa0QtyShCiQGIt1xhs8z3F0mtQD0n1hze2qFU31JEjz0gautyLj1+EJCA=="};
const SignedRelease k2{
    "dmFsbW9yYS1yZWxlYXNlLTEKMgoKaHR0cHM6Ly91cGRhdGUuZXhhbXBsZS92YWxtb3JhLTIuZXhlCjU5ZDM2ZGZlY2IyNzIyZDE1"
    "M2MxMmY3ZGUzNmZkNDYzMTE4OTMwNzViYmNlNGMyNDE2YTc5OTczZGU5ZWZmODU=",
    "HvnPSub7KDU50Ar4JoKlyj4R8zUr4OaF3UIG1OsD4uuUcAm1OewbGgR5pNbI0zzXBOgOEVK7WtCnXaMKsvp+AQ=="};
const SignedRelease k130{
    "dmFsbW9yYS1yZWxlYXNlLTEKMS4zLjAKCmh0dHBzOi8vdXBkYXRlLmV4YW1wbGUvdmFsbW9yYS0xLjMuMC5leGUKYzBjMTA1ZGZl"
    "ZTdlMjQ3NjQ3MWNkODE0YWVkMzQ3OTk1NDNlNjA0YzM2M2VmM2EzNTA3YWYyYzM3ODc3MzQ0Yw==",
    "IYBJYACAEdZ3+E0AAkL9ov3d52Vc/i6Z8Bb4Upoh9H0RraHrWr0ZEN1WgiutAPRr9UloZ8VRR5xA8tUT7LqqDw=="};
// Signed, but of no shape the service reads (the lowversion line is missing).
const SignedRelease kShapeless{
    "dmFsbW9yYS1yZWxlYXNlLTEKMS4yLjEKaHR0cHM6Ly91cGRhdGUuZXhhbXBsZS94LmV4ZQ==",
    "8hp18JQV33lQwfNnr3ybBp0BTUVJecwOKXaqyMsMXLNAUbgOOP9WMxuRzycXHD5HpQq6yPgDIO59J7scSU2CAQ=="};
// Another release key, and a value that decrypts to no 32-byte key.
const char kOtherStoredKey[] = "z4eIqdVinUKno09JP4TEtEpYQVxTl9WNYxLUlULP7rVr/VnMsGw/czBB+r5nnLNQ";
const char kShortStoredKey[] = "YqWHBaNPdcb0/UMfsSui8A==";
const char kStoreKey[] = "valmorasetting16";

// A path relative to the per-run hive prefix, so the values land under HKCU\<base>\<sid>\... and
// not under the account's real policy key.
const wchar_t kSystemKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// The process id and the tick count keep concurrent harness runs from sharing a pipe name or a
// registry branch.
std::wstring unique(const wchar_t *stem)
{
    return stem + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

// Cuts at the last backslash or slash. ServerFixture admits callers from this folder by default;
// the refusal test shows that another programDir turns this process away.
std::wstring ownFolder()
{
    const std::wstring path = harness::executablePath();
    return path.substr(0, path.find_last_of(L"\\/"));
}

// The 256-byte buffer holds TOKEN_USER with the SID after it; if either call fails the result is
// empty, and hive then ends in a bare backslash.
std::wstring ownSid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[256];
    DWORD size = sizeof buffer;
    wchar_t *text = nullptr;
    std::wstring sid;
    if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

// The first call measures with the terminator included, and the string is sized one byte shorter.
// The second call writes the terminator into the string's own end slot. For L"考", n is 4 and out
// has 3 bytes.
std::string utf8(const std::wstring &text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The value as the stand-in hive holds it; -1 when it does not exist.
long policyValue(const std::wstring &hive, const wchar_t *name)
{
    DWORD data = 0;
    DWORD size = sizeof data;
    const std::wstring key = hive + L"\\" + kSystemKey;
    // Only a REG_DWORD is accepted, so a value of another type reads as -1, the same as an absent
    // one.
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
        return -1;
    return static_cast<long>(data);
}

// Accepts any pipe owner, so pipes made by this process, as ServerFixture makes them, can be
// spoken to.
bool anyOwner(PSID)
{
    return true;
}

// Atomic because the server's thread bumps it while the test thread polls it. g_repairedSid is
// written before the increment, so it can be read once the count is seen to reach 1.
std::atomic<int> g_repairs{0};
std::wstring g_repairedSid;
void recordRepair(const w32::Caller &caller, const std::wstring &)
{
    g_repairedSid = caller.sid;
    ++g_repairs;
}

// What the service would start, with the handle it hashed the copy through (held until the test closes it).
struct Launched
{
    std::wstring path;
    HANDLE staged = nullptr;
};
// The function-local static is initialised once even when racing install threads reach it first;
// the critical section is never deleted.
CRITICAL_SECTION *launchLock()
{
    static CRITICAL_SECTION lock;
    static const bool made = (InitializeCriticalSection(&lock), true);
    (void)made;
    return &lock;
}
std::vector<Launched> g_launches;
std::wstring g_launched;
DWORD g_launchWaitsFor = 0;
// Keeps the staged handle open, so the hashed copy stays locked until closeLaunches. It reports
// success without starting anything and leaves the out parameter untouched. `client` is the
// process the installer would wait for.
bool recordLaunch(const std::wstring &path, HANDLE staged, DWORD client, DWORD *)
{
    EnterCriticalSection(launchLock());
    g_launched = path;
    g_launchWaitsFor = client;
    g_launches.push_back({path, staged});
    LeaveCriticalSection(launchLock());
    return true;
}
// Takes no lock, so it is called only while no install is in flight: in fixture construction and
// destruction, and between race rounds.
void closeLaunches()
{
    for (const Launched &launch : g_launches)
        CloseHandle(launch.staged);
    g_launches.clear();
    g_launched.clear();
}

// A missing file reads as an empty string.
std::string fileBytes(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files in `dir`, without "." and "..".
std::vector<std::wstring> filesIn(const std::wstring &dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    // A staging folder that was never created gives INVALID_HANDLE_VALUE and an empty list, which
    // the tests count as no copy left behind.
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A temporary folder with the settings file and the installer, removed with the object.
struct InstallFixture
{
    // Declared before dir, because members are initialised in declaration order and dir reads
    // temp.path.
    harness::TempDir temp{L"valmora-service-test-"};
    const std::wstring dir = temp.path;
    w32::InstallSetup setup;

    // A null storedKey writes the [Update] section without PublicKey, which is the "no release
    // key" case. Clearing the launches here means g_launches holds only this fixture's launches.
    explicit InstallFixture(const char *storedKey)
    {
        std::ofstream settings((dir + L"\\Setting.ini").c_str(), std::ios::binary);
        settings << "[Update]\r\n";
        if (storedKey)
            settings << "PublicKey=" << storedKey << "\r\n";
        settings.close();
        write(L"download.exe", kInstaller);
        setup.settingsFile = dir + L"\\Setting.ini";
        setup.storeKey = kStoreKey;
        setup.stagingDir = dir + L"\\staging";
        setup.installedVersion = kInstalledVersion;
        setup.verify = verifyEd25519WithGcrypt;
        setup.launch = recordLaunch;
        closeLaunches();
    }
    // The staged handles are closed in the destructor body, which runs before the members, temp
    // included, are destroyed, so the locked copies no longer hold the folder open when it is
    // removed.
    ~InstallFixture() { closeLaunches(); }
    void write(const wchar_t *name, const std::string &bytes) const
    {
        std::ofstream file((dir + L"\\" + name).c_str(), std::ios::binary);
        file << bytes;
    }
    // Shares reading only, so while the handle is held, nobody can open the file for writing.
    HANDLE openInstaller(const wchar_t *name = L"download.exe") const
    {
        return CreateFileW((dir + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The service is handed an open handle, not a path. If opening fails, INVALID_HANDLE_VALUE is
    // passed on and the reply reports it.
    service::Reply install(const SignedRelease &release, const wchar_t *name = L"download.exe") const
    {
        HANDLE file = openInstaller(name);
        const service::Reply reply = w32::runSignedInstaller(setup, file, release.signature, release.description);
        CloseHandle(file);
        return reply;
    }
};

// Read by installThroughFixture without a null check, so each pipe install test sets it before its
// request and clears it afterwards.
InstallFixture *g_pipeInstall = nullptr;
// Copies the setup so that the caller's pid, which becomes the process the launch waits for, does
// not change the shared fixture.
service::Reply installThroughFixture(const w32::Caller &caller, HANDLE file, const service::Request &request)
{
    w32::InstallSetup setup = g_pipeInstall->setup;
    setup.client = caller.pid;
    return w32::runSignedInstaller(setup, file, request.signature, request.description);
}

// A server on a pipe and a stand-in hive of this run's own, both gone with the object.
struct ServerFixture
{
    std::wstring pipe = L"\\\\.\\pipe\\" + unique(L"valmora-service-test-");
    std::wstring base = L"Software\\" + unique(L"ValmoraServiceTest-");
    // Lays the hive out as HKEY_USERS does, with the SID as the top key; policyValue reads below
    // it.
    std::wstring hive = base + L"\\" + ownSid();
    w32::PipeServer server;
    bool started = false;

    // `owner`: an SDDL owner ("O:SY") put before the pipe's access, as the service's account would give it.
    explicit ServerFixture(const std::wstring &programDir = ownFolder(), const std::wstring &owner = std::wstring(),
                           HANDLE (*openInstaller)(const std::wstring &) = nullptr)
    {
        w32::ServerSetup setup;
        setup.pipeName = pipe;
        setup.programDir = programDir;
        // The owner part is put in front of the server's default SDDL; an empty owner leaves the
        // default as it is.
        setup.pipeSddl = owner + setup.pipeSddl;
        setup.hiveRoot = HKEY_CURRENT_USER;
        setup.hivePrefix = base;
        setup.repair = recordRepair;
        setup.install = installThroughFixture;
        setup.openInstaller = openInstaller;
        // Reset before start, so every repair counted belongs to this fixture's server.
        g_repairs = 0;
        // False when the server could not start. The owner test relies on this for owners the
        // process may not assign.
        started = server.start(setup);
    }
    ~ServerFixture()
    {
        // The server stops before its registry branch is deleted, so no request still being
        // handled writes into the deleted branch.
        server.stop();
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    }
};

// Every other field stays empty, which is all that Lock and Unlock need.
service::Request request(service::Command command)
{
    service::Request r;
    r.command = command;
    return r;
}

// A run of this program that locks through the installed service and ends without unlocking: a client that died
// locked. Recognised before main() runs, as the crash children are.
const wchar_t kLockChildSwitch[] = L"--service-lock-child";

// Only an exact second argument selects the child. The child locks through the installed service's
// pipe and exits without unlocking: with 0 when both the connection and the lock succeeded, and
// with 3 otherwise.
bool runLockChildIfAsked()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2 || std::wcscmp(argv[1], kLockChildSwitch) != 0)
        return false;
    w32::ServiceConnection client;
    const bool locked =
        client.connect(w32::kServicePipe, 10000, anyOwner) && client.call(request(service::Command::Lock), 10000).ok;
    ExitProcess(locked ? 0 : 3);
}

// Initialised at namespace scope, so it runs before main and the child exits before the harness
// starts any test.
const bool g_isLockChild = runLockChildIfAsked();

// Runs `command` and returns its exit code, or -1.
long run(const std::wstring &command)
{
    // Copied because CreateProcessW may modify the command-line buffer it is given.
    std::wstring line = command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    DWORD code = 1;
    // A child still running after 60 seconds is terminated with code 1; -1 means it never started.
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

// The value in the account's real hive, below HKEY_USERS, as the service writes it; -1 when it does not exist.
long hiveValue(const wchar_t *name)
{
    DWORD data = 0;
    DWORD size = sizeof data;
    // The real hive, HKEY_USERS\<sid>, which the registered service writes to, unlike the per-run
    // branch the fixtures use.
    const std::wstring key = ownSid() + L"\\" + kSystemKey;
    if (RegGetValueW(HKEY_USERS, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
        return -1;
    return static_cast<long>(data);
}

} // namespace

TEST_CASE("service: registered with the service manager, it serves the client beside it and outlives its death")
{
    // The build makes the service beside the harness.
    const std::wstring exe = ownFolder() + L"\\valmora-service.exe";
    // The service executable must sit beside the harness, since the test registers it from that
    // path.
    CHECK(GetFileAttributesW(exe.c_str()) != INVALID_FILE_ATTRIBUTES);
    // Registering services needs SC_MANAGER_CREATE_SERVICE; without it the test is skipped instead
    // of failing.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager)
        SKIP("no right to register services here (error " + std::to_string(GetLastError()) + ")");
    SC_HANDLE existing = OpenServiceW(manager, L"ValmoraService", SERVICE_QUERY_STATUS);
    CloseServiceHandle(manager);
    if (existing) {
        // A machine with the real service (the harness run on an exam PC) keeps it.
        CloseServiceHandle(existing);
        SKIP("ValmoraService is installed here already, and is left as it is");
    }

    // --install must register the service and leave it serving; the next step waits up to 5
    // seconds for its pipe.
    CHECK_EQ(run(L"\"" + exe + L"\" --install"), 0L);
    w32::ServiceConnection client;
    // Wine runs services as the user, so the pipe is the user's, not SYSTEM's: the owner check cannot pass here.
    CHECK(lockfixture::waitFor([&] { return client.connect(w32::kServicePipe, 1000, anyOwner); }, 5000));
    CHECK(client.call(request(service::Command::Lock), 10000).ok);
    CHECK_EQ(hiveValue(L"DisableTaskMgr"), 1L);
    CHECK(client.call(request(service::Command::Unlock), 10000).ok);
    CHECK_EQ(hiveValue(L"DisableTaskMgr"), 0L);
    client.close();

    // The child exits 0 only if its lock succeeded, so the values were 1 before it ended.
    CHECK_EQ(run(L"\"" + harness::executablePath() + L"\" " + kLockChildSwitch), 0L);
    // The child ended locked: the service clears its values.
    CHECK(lockfixture::waitFor(
        [] { return hiveValue(L"DisableTaskMgr") == 0 && hiveValue(L"DisableSwitchUserOption") == 0; }, 5000));

    CHECK_EQ(run(L"\"" + exe + L"\" --uninstall"), 0L);
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    CHECK(OpenServiceW(manager, L"ValmoraService", SERVICE_QUERY_STATUS) == nullptr);
    // Read right after the failing OpenServiceW, before any other call can overwrite the last
    // error.
    CHECK_EQ(GetLastError(), DWORD{ERROR_SERVICE_DOES_NOT_EXIST});
    CloseServiceHandle(manager);
    w32::ServiceConnection gone;
    // After uninstall, no server answers on the service's pipe name.
    CHECK(!gone.connect(w32::kServicePipe, 1000, anyOwner));
}

TEST_CASE("service protocol: requests and replies read back as written, anything else is refused")
{
    struct Row
    {
        const char *line;
        service::Command command;
        const char *signature;
        const char *description;
        const char *path;
    };
    // An install line is "install <signature> <description> <path>". The path keeps its spaces and
    // non-ASCII text, a missing or empty field makes the line invalid, the command is
    // case-sensitive and a tab does not separate fields.
    const Row rows[] = {
        {"lock", service::Command::Lock, "", "", ""},
        {"unlock", service::Command::Unlock, "", "", ""},
        {"install c2ln ZGVzYw== C:\\Users\\考生 1\\Downloads\\setup.exe", service::Command::Install, "c2ln",
         "ZGVzYw==", "C:\\Users\\考生 1\\Downloads\\setup.exe"},
        {"lock now", service::Command::Invalid, "", "", ""},
        {"install c2ln ZGVzYw==", service::Command::Invalid, "", "", ""},
        {"install c2ln C:\\a.exe", service::Command::Invalid, "", "", ""},
        {"install  ZGVzYw== C:\\a.exe", service::Command::Invalid, "", "", ""},
        {"LOCK", service::Command::Invalid, "", "", ""},
        {"unlock\tx", service::Command::Invalid, "", "", ""},
        {"", service::Command::Invalid, "", "", ""},
    };
    for (const Row &row : rows) {
        const service::Request r = service::parseRequest(row.line);
        CHECK(r.command == row.command);
        CHECK(r.signature == row.signature);
        CHECK(r.description == row.description);
        CHECK(r.path == row.path);
        // Each valid line formats back to itself with one newline added.
        if (r.command != service::Command::Invalid)
            CHECK(service::formatRequest(r) == std::string(row.line) + "\n");
    }
    // A line over service::kMaxLine is invalid even when its fields are well formed.
    CHECK(service::parseRequest("install s d " + std::string(service::kMaxLine, 'a')).command ==
          service::Command::Invalid);

    service::Reply error;
    error.code = 5;
    error.text = "policies not applied: DisableTaskMgr 5\nsecond line";
    const std::string line = service::formatReply(error);
    // A reply is "error <code> <text>". The newline in the text becomes a space, so the reply
    // stays one line.
    CHECK(line == "error 5 policies not applied: DisableTaskMgr 5 second line\n");
    std::string buffer = line + "ok done\n" + "partial";
    std::string first;
    std::string second;
    std::string third;
    // takeLine removes only complete lines from the front; the unterminated "partial" stays for
    // the next read.
    CHECK(service::takeLine(buffer, &first));
    CHECK(service::takeLine(buffer, &second));
    CHECK(!service::takeLine(buffer, &third));
    CHECK(buffer == "partial");
    const service::Reply back = service::parseReply(first);
    CHECK(!back.ok);
    CHECK_EQ(back.code, 5L);
    CHECK(service::parseReply(second).ok);
    CHECK(service::parseReply(second).text == "done");
    // A line that is neither an "ok" nor an "error" reply counts as not ok.
    CHECK(!service::parseReply("fine thanks").ok);
}

TEST_CASE("service: a client's lock writes the account's policy values, unlock clears them")
{
    ServerFixture fixture;
    CHECK(fixture.started);
    // Interactive users may talk on the pipe, never serve an instance of it or change its access.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Opened as a client would open it, with read and write-data access.
    HANDLE probe =
        CreateFileW(fixture.pipe.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(probe != INVALID_HANDLE_VALUE);
    CHECK(GetSecurityInfo(probe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) == ERROR_SUCCESS);
    int interactive = 0;
    // A null DACL has no entries, so the loop body never runs and the count of interactive entries
    // stays 0.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        CHECK(GetAce(dacl, i, reinterpret_cast<void **>(&ace)));
        const PSID sid = &ace->SidStart;
        CHECK(!IsWellKnownSid(sid, WinWorldSid));
        if (IsWellKnownSid(sid, WinInteractiveSid)) {
            ++interactive;
            // FILE_CREATE_PIPE_INSTANCE would let an interactive user serve an instance of the
            // pipe, and WRITE_DAC or WRITE_OWNER would let them change its access; none may be
            // granted.
            CHECK_EQ(ace->Mask & (FILE_CREATE_PIPE_INSTANCE | WRITE_DAC | WRITE_OWNER), DWORD{0});
        }
    }
    CHECK_EQ(interactive, 1);
    LocalFree(descriptor);
    CloseHandle(probe);

    w32::ServiceConnection client;
    CHECK(client.connect(fixture.pipe, 5000, anyOwner));

    const service::Reply locked = client.call(request(service::Command::Lock), 5000);
    CHECK(locked.ok);
    CHECK(locked.text == "policies applied");
    // Stops one short. By the order of the policy test's failure text, the last policy, NoLogOff,
    // lives below the Explorer key, and policyValue reads only the System key.
    for (int i = 0; i < w32::kPolicyCount - 1; ++i)
        CHECK_EQ(policyValue(fixture.hive, w32::policyName(i)), 1L);

    const service::Reply unlocked = client.call(request(service::Command::Unlock), 5000);
    CHECK(unlocked.ok);
    for (int i = 0; i < w32::kPolicyCount - 1; ++i)
        CHECK_EQ(policyValue(fixture.hive, w32::policyName(i)), 0L);
    client.close();
    // An ended connection after a clean unlock is no death: nothing to repair.
    Sleep(300);
    CHECK_EQ(g_repairs.load(), 0);
}

TEST_CASE("service: a locked client whose connection ends has its lock undone and its desktop repaired")
{
    ServerFixture fixture;
    CHECK(fixture.started);
    {
        w32::ServiceConnection client;
        CHECK(client.connect(fixture.pipe, 5000, anyOwner));
        CHECK(client.call(request(service::Command::Lock), 5000).ok);
        CHECK_EQ(policyValue(fixture.hive, L"DisableTaskMgr"), 1L);
    } // the process's end closes its handle just so
    // The repair runs on the server's thread, so the test polls for it for up to 5 seconds.
    CHECK(lockfixture::waitFor([&] { return g_repairs.load() == 1; }, 5000));
    CHECK(g_repairedSid == ownSid());
    // recordRepair writes no values, so it is the server itself that put them back to 0.
    for (int i = 0; i < w32::kPolicyCount - 1; ++i)
        CHECK_EQ(policyValue(fixture.hive, w32::policyName(i)), 0L);
}

TEST_CASE("service: callers from another folder, unknown requests and untrusted pipes are refused")
{
    {
        // This executable is not in that folder, so the server refuses the lock and never creates
        // the policy key; the value reads as -1.
        ServerFixture fixture(L"C:\\Program Files (x86)\\Valmora");
        CHECK(fixture.started);
        w32::ServiceConnection client;
        CHECK(client.connect(fixture.pipe, 5000, anyOwner));
        const service::Reply reply = client.call(request(service::Command::Lock), 5000);
        CHECK(!reply.ok);
        CHECK_EQ(reply.code, long{ERROR_ACCESS_DENIED});
        CHECK(reply.text == "not admitted: only the installed client is served");
        CHECK_EQ(policyValue(fixture.hive, L"DisableTaskMgr"), -1L);
    }
    {
        ServerFixture fixture;
        w32::ServiceConnection client;
        CHECK(client.connect(fixture.pipe, 5000, anyOwner));
        const service::Reply reply = client.call(service::Request{}, 5000);
        CHECK(!reply.ok);
        CHECK_EQ(reply.code, long{ERROR_INVALID_PARAMETER}); // nothing is sent for an invalid request
        // A refused request does not close the connection; the same client can still make calls.
        CHECK(client.connected());

        // A pipe whose owner the check does not trust is not spoken to.
        w32::ServiceConnection wary;
        // A failed owner check leaves the client unconnected, with ERROR_INVALID_OWNER as its
        // error.
        CHECK(!wary.connect(fixture.pipe, 5000, [](PSID) { return false; }));
        CHECK_EQ(wary.error(), DWORD{ERROR_INVALID_OWNER});
        CHECK(!wary.connected());
    }
    // No service at all: the client learns so at once, and falls back to its own writes.
    w32::ServiceConnection none;
    // Uses the client's default owner check; a pipe name that nobody serves fails with
    // ERROR_FILE_NOT_FOUND within the 1-second wait.
    CHECK(!none.connect(L"\\\\.\\pipe\\" + unique(L"valmora-no-service-"), 1000));
    CHECK_EQ(none.error(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_CASE("service: an installer runs only when its signed release description verifies, is newer and names it")
{
    const std::string digestMismatch = "the installer is not the one the signed release description names";
    const std::string badSignature = "the release description's signature does not verify under the release key";
    struct Row
    {
        const char *storedKey;
        SignedRelease release;
        const char *installer;
        std::string reply;
    };
    const Row rows[] = {
        {kStoredKey, k121, kInstaller, "installer of version 1.2.1 verified, it starts once the client has ended"},
        {kStoredKey, k1201, kInstaller, "installer of version 1.2.0.1 verified, it starts once the client has ended"},
        {kStoredKey, k2, kInstaller, "installer of version 2 verified, it starts once the client has ended"},
        // An older or the same signed release would bring back what the installed one fixed.
        {kStoredKey, k119, kInstaller, "version 1.1.9 is not newer than the installed 1.2.0"},
        {kStoredKey, k120, kInstaller, "version 1.2.0 is not newer than the installed 1.2.0"},
        // The signed digest binds the installer: another file under the same description does not run.
        {kStoredKey, k121, kLaterInstaller, digestMismatch},
        {kStoredKey, k130, kInstaller, digestMismatch},
        // A signature of another description, or by another key.
        {kStoredKey, {k121.description, k119.signature}, kInstaller, badSignature},
        {kOtherStoredKey, k121, kInstaller, badSignature},
        {kStoredKey, kShapeless, kInstaller, "the release description cannot be read"},
        {kStoredKey, {"not base64", k121.signature}, kInstaller, "the release description is not Base64"},
        {kStoredKey, {k121.description, "c2ln"}, kInstaller, "the signature is not 64 bytes of Base64"},
        {nullptr, k121, kInstaller, "no release key (Update/PublicKey) in the installed settings"},
        {kShortStoredKey, k121, kInstaller, "the release key (Update/PublicKey) is not a Base64 Ed25519 public key"},
        {"not*base64", k121, kInstaller,
         "the release key (Update/PublicKey) in the installed settings cannot be decrypted"},
    };
    for (const Row &row : rows) {
        InstallFixture fixture(row.storedKey);
        fixture.write(L"download.exe", row.installer);
        const service::Reply reply = fixture.install(row.release);
        CHECK(reply.text == row.reply);
        // Only accepted replies contain " verified, ", so the text decides which rows count as
        // accepted.
        const bool good = row.reply.find(" verified, ") != std::string::npos;
        CHECK(reply.ok == good);
        // An accepted install is launched exactly once; a refused one is not launched at all.
        CHECK_EQ(g_launches.size(), std::size_t{good ? 1u : 0u});
        // A refused request leaves no copy behind.
        CHECK_EQ(filesIn(fixture.setup.stagingDir).size(), std::size_t{good ? 1u : 0u});
        if (!good)
            continue;
        const std::wstring &copy = g_launches[0].path;
        // The copy that is launched lies in the staging folder under the "valmora-update-" prefix,
        // not at the path the caller gave.
        CHECK(copy.rfind(fixture.setup.stagingDir + L"\\valmora-update-", 0) == 0);
        CHECK(fileBytes(copy) == row.installer);
        // Until the installer has started from it, nobody writes, replaces or deletes the copy that was hashed.
        HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // The staged handle that recordLaunch holds allows no writer, so the open fails with a
        // sharing violation.
        CHECK(writer == INVALID_HANDLE_VALUE);
        CHECK_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
        CHECK(!DeleteFileW(copy.c_str()));
        // Replacing the copy by moving the caller's file over it fails as well, and the copy's
        // bytes stay as they were hashed.
        CHECK(!MoveFileExW((fixture.dir + L"\\download.exe").c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING));
        CHECK(fileBytes(copy) == row.installer);
    }
}

namespace {

// `reply` is written by the racing thread and read only after all three threads have ended.
struct Racer
{
    const InstallFixture *fixture;
    SignedRelease release;
    const wchar_t *name;
    HANDLE go;
    service::Reply reply;
};

// All three threads block on the manual-reset event, so their requests start as close together as
// the scheduler allows.
DWORD WINAPI race(void *arg)
{
    auto *racer = static_cast<Racer *>(arg);
    WaitForSingleObject(racer->go, INFINITE);
    racer->reply = racer->fixture->install(racer->release, racer->name);
    return 0;
}

} // namespace

TEST_CASE("service: racing install requests each stage a copy of their own, and none replaces another")
{
    InstallFixture fixture(kStoredKey);
    fixture.write(L"later.exe", kLaterInstaller);
    // The third hands in the later installer under the first's description: refused, whatever it overlaps with.
    fixture.write(L"swap.exe", kLaterInstaller);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Racer racers[] = {{&fixture, k121, L"download.exe", go, {}},
                      {&fixture, k130, L"later.exe", go, {}},
                      {&fixture, k121, L"swap.exe", go, {}}};
    // Five rounds give the three requests several chances to overlap in different orders.
    for (int round = 0; round < 5; ++round) {
        closeLaunches();
        HANDLE threads[3];
        for (int i = 0; i < 3; ++i)
            threads[i] = CreateThread(nullptr, 0, race, &racers[i], 0, nullptr);
        // A manual-reset event releases every waiting thread at once.
        SetEvent(go);
        WaitForMultipleObjects(3, threads, TRUE, INFINITE);
        // Reset only after all threads are done, so the next round's threads block again.
        ResetEvent(go);
        for (HANDLE thread : threads)
            CloseHandle(thread);
        CHECK(racers[0].reply.ok);
        CHECK(racers[1].reply.ok);
        CHECK(!racers[2].reply.ok);
        CHECK(racers[2].reply.text == "the installer is not the one the signed release description names");
        CHECK_EQ(g_launches.size(), std::size_t{2});
        // The two accepted requests get separate staging copies, so neither launch runs the
        // other's bytes.
        CHECK(g_launches[0].path != g_launches[1].path);
        for (const Launched &launch : g_launches) {
            const std::string bytes = fileBytes(launch.path);
            CHECK(bytes == kInstaller || bytes == kLaterInstaller);
            // Each copy holds the bytes its own description named.
            const bool first = bytes == kInstaller;
            // Each copy's bytes must match the version its own reply names: kInstaller with 1.2.1,
            // kLaterInstaller with 1.3.0.
            CHECK((first ? racers[0] : racers[1]).reply.text.find(first ? "1.2.1" : "1.3.0") != std::string::npos);
        }
    }
    CloseHandle(go);
}

TEST_CASE("service: an installer over the size cap is refused before it is copied")
{
    struct Row
    {
        ULONGLONG cap;
        LONGLONG size; // 0: the stand-in installer itself
        bool ok;
    };
    // sizeof counts the terminating NUL, which the fixture never writes. With own as the cap the
    // file fits, and with own - 1 it is one byte over.
    const ULONGLONG own = sizeof kInstaller - 1;
    const Row rows[] = {
        {own, 0, true},
        {own - 1, 0, false},
        // The service's own cap, against a sparse file one byte over it, which is never read.
        {w32::kMaxInstallerSize, static_cast<LONGLONG>(w32::kMaxInstallerSize) + 1, false},
        {w32::kMaxInstallerSize, 1024ll * 1024 * 1024, false},
    };
    for (const Row &row : rows) {
        InstallFixture fixture(kStoredKey);
        fixture.setup.maxSize = row.cap;
        if (row.size) {
            HANDLE big = CreateFileW((fixture.dir + L"\\download.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            CHECK(big != INVALID_HANDLE_VALUE);
            DWORD done = 0;
            // Once the file is marked sparse, setting its end reserves no data, so a 1 GiB file
            // takes almost no space. It is refused on its size alone.
            DeviceIoControl(big, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &done, nullptr);
            LARGE_INTEGER end{};
            end.QuadPart = row.size;
            CHECK(SetFilePointerEx(big, end, nullptr, FILE_BEGIN) && SetEndOfFile(big));
            CloseHandle(big);
        }
        const service::Reply reply = fixture.install(k121);
        CHECK(reply.ok == row.ok);
        if (!row.ok) {
            CHECK_EQ(reply.code, long{ERROR_FILE_TOO_LARGE});
            // The cap in the message is the setup's own maxSize, so each row reports the cap it
            // was given.
            CHECK(reply.text == "the installer is empty or larger than " + std::to_string(row.cap) + " bytes");
        }
        CHECK_EQ(filesIn(fixture.setup.stagingDir).size(), std::size_t{row.ok ? 1u : 0u});
    }
}

TEST_CASE("service: an installer runs with TEMP in the service's folder and none of the caller's variables")
{
    // What a candidate could set for the service's process, were it inherited.
    SetEnvironmentVariableW(L"VALMORA_PLANTED", L"C:\\Users\\candidate");
    wchar_t oldTemp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TEMP", oldTemp, MAX_PATH);
    SetEnvironmentVariableW(L"TEMP", L"C:\\Users\\candidate\\AppData\\Local\\Temp");
    const std::wstring temp = L"C:\\Program Files\\Valmora\\service\\update\\temp";
    const std::wstring block = w32::installerEnvironment(temp);
    SetEnvironmentVariableW(L"VALMORA_PLANTED", nullptr);
    SetEnvironmentVariableW(L"TEMP", oldTemp);

    // The block ends in two NULs: one closing the last entry and one closing the block.
    CHECK(block.size() >= 2 && block[block.size() - 1] == L'\0' && block[block.size() - 2] == L'\0');
    std::vector<std::wstring> entries;
    // Parsing stops at the empty entry, which is the first NUL of that final pair.
    for (std::size_t at = 0; at < block.size() && block[at];) {
        const std::size_t end = block.find(L'\0', at);
        entries.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    const auto value = [&](const std::wstring &name) {
        std::wstring found = L"(none)";
        for (const std::wstring &entry : entries) {
            // Compares "name=" ignoring case over its own length, so "TEMP" also matches
            // "Temp=..."; when several entries match, the last one wins.
            if (CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size() + 1), (name + L"=").c_str(),
                                     static_cast<int>(name.size() + 1), TRUE) == CSTR_EQUAL)
                found = entry.substr(name.size() + 1);
        }
        return found;
    };
    CHECK(value(L"TEMP") == temp);
    CHECK(value(L"TMP") == temp);
    CHECK(value(L"VALMORA_PLANTED") == L"(none)");
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    CHECK(value(L"SystemRoot") == windows);
    CHECK(value(L"PATH").rfind(std::wstring(windows) + L"\\system32;", 0) == 0);
    // The entries must be in strictly increasing order, ignoring case, which also rules out a name
    // given twice.
    for (std::size_t i = 1; i < entries.size(); ++i)
        CHECK(CompareStringOrdinal(entries[i - 1].c_str(), -1, entries[i].c_str(), -1, TRUE) == CSTR_LESS_THAN);
}

TEST_CASE("service: the installer request through the pipe, opened with the caller's rights")
{
    InstallFixture install(kStoredKey);
    g_pipeInstall = &install;
    ServerFixture fixture;
    w32::ServiceConnection client;
    CHECK(client.connect(fixture.pipe, 5000, anyOwner));
    service::Request r = request(service::Command::Install);
    r.signature = k121.signature;
    r.description = k121.description;
    // The request line carries the path as UTF-8, and the temporary folder's name may hold
    // non-ASCII text.
    const std::string dir = utf8(install.dir);
    r.path = dir + "\\download.exe";
    const service::Reply reply = client.call(r, 10000);
    CHECK(reply.ok);
    CHECK(g_launched.rfind(install.setup.stagingDir + L"\\valmora-update-", 0) == 0);
    // It starts after the client that asked has ended, so that it can replace the client's program.
    CHECK_EQ(g_launchWaitsFor, GetCurrentProcessId());

    // A path that does not exist is refused with ERROR_FILE_NOT_FOUND, and no install runs.
    r.path = dir + "\\missing.exe";
    const service::Reply missing = client.call(r, 10000);
    CHECK(!missing.ok);
    CHECK_EQ(missing.code, long{ERROR_FILE_NOT_FOUND});
    // Cleared before `install` is destroyed, so no later request reaches a fixture that is gone.
    g_pipeInstall = nullptr;
}

TEST_CASE("service: the client trusts a pipe owner only the system gives: SYSTEM or the administrators")
{
    const auto wellKnown = [](WELL_KNOWN_SID_TYPE type) {
        std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
        DWORD size = static_cast<DWORD>(sid.size());
        CHECK(CreateWellKnownSid(type, nullptr, sid.data(), &size));
        return sid;
    };
    // Copies the SID into a vector, so the LocalFree that ConvertStringSidToSidW requires can come
    // at once.
    const auto fromText = [](const std::wstring &text) {
        PSID sid = nullptr;
        CHECK(ConvertStringSidToSidW(text.c_str(), &sid));
        std::vector<BYTE> copy(static_cast<const BYTE *>(sid), static_cast<const BYTE *>(sid) + GetLengthSid(sid));
        LocalFree(sid);
        return copy;
    };
    struct Row
    {
        const char *name;
        std::vector<BYTE> sid; // empty: no owner at all
        bool trusted;
    };
    const Row rows[] = {
        {"SYSTEM", wellKnown(WinLocalSystemSid), true},
        {"the administrators", wellKnown(WinBuiltinAdministratorsSid), true},
        {"the current user", fromText(ownSid()), false},
        {"everyone", wellKnown(WinWorldSid), false},
        {"the users", wellKnown(WinBuiltinUsersSid), false},
        {"the interactive users", wellKnown(WinInteractiveSid), false},
        {"a domain's administrator account", fromText(L"S-1-5-21-1004336348-1177238915-682003330-500"), false},
        {"no owner", {}, false},
    };
    for (const Row &row : rows) {
        std::vector<BYTE> sid = row.sid;
        // An empty row passes nullptr, the case of a pipe without an owner, which must not be
        // trusted.
        if (w32::systemOwned(sid.empty() ? nullptr : sid.data()) != row.trusted)
            throw harness::Failure{row.name, row.trusted ? "not trusted" : "trusted"};
    }
}

TEST_CASE("service: the client's default check refuses a pipe that an account made, and speaks to the system's")
{
    struct Row
    {
        const char *name;
        std::wstring owner; // SDDL owner of the pipe
        bool connects;
    };
    const Row rows[] = {
        {"made by the user's own process", L"O:" + ownSid(), false},
        {"owned by everyone", L"O:WD", false},
        {"owned by SYSTEM, as the service's", L"O:SY", true},
        {"owned by the administrators", L"O:BA", true},
    };
    std::string notMade;
    for (const Row &row : rows) {
        // Each row's server makes its pipe with that owner put before the default access.
        ServerFixture fixture(ownFolder(), row.owner);
        if (!fixture.started) {
            // Windows lets an ordinary process give its objects no owner but itself.
            notMade += std::string(notMade.empty() ? "" : ", ") + row.name + " (error " +
                       std::to_string(fixture.server.error()) + ")";
            continue;
        }
        w32::ServiceConnection client;
        const bool connected = client.connect(fixture.pipe, 5000);
        if (connected != row.connects || client.connected() != row.connects)
            throw harness::Failure{row.name,
                                   connected ? "spoken to" : "refused, error " + std::to_string(client.error())};
        // A refusal must come from the owner check and from nothing else, such as a timeout.
        if (!connected && client.error() != ERROR_INVALID_OWNER)
            throw harness::Failure{row.name, "refused with error " + std::to_string(client.error())};
        if (connected)
            CHECK(client.call(request(service::Command::Unlock), 5000).ok);
    }
    if (!notMade.empty())
        SKIP("this process may not make a pipe " + notMade);
}

TEST_CASE("service: a second server cannot take the name the first holds")
{
    // No impostor runs beside the service: the first instance claims the name.
    ServerFixture fixture;
    CHECK(fixture.started);
    w32::PipeServer second;
    w32::ServerSetup setup;
    setup.pipeName = fixture.pipe;
    setup.programDir = ownFolder();
    // Only the name and folder are set; start should fail on the name alone, since the first
    // server already holds it.
    const bool started = second.start(setup);
    second.stop();
    if (started)
        SKIP("wine lets a second server make the first instance of a pipe name that is taken "
             "(FILE_FLAG_FIRST_PIPE_INSTANCE not enforced)");
    // Without a skip, the refusal must be ERROR_ACCESS_DENIED, as given for a pipe name that
    // another server already holds.
    CHECK_EQ(second.error(), DWORD{ERROR_ACCESS_DENIED});
}

namespace {

// As whom the service opened the installer: the account of the thread's token, empty when it acted as itself.
std::wstring g_openedAs;
std::wstring g_openedPath;
// Stays -1 unless the open runs on a thread holding a token that can be queried.
int g_openedLevel = -1;

// OpenAsSelf is TRUE, so the token is queried with the process's own rights. A thread that is not
// impersonating has no token, and g_openedAs then stays empty. The open always fails with
// ERROR_ACCESS_DENIED, so the test sees whether that error is passed on.
HANDLE refuseRecordingAccount(const std::wstring &path)
{
    g_openedPath = path;
    g_openedAs.clear();
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        BYTE buffer[256];
        DWORD size = sizeof buffer;
        wchar_t *text = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text)) {
            g_openedAs = text;
            LocalFree(text);
        }
        SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
        size = sizeof level;
        if (GetTokenInformation(token, TokenImpersonationLevel, &level, size, &size))
            g_openedLevel = level;
        CloseHandle(token);
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

service::Request installRequest(const std::wstring &path)
{
    service::Request r = request(service::Command::Install);
    r.signature = k121.signature;
    r.description = k121.description;
    r.path = utf8(path);
    return r;
}

} // namespace

TEST_CASE("service: the installer is opened acting as the caller, and the caller's refusal is passed on")
{
    InstallFixture install(kStoredKey);
    g_pipeInstall = &install;
    g_openedLevel = -1;
    // The third argument replaces the server's open of the installer with the recording refusal.
    ServerFixture fixture(ownFolder(), std::wstring(), refuseRecordingAccount);
    w32::ServiceConnection client;
    CHECK(client.connect(fixture.pipe, 5000, anyOwner));
    const std::wstring path = install.dir + L"\\download.exe";
    const service::Reply reply = client.call(installRequest(path), 10000);
    g_pipeInstall = nullptr;
    CHECK(g_openedPath == path);
    // The server opened the file while acting as this process's user, not as itself.
    CHECK(g_openedAs == ownSid());
    // The impersonation level is full impersonation, enough to open files as the caller.
    CHECK_EQ(g_openedLevel, int{SecurityImpersonation});
    CHECK(!reply.ok);
    CHECK_EQ(reply.code, long{ERROR_ACCESS_DENIED});
    CHECK(reply.text == "the installer cannot be opened");
    CHECK(g_launched.empty());
}

TEST_CASE("service: an installer the caller cannot read is refused")
{
    InstallFixture install(kStoredKey);
    std::wstring path = install.dir + L"\\download.exe";
    // Only SYSTEM may read it: neither this process nor the service acting as it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Grants full access to SYSTEM only; the "P" flag keeps the folder's entries from being
    // inherited.
    CHECK(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)", SDDL_REVISION_1, &descriptor,
                                                               nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD set = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr);
    LocalFree(descriptor);
    CHECK_EQ(set, DWORD{ERROR_SUCCESS});
    // Its owner may always change the access back, so the folder can go with the fixture.
    struct Reopen
    {
        std::wstring path;
        // Declared after `install`, so it is destroyed first. The file is opened to everyone again
        // before the temporary folder is removed.
        ~Reopen()
        {
            PSECURITY_DESCRIPTOR open = nullptr;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &open,
                                                                     nullptr)) {
                BOOL p = FALSE;
                BOOL d = FALSE;
                PACL acl = nullptr;
                GetSecurityDescriptorDacl(open, &p, &acl, &d);
                SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                      nullptr);
                LocalFree(open);
            }
        }
    } reopen{path};

    HANDLE mine = install.openInstaller();
    if (mine != INVALID_HANDLE_VALUE) {
        CloseHandle(mine);
        SKIP("wine does not enforce a file's DACL: this process still reads an installer only SYSTEM may read");
    }
    // The expected refusal is an access error, not a missing file.
    CHECK_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});

    g_pipeInstall = &install;
    ServerFixture fixture;
    w32::ServiceConnection client;
    CHECK(client.connect(fixture.pipe, 5000, anyOwner));
    const service::Reply reply = client.call(installRequest(path), 10000);
    g_pipeInstall = nullptr;
    CHECK(!reply.ok);
    CHECK_EQ(reply.code, long{ERROR_ACCESS_DENIED});
    CHECK(g_launched.empty());
    // A refused open leaves no staged copy and no launch.
    CHECK(filesIn(install.setup.stagingDir).empty());
}
