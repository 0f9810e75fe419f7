#include "win/harness.h"

#include "common/dump/win32/dump_w32.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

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

void childCallback()
{
    writeMarker(L"callback", L"ran");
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

bool runChildIfAsked()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3 || std::wcscmp(argv[1], kChildSwitch) != 0)
        return false;
    // No error box: the run must end by itself.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    w32::CrashSettings settings;
    settings.dir = argv[2];
    settings.app = w32::executableBaseName();
    settings.callback = childCallback;
    settings.log = childLog;
    settings.clock = fixedClock;
    w32::installCrashFilter(settings);
    HANDLE thread = CreateThread(nullptr, 0, faultingThread, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    ExitProcess(3);
}

const bool g_isChild = runChildIfAsked();

std::wstring executablePath()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

// A fresh directory under the temporary folder, removed with what the case left in it.
struct TempDir
{
    std::wstring path;
    TempDir()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path = std::wstring(base) + L"vlmdump" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount());
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~TempDir() { removeTree(path); }
    static void removeTree(const std::wstring &dir)
    {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(dir + L"\\" + name);
                else
                    DeleteFileW((dir + L"\\" + name).c_str());
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(dir.c_str());
    }
};

// Runs the child in `cwd`; its exit code, or 0xFFFFFFFF when it had to be stopped (a resumed fault loops).
DWORD runChild(const std::wstring &cwd, const std::wstring &dumpDir)
{
    const std::wstring exe = executablePath();
    std::wstring command = L"\"" + exe + L"\" " + kChildSwitch + L" \"" + dumpDir + L"\"";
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

int g_callbacks = 0;

void countCallback()
{
    ++g_callbacks;
}

// Installs the filter for a direct call in this process and removes it again at the end of the case.
struct InstalledFilter
{
    explicit InstalledFilter(const w32::CrashSettings &settings) { w32::installCrashFilter(settings); }
    ~InstalledFilter() { SetUnhandledExceptionFilter(nullptr); }
};

} // namespace

TEST_CASE("a faulting thread leaves a minidump")
{
    TempDir tmp;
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

TEST_CASE("no dump possible: the callback runs and the fault is passed on, not resumed")
{
    TempDir tmp;
    // A file where the dump directory should be.
    writeMarker((tmp.path + L"\\dump").c_str(), L"");
    const DWORD code = runChild(tmp.path, L"dump");
    CHECK_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    CHECK(exists(tmp.path + L"\\callback"));
    CHECK(!exists(tmp.path + L"\\logged"));
}

TEST_CASE("a path longer than its buffer writes nothing")
{
    TempDir tmp;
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
    TempDir tmp;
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
