#include "win/harness.h"
#include "win/tempdir.h"

#include "common/dump/win32/dump_w32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The fault itself runs in a child run of this program: after a written dump the filter ends the process. The
// child is recognised before main() runs, from a static initialiser, so the harness's own runner never starts.
const wchar_t kChildSwitch[] = L"--crash-child";

dump::LocalTime fixedClock()
{
    dump::LocalTime t;
    t.year = 2022;
    t.month = 11;
    t.day = 3;
    t.hour = 18;
    t.minute = 26;
    t.second = 20;
    return t;
}

void writeMarker(const wchar_t *name, const std::wstring &content)
{
    HANDLE f = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(f, content.data(), static_cast<DWORD>(content.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(f);
}

std::wstring readText(const std::wstring &path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return std::wstring();
    wchar_t buffer[1024] = {};
    DWORD read = 0;
    ReadFile(f, buffer, sizeof buffer - sizeof(wchar_t), &read, nullptr);
    CloseHandle(f);
    return std::wstring(buffer, read / sizeof(wchar_t));
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD g_callbackDelayMs = 0;

void childCallback()
{
    writeMarker(L"callback", L"ran");
    Sleep(g_callbackDelayMs);
}

void childLog(const wchar_t *path)
{
    writeMarker(L"logged", path);
}

DWORD WINAPI faultingThread(void *)
{
    volatile int *volatile p = nullptr;
    *p = 1;
    return 0;
}

// Both threads wait for the one start signal, so they fault at the same moment.
HANDLE g_start = nullptr;

DWORD WINAPI faultingOnSignal(void *)
{
    WaitForSingleObject(g_start, INFINITE);
    return faultingThread(nullptr);
}

volatile bool g_deeper = true;

int overflowStack(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (!g_deeper)
        return frame[0];
    return overflowStack(depth + 1) + frame[0];
}

// The fixed time of the first dump; a second dump would be named a second later, so it cannot overwrite the first.
// In the two-thread run the dump and the callback are slow, as a real dump and the client's callback are: the
// second thread surely faults while the first one's dump is written, and a second dump would have time to be
// written before the first thread ends the process.
volatile LONG g_clockCalls = 0;
DWORD g_clockDelayMs = 0;

dump::LocalTime countingClock()
{
    Sleep(g_clockDelayMs);
    dump::LocalTime t = fixedClock();
    t.second += static_cast<int>(InterlockedIncrement(&g_clockCalls)) - 1;
    return t;
}

// argv: --crash-child DUMPDIR [null-write|overflow|two-threads]
bool runChildIfAsked()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3 || std::wcscmp(argv[1], kChildSwitch) != 0)
        return false;
    const std::wstring mode = argc > 3 ? argv[3] : L"null-write";
    // No error box: the run must end by itself.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    w32::CrashSettings settings;
    settings.dir = argv[2];
    settings.app = w32::executableBaseName();
    settings.callback = childCallback;
    settings.log = childLog;
    settings.clock = countingClock;
    w32::installCrashFilter(settings);
    if (mode == L"overflow") {
        overflowStack(0);
    } else if (mode == L"two-threads") {
        g_clockDelayMs = 500;
        g_callbackDelayMs = 2000;
        g_start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE threads[2] = {CreateThread(nullptr, 0, faultingOnSignal, nullptr, 0, nullptr),
                             CreateThread(nullptr, 0, faultingOnSignal, nullptr, 0, nullptr)};
        Sleep(100);
        SetEvent(g_start);
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    } else {
        HANDLE thread = CreateThread(nullptr, 0, faultingThread, nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
    }
    ExitProcess(3);
}

const bool g_isChild = runChildIfAsked();

// Runs the child in `cwd`; its exit code, or 0xFFFFFFFF when it had to be stopped (a resumed fault loops).
DWORD runChild(const std::wstring &cwd, const std::wstring &dumpDir, const std::wstring &mode = L"null-write")
{
    const std::wstring exe = harness::executablePath();
    std::wstring command = L"\"" + exe + L"\" " + kChildSwitch + L" \"" + dumpDir + L"\" " + mode;
    // The child's output goes nowhere: when the fault is passed on, wine's own debugger prints a long report.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &startup, &process);
    CloseHandle(nul);
    if (!started)
        return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

bool startsWithMdmp(const std::wstring &path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    char signature[4] = {};
    DWORD read = 0;
    ReadFile(f, signature, sizeof signature, &read, nullptr);
    CloseHandle(f);
    return read == 4 && std::memcmp(signature, "MDMP", 4) == 0;
}

std::vector<std::wstring> dumpsIn(const std::wstring &dir)
{
    return harness::filesIn(dir, L"win_harness-*.dmp");
}

// The name of an older dump, from the month before the child's fixed clock.
std::wstring olderDump(int day)
{
    wchar_t name[64];
    std::swprintf(name, 64, L"win_harness-202210%02d-120000.dmp", day);
    return name;
}

// A SID from its string form, freed with LocalFree.
struct Sid
{
    PSID sid = nullptr;
    explicit Sid(const wchar_t *text) { ConvertStringSidToSidW(text, &sid); }
    ~Sid() { LocalFree(sid); }
    Sid(const Sid &) = delete;
    Sid &operator=(const Sid &) = delete;
};

std::wstring folderDacl(const std::wstring &path)
{
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &security) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t *text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    const std::wstring result = text ? text : L"";
    LocalFree(text);
    LocalFree(security);
    return result;
}

// What a folder's DACL grants, as far as the dump folder's rules go.
struct FolderRights
{
    bool systemFull = false;
    bool adminsFull = false;
    // Some ACE other than owner rights lets the folder be listed, files be added and deleted.
    bool userAddsAndDeletes = false;
    // Someone besides SYSTEM and Administrators may read the files or change their rights.
    bool othersReadFiles = false;
    // Someone besides SYSTEM and Administrators may change the folder's rights.
    bool othersRewriteRights = false;
    // Everyone, Users or Authenticated Users may read the files.
    bool publicReadsFiles = false;
    bool ownerRightsOnFiles = false;
};

FolderRights rightsOf(PACL dacl)
{
    FolderRights rights;
    const Sid system(L"SY"), admins(L"BA"), ownerRights(L"S-1-3-4"), everyone(L"WD"), users(L"BU"),
        authenticated(L"AU");
    const ACCESS_MASK rewrite = WRITE_DAC | WRITE_OWNER | GENERIC_ALL | GENERIC_WRITE;
    const ACCESS_MASK read = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    const ACCESS_MASK addAndDelete = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_DELETE_CHILD;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &ace->SidStart;
        const BYTE flags = ace->Header.AceFlags;
        const bool toFiles = flags & OBJECT_INHERIT_ACE;
        const bool toFolder = !(flags & INHERIT_ONLY_ACE);
        if (EqualSid(sid, system.sid) || EqualSid(sid, admins.sid)) {
            const bool full = ace->Mask == FILE_ALL_ACCESS && toFolder && toFiles && (flags & CONTAINER_INHERIT_ACE);
            (EqualSid(sid, system.sid) ? rights.systemFull : rights.adminsFull) |= full;
            continue;
        }
        if (toFiles && (ace->Mask & (read | rewrite)))
            rights.othersReadFiles = true;
        if (toFiles && (ace->Mask & read) &&
            (EqualSid(sid, everyone.sid) || EqualSid(sid, users.sid) || EqualSid(sid, authenticated.sid)))
            rights.publicReadsFiles = true;
        if (toFolder && (ace->Mask & rewrite))
            rights.othersRewriteRights = true;
        if (EqualSid(sid, ownerRights.sid)) {
            rights.ownerRightsOnFiles |= toFiles;
            continue;
        }
        if (toFolder && (ace->Mask & addAndDelete) == addAndDelete)
            rights.userAddsAndDeletes = true;
    }
    return rights;
}

int g_callbacks = 0;

void countCallback()
{
    ++g_callbacks;
}

// Installs the filter for a direct call in this process and removes it again at the end of the case.
struct InstalledFilter
{
    explicit InstalledFilter(const w32::CrashSettings &settings) { w32::installCrashFilter(settings); }
    ~InstalledFilter() { w32::removeCrashFilter(); }
};

} // namespace

TEST_CASE("a faulting thread leaves a minidump")
{
    harness::TempDir tmp(L"vlmdump");
    const DWORD code = runChild(tmp.path, L"dump");
    CHECK_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    const std::wstring dump = tmp.path + L"\\dump\\win_harness-20221103-182620.dmp";
    HANDLE f = CreateFileW(dump.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(f != INVALID_HANDLE_VALUE);
    char signature[4] = {};
    DWORD read = 0;
    ReadFile(f, signature, sizeof signature, &read, nullptr);
    const DWORD size = GetFileSize(f, nullptr);
    CloseHandle(f);
    std::printf("         minidump of %lu bytes\n", static_cast<unsigned long>(size));
    CHECK(read == 4 && signature[0] == 'M' && signature[1] == 'D' && signature[2] == 'M' && signature[3] == 'P');
    CHECK(readText(tmp.path + L"\\logged") == L"dump/win_harness-20221103-182620.dmp");
    CHECK(exists(tmp.path + L"\\callback"));
}

TEST_CASE("a stack overflow leaves a minidump")
{
    harness::TempDir tmp(L"vlmdump");
    const DWORD code = runChild(tmp.path, L"dump", L"overflow");
    CHECK_EQ(code, static_cast<DWORD>(EXCEPTION_STACK_OVERFLOW));
    CHECK(startsWithMdmp(tmp.path + L"\\dump\\win_harness-20221103-182620.dmp"));
    CHECK(exists(tmp.path + L"\\callback"));
}

TEST_CASE("two threads faulting at once leave one dump")
{
    harness::TempDir tmp(L"vlmdump");
    const DWORD code = runChild(tmp.path, L"dump", L"two-threads");
    CHECK_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    const std::vector<std::wstring> dumps = dumpsIn(tmp.path + L"\\dump");
    CHECK_EQ(dumps.size(), static_cast<std::size_t>(1));
    CHECK(startsWithMdmp(tmp.path + L"\\dump\\" + dumps[0]));
}

TEST_CASE("a new dump leaves the newest ten dumps of the application")
{
    for (const int existing : {0, 9, 10, 15}) {
        harness::TempDir tmp(L"vlmdump");
        const std::wstring dir = tmp.path + L"\\dump";
        CreateDirectoryW(dir.c_str(), nullptr);
        for (int day = 1; day <= existing; ++day)
            writeMarker((dir + L"\\" + olderDump(day)).c_str(), L"");
        // Not dumps of this application: never counted, never removed.
        writeMarker((dir + L"\\other-20221001-120000.dmp").c_str(), L"");
        writeMarker((dir + L"\\win_harness-20221001-120000.txt").c_str(), L"");

        CHECK_EQ(runChild(tmp.path, L"dump"), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
        std::printf("         %d older dumps: %d left\n", existing, static_cast<int>(dumpsIn(dir).size()));
        const int kept = existing < w32::kMaxDumps ? existing : w32::kMaxDumps - 1;
        CHECK_EQ(dumpsIn(dir).size(), static_cast<std::size_t>(kept + 1));
        CHECK(exists(dir + L"\\win_harness-20221103-182620.dmp"));
        for (int day = 1; day <= existing; ++day)
            CHECK_EQ(exists(dir + L"\\" + olderDump(day)), day > existing - kept);
        CHECK(exists(dir + L"\\other-20221001-120000.dmp"));
        CHECK(exists(dir + L"\\win_harness-20221001-120000.txt"));
    }
}

TEST_CASE("a dump older by its clock than those kept is still kept")
{
    harness::TempDir tmp(L"vlmdump");
    for (int day = 1; day <= 12; ++day)
        writeMarker((tmp.path + L"\\win_harness-202301" + olderDump(day).substr(18)).c_str(), L"");
    writeMarker((tmp.path + L"\\win_harness-20221103-182620.dmp").c_str(), L"");
    CHECK_EQ(w32::pruneDumps(tmp.path.c_str(), L"win_harness", w32::kMaxDumps, L"win_harness-20221103-182620.dmp"), 3);
    CHECK(exists(tmp.path + L"\\win_harness-20221103-182620.dmp"));
    CHECK_EQ(dumpsIn(tmp.path).size(), static_cast<std::size_t>(w32::kMaxDumps));
}

TEST_CASE("DbgHelp is loaded from the system folder")
{
    harness::TempDir tmp(L"vlmdump");
    w32::CrashSettings settings;
    settings.dir = tmp.path + L"\\dump";
    settings.app = L"Valmora";
    InstalledFilter filter(settings);
    HMODULE dbghelp = w32::dumpLibrary();
    CHECK(dbghelp != nullptr);
    wchar_t module[MAX_PATH] = {};
    wchar_t system[MAX_PATH] = {};
    CHECK(GetModuleFileNameW(dbghelp, module, MAX_PATH) > 0);
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    std::printf("         %ls\n", module);
    CHECK(n > 0 && _wcsnicmp(module, system, n) == 0 && module[n] == L'\\');
    CHECK(_wcsicmp(module + n + 1, L"dbghelp.dll") == 0);
}

TEST_CASE("the dump folder's rights: administrators read the dumps, the user only adds and deletes them")
{
    PSECURITY_DESCRIPTOR security = w32::dumpFolderSecurity();
    CHECK(security != nullptr);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(security, &control, &revision);
    const FolderRights rights = rightsOf(present ? dacl : nullptr);
    LocalFree(security);
    // Nothing inherited from the folder above, which the client's users may read.
    CHECK(control & SE_DACL_PROTECTED);
    CHECK(rights.systemFull);
    CHECK(rights.adminsFull);
    CHECK(rights.userAddsAndDeletes);
    CHECK(!rights.othersReadFiles);
    CHECK(!rights.othersRewriteRights);
    // Else the owner of a dump, its creator, could still give themselves read access.
    CHECK(rights.ownerRightsOnFiles);
}

TEST_CASE("a new dump folder gets the dump folder's rights")
{
    harness::TempDir tmp(L"vlmdump");
    PSECURITY_DESCRIPTOR security = w32::dumpFolderSecurity();
    const std::wstring dir = tmp.path + L"\\Valmora\\dump";
    const bool created = w32::createDumpFolder(dir.c_str(), security);
    LocalFree(security);
    CHECK(created);
    // Wine keeps no descriptor of its own for a file: it turns the one given into the Unix mode bits and reads
    // those back (the owner's bits become full control of the user). What survives that is checked: a folder
    // made without the descriptor lets Everyone read the files in it.
    std::printf("         %ls\n", folderDacl(dir).c_str());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR stored = nullptr;
    CHECK(GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &stored) == ERROR_SUCCESS);
    const FolderRights rights = rightsOf(dacl);
    LocalFree(stored);
    CHECK(rights.systemFull);
    CHECK(!rights.publicReadsFiles);
}

TEST_CASE("an existing dump folder keeps its rights")
{
    harness::TempDir tmp(L"vlmdump");
    const std::wstring dir = tmp.path + L"\\dump";
    CHECK(CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring before = folderDacl(dir);
    PSECURITY_DESCRIPTOR security = w32::dumpFolderSecurity();
    const bool exists = w32::createDumpFolder(dir.c_str(), security);
    LocalFree(security);
    CHECK(exists);
    CHECK(folderDacl(dir) == before);
}

TEST_CASE("no dump possible: the callback runs and the fault is passed on, not resumed")
{
    harness::TempDir tmp(L"vlmdump");
    // A file where the dump directory should be.
    writeMarker((tmp.path + L"\\dump").c_str(), L"");
    const DWORD code = runChild(tmp.path, L"dump");
    CHECK_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    CHECK(exists(tmp.path + L"\\callback"));
    CHECK(!exists(tmp.path + L"\\logged"));
}

TEST_CASE("a path longer than its buffer writes nothing")
{
    harness::TempDir tmp(L"vlmdump");
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(tmp.path.c_str());
    w32::CrashSettings settings;
    settings.dir = std::wstring(240, L'd');
    settings.app = L"Valmora";
    settings.callback = countCallback;
    InstalledFilter filter(settings);
    g_callbacks = 0;
    const LONG result = w32::crashFilter(nullptr);
    SetCurrentDirectoryW(previous);
    CHECK_EQ(result, static_cast<LONG>(EXCEPTION_CONTINUE_SEARCH));
    CHECK_EQ(g_callbacks, 1);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((tmp.path + L"\\" + settings.dir + L"\\*.dmp").c_str(), &entry);
    CHECK(find == INVALID_HANDLE_VALUE);
}

TEST_CASE("under a debugger the filter leaves the exception alone")
{
    harness::TempDir tmp(L"vlmdump");
    w32::CrashSettings settings;
    settings.dir = tmp.path + L"\\dump";
    settings.app = L"Valmora";
    settings.callback = countCallback;
    settings.debuggerPresent = [] { return true; };
    InstalledFilter filter(settings);
    g_callbacks = 0;
    CHECK_EQ(w32::crashFilter(nullptr), static_cast<LONG>(EXCEPTION_CONTINUE_SEARCH));
    CHECK_EQ(g_callbacks, 0);
    CHECK(!exists(settings.dir));
}
