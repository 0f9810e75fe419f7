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

// A release key, an "installer" it signed, and the key as the encrypted settings store keeps it
// (AES-128-ECB under the store key "valmorasetting16", Base64).
const char kInstaller[] = "MZ stand-in installer of the service test\n";
const char kSignature[] = "uB+1pV3rjMSy+cBCsyxviRkaJxvcM7uWwPVYRWjwrI17JAyzRdUJ6I/0nrOTEgVtBDQ1qVuzY1AJU1yrxdpGBg==";
const char kStoredKey[] = "7DLWTFPbZOZDHomNfhwPowktLrKly1g9B5iDfo3YNwqhY390NbQ+YcB3KALc6pUk";
// Another release key, and a value that decrypts to no 32-byte key.
const char kOtherStoredKey[] = "z4eIqdVinUKno09JP4TEtEpYQVxTl9WNYxLUlULP7rVr/VnMsGw/czBB+r5nnLNQ";
const char kShortStoredKey[] = "YqWHBaNPdcb0/UMfsSui8A==";
const char kStoreKey[] = "valmorasetting16";

const wchar_t kSystemKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

std::wstring unique(const wchar_t *stem)
{
    return stem + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

std::wstring ownFolder()
{
    const std::wstring path = harness::executablePath();
    return path.substr(0, path.find_last_of(L"\\/"));
}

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
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
        return -1;
    return static_cast<long>(data);
}

bool anyOwner(PSID)
{
    return true;
}

std::atomic<int> g_repairs{0};
std::wstring g_repairedSid;
void recordRepair(const w32::Caller &caller, const std::wstring &)
{
    g_repairedSid = caller.sid;
    ++g_repairs;
}

std::wstring g_launched;
DWORD g_launchWaitsFor = 0;
bool recordLaunch(const std::wstring &path, DWORD client, DWORD *)
{
    g_launched = path;
    g_launchWaitsFor = client;
    return true;
}

// A temporary folder with the settings file and the installer, removed with the object.
struct InstallFixture
{
    harness::TempDir temp{L"valmora-service-test-"};
    const std::wstring dir = temp.path;
    w32::InstallSetup setup;

    explicit InstallFixture(const char *storedKey)
    {
        std::ofstream settings((dir + L"\\Setting.ini").c_str(), std::ios::binary);
        settings << "[Update]\r\n";
        if (storedKey)
            settings << "PublicKey=" << storedKey << "\r\n";
        settings.close();
        std::ofstream installer((dir + L"\\download.exe").c_str(), std::ios::binary);
        installer << kInstaller;
        installer.close();
        setup.settingsFile = dir + L"\\Setting.ini";
        setup.storeKey = kStoreKey;
        setup.stagingDir = dir + L"\\staging";
        setup.verify = verifyEd25519WithGcrypt;
        setup.launch = recordLaunch;
        g_launched.clear();
    }
    HANDLE openInstaller() const
    {
        return CreateFileW((dir + L"\\download.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
};

InstallFixture *g_pipeInstall = nullptr;
service::Reply installThroughFixture(const w32::Caller &caller, HANDLE file, const std::string &signature)
{
    w32::InstallSetup setup = g_pipeInstall->setup;
    setup.client = caller.pid;
    return w32::runSignedInstaller(setup, file, signature);
}

// A server on a pipe and a stand-in hive of this run's own, both gone with the object.
struct ServerFixture
{
    std::wstring pipe = L"\\\\.\\pipe\\" + unique(L"valmora-service-test-");
    std::wstring base = L"Software\\" + unique(L"ValmoraServiceTest-");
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
        setup.pipeSddl = owner + setup.pipeSddl;
        setup.hiveRoot = HKEY_CURRENT_USER;
        setup.hivePrefix = base;
        setup.repair = recordRepair;
        setup.install = installThroughFixture;
        setup.openInstaller = openInstaller;
        g_repairs = 0;
        started = server.start(setup);
    }
    ~ServerFixture()
    {
        server.stop();
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    }
};

service::Request request(service::Command command)
{
    service::Request r;
    r.command = command;
    return r;
}

// A run of this program that locks through the installed service and ends without unlocking: a client that died
// locked. Recognised before main() runs, as the crash children are.
const wchar_t kLockChildSwitch[] = L"--service-lock-child";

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

const bool g_isLockChild = runLockChildIfAsked();

// Runs `command` and returns its exit code, or -1.
long run(const std::wstring &command)
{
    std::wstring line = command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    DWORD code = 1;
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
    CHECK(GetFileAttributesW(exe.c_str()) != INVALID_FILE_ATTRIBUTES);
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

    CHECK_EQ(run(L"\"" + exe + L"\" --install"), 0L);
    w32::ServiceConnection client;
    // Wine runs services as the user, so the pipe is the user's, not SYSTEM's: the owner check cannot pass here.
    CHECK(lockfixture::waitFor([&] { return client.connect(w32::kServicePipe, 1000, anyOwner); }, 5000));
    CHECK(client.call(request(service::Command::Lock), 10000).ok);
    CHECK_EQ(hiveValue(L"DisableTaskMgr"), 1L);
    CHECK(client.call(request(service::Command::Unlock), 10000).ok);
    CHECK_EQ(hiveValue(L"DisableTaskMgr"), 0L);
    client.close();

    CHECK_EQ(run(L"\"" + harness::executablePath() + L"\" " + kLockChildSwitch), 0L);
    // The child ended locked: the service clears its values.
    CHECK(lockfixture::waitFor(
        [] { return hiveValue(L"DisableTaskMgr") == 0 && hiveValue(L"DisableSwitchUserOption") == 0; }, 5000));

    CHECK_EQ(run(L"\"" + exe + L"\" --uninstall"), 0L);
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    CHECK(OpenServiceW(manager, L"ValmoraService", SERVICE_QUERY_STATUS) == nullptr);
    CHECK_EQ(GetLastError(), DWORD{ERROR_SERVICE_DOES_NOT_EXIST});
    CloseServiceHandle(manager);
    w32::ServiceConnection gone;
    CHECK(!gone.connect(w32::kServicePipe, 1000, anyOwner));
}

TEST_CASE("service protocol: requests and replies read back as written, anything else is refused")
{
    struct Row
    {
        const char *line;
        service::Command command;
        const char *signature;
        const char *path;
    };
    const Row rows[] = {
        {"lock", service::Command::Lock, "", ""},
        {"unlock", service::Command::Unlock, "", ""},
        {"install c2ln C:\\Users\\考生 1\\Downloads\\setup.exe", service::Command::Install, "c2ln",
         "C:\\Users\\考生 1\\Downloads\\setup.exe"},
        {"lock now", service::Command::Invalid, "", ""},
        {"install c2ln", service::Command::Invalid, "", ""},
        {"install  C:\\a.exe", service::Command::Invalid, "", ""},
        {"LOCK", service::Command::Invalid, "", ""},
        {"unlock\tx", service::Command::Invalid, "", ""},
        {"", service::Command::Invalid, "", ""},
    };
    for (const Row &row : rows) {
        const service::Request r = service::parseRequest(row.line);
        CHECK(r.command == row.command);
        CHECK(r.signature == row.signature);
        CHECK(r.path == row.path);
        if (r.command != service::Command::Invalid)
            CHECK(service::formatRequest(r) == std::string(row.line) + "\n");
    }
    CHECK(service::parseRequest("install s " + std::string(service::kMaxLine, 'a')).command ==
          service::Command::Invalid);

    service::Reply error;
    error.code = 5;
    error.text = "policies not applied: DisableTaskMgr 5\nsecond line";
    const std::string line = service::formatReply(error);
    CHECK(line == "error 5 policies not applied: DisableTaskMgr 5 second line\n");
    std::string buffer = line + "ok done\n" + "partial";
    std::string first;
    std::string second;
    std::string third;
    CHECK(service::takeLine(buffer, &first));
    CHECK(service::takeLine(buffer, &second));
    CHECK(!service::takeLine(buffer, &third));
    CHECK(buffer == "partial");
    const service::Reply back = service::parseReply(first);
    CHECK(!back.ok);
    CHECK_EQ(back.code, 5L);
    CHECK(service::parseReply(second).ok);
    CHECK(service::parseReply(second).text == "done");
    CHECK(!service::parseReply("fine thanks").ok);
}

TEST_CASE("service: a client's lock writes the account's policy values, unlock clears them")
{
    ServerFixture fixture;
    CHECK(fixture.started);
    // Interactive users may talk on the pipe, never serve an instance of it or change its access.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    HANDLE probe =
        CreateFileW(fixture.pipe.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(probe != INVALID_HANDLE_VALUE);
    CHECK(GetSecurityInfo(probe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) == ERROR_SUCCESS);
    int interactive = 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        CHECK(GetAce(dacl, i, reinterpret_cast<void **>(&ace)));
        const PSID sid = &ace->SidStart;
        CHECK(!IsWellKnownSid(sid, WinWorldSid));
        if (IsWellKnownSid(sid, WinInteractiveSid)) {
            ++interactive;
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
    CHECK(lockfixture::waitFor([&] { return g_repairs.load() == 1; }, 5000));
    CHECK(g_repairedSid == ownSid());
    for (int i = 0; i < w32::kPolicyCount - 1; ++i)
        CHECK_EQ(policyValue(fixture.hive, w32::policyName(i)), 0L);
}

TEST_CASE("service: callers from another folder, unknown requests and untrusted pipes are refused")
{
    {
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
        CHECK(client.connected());

        // A pipe whose owner the check does not trust is not spoken to.
        w32::ServiceConnection wary;
        CHECK(!wary.connect(fixture.pipe, 5000, [](PSID) { return false; }));
        CHECK_EQ(wary.error(), DWORD{ERROR_INVALID_OWNER});
        CHECK(!wary.connected());
    }
    // No service at all: the client learns so at once, and falls back to its own writes.
    w32::ServiceConnection none;
    CHECK(!none.connect(L"\\\\.\\pipe\\" + unique(L"valmora-no-service-"), 1000));
    CHECK_EQ(none.error(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_CASE("service: an installer runs only when its signature verifies under the installed release key")
{
    struct Row
    {
        const char *storedKey;
        const char *signature;
        bool flipByte;
        const char *reply;
    };
    const Row rows[] = {
        {kStoredKey, kSignature, false, "installer verified, it starts once the client has ended"},
        {kStoredKey, kSignature, true, "the installer's signature does not verify under the release key"},
        {kOtherStoredKey, kSignature, false, "the installer's signature does not verify under the release key"},
        {nullptr, kSignature, false, "no release key (Update/PublicKey) in the installed settings"},
        {kShortStoredKey, kSignature, false, "the release key (Update/PublicKey) is not a Base64 Ed25519 public key"},
        {"not*base64", kSignature, false,
         "the release key (Update/PublicKey) in the installed settings cannot be decrypted"},
        {kStoredKey, "c2ln", false, "the signature is not 64 bytes of Base64"},
    };
    for (const Row &row : rows) {
        InstallFixture fixture(row.storedKey);
        if (row.flipByte) {
            std::ofstream tampered((fixture.dir + L"\\download.exe").c_str(), std::ios::binary | std::ios::app);
            tampered << "!";
        }
        HANDLE file = fixture.openInstaller();
        CHECK(file != INVALID_HANDLE_VALUE);
        const service::Reply reply = w32::runSignedInstaller(fixture.setup, file, row.signature);
        CloseHandle(file);
        CHECK(reply.text == row.reply);
        const bool good = std::string(row.reply) == "installer verified, it starts once the client has ended";
        CHECK(reply.ok == good);
        CHECK(g_launched.empty() == !good);
        const std::wstring copy = fixture.setup.stagingDir + L"\\valmora-update.exe";
        CHECK((GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES) == good);
        if (good) {
            CHECK(g_launched == copy);
            std::ifstream staged(copy.c_str(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(staged)), std::istreambuf_iterator<char>());
            CHECK(bytes == kInstaller);
        }
    }
}

TEST_CASE("service: the installer request through the pipe, opened with the caller's rights")
{
    InstallFixture install(kStoredKey);
    g_pipeInstall = &install;
    ServerFixture fixture;
    w32::ServiceConnection client;
    CHECK(client.connect(fixture.pipe, 5000, anyOwner));
    service::Request r = request(service::Command::Install);
    r.signature = kSignature;
    const std::string dir = utf8(install.dir);
    r.path = dir + "\\download.exe";
    const service::Reply reply = client.call(r, 10000);
    CHECK(reply.ok);
    CHECK(g_launched == install.setup.stagingDir + L"\\valmora-update.exe");
    // It starts after the client that asked has ended, so that it can replace the client's program.
    CHECK_EQ(g_launchWaitsFor, GetCurrentProcessId());

    r.path = dir + "\\missing.exe";
    const service::Reply missing = client.call(r, 10000);
    CHECK(!missing.ok);
    CHECK_EQ(missing.code, long{ERROR_FILE_NOT_FOUND});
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
    const bool started = second.start(setup);
    second.stop();
    if (started)
        SKIP("wine lets a second server make the first instance of a pipe name that is taken "
             "(FILE_FLAG_FIRST_PIPE_INSTANCE not enforced)");
    CHECK_EQ(second.error(), DWORD{ERROR_ACCESS_DENIED});
}

namespace {

// As whom the service opened the installer: the account of the thread's token, empty when it acted as itself.
std::wstring g_openedAs;
std::wstring g_openedPath;
int g_openedLevel = -1;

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
    r.signature = kSignature;
    r.path = utf8(path);
    return r;
}

} // namespace

TEST_CASE("service: the installer is opened acting as the caller, and the caller's refusal is passed on")
{
    InstallFixture install(kStoredKey);
    g_pipeInstall = &install;
    g_openedLevel = -1;
    ServerFixture fixture(ownFolder(), std::wstring(), refuseRecordingAccount);
    w32::ServiceConnection client;
    CHECK(client.connect(fixture.pipe, 5000, anyOwner));
    const std::wstring path = install.dir + L"\\download.exe";
    const service::Reply reply = client.call(installRequest(path), 10000);
    g_pipeInstall = nullptr;
    CHECK(g_openedPath == path);
    CHECK(g_openedAs == ownSid());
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
    CHECK(GetFileAttributesW((install.setup.stagingDir + L"\\valmora-update.exe").c_str()) == INVALID_FILE_ATTRIBUTES);
}
