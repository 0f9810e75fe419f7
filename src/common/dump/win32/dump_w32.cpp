#include "common/dump/win32/dump_w32.h"

#include <dbghelp.h>
#include <sddl.h>

#include <cwchar>

namespace w32 {

namespace {

using MiniDumpWriteDumpFn = BOOL(WINAPI *)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                           PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// How long a faulting thread waits for its dump. A dump of a process with the web engine's memory takes seconds;
// a dump thread that faults or hangs itself must not keep a failed client on screen.
constexpr DWORD kDumpWaitMs = 60000;
// How long a second faulting thread waits for the first one to end the process, before it ends it itself.
constexpr DWORD kOtherCrashWaitMs = kDumpWaitMs + 30000;

// The crash handler's settings and everything prepared for the moment of a crash, set up once at start-up.
struct CrashState
{
    CrashSettings settings;
    PSECURITY_DESCRIPTOR folderSecurity = nullptr;
    // The dump thread and its hand-over: the faulting thread fills in the exception, sets `request` and waits
    // for `finished`.
    HANDLE thread = nullptr;
    HANDLE request = nullptr;
    HANDLE finished = nullptr;
    HMODULE dbghelp = nullptr;
    MiniDumpWriteDumpFn writeDump = nullptr;
    EXCEPTION_POINTERS *info = nullptr;
    DWORD threadId = 0;
    int result = -1;
    volatile LONG stop = 0;
    // The id of the thread whose crash is being handled, 0 while there is none.
    volatile LONG owner = 0;
    wchar_t path[kDumpPathUnits] = {};
};

CrashState g_state;

dump::LocalTime systemClock()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    dump::LocalTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.millisecond = now.wMilliseconds;
    return t;
}

// DbgHelp from the system folder and nowhere else: the executable's folder comes first in the ordinary search
// order, and a dbghelp.dll placed there would run inside the client.
HMODULE loadSystemDbgHelp()
{
    if (HMODULE module = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        return module;
    // Windows 7 without KB2533623 rejects the flag: name the file by its full path, and let its own imports be
    // searched from there.
    wchar_t path[MAX_PATH];
    const wchar_t name[] = L"\\dbghelp.dll";
    const UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n + sizeof name / sizeof name[0] > MAX_PATH)
        return nullptr;
    std::wmemcpy(path + n, name, sizeof name / sizeof name[0]);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool endsWith(const wchar_t *text, std::size_t length, const wchar_t *suffix)
{
    const std::size_t n = std::wcslen(suffix);
    return length >= n && std::wcscmp(text + length - n, suffix) == 0;
}

// "<app>-*.dmp" exactly: the pattern given to FindFirstFileW also matches on short (8.3) names.
bool isDumpOf(const wchar_t *name, const wchar_t *app)
{
    const std::size_t appLength = std::wcslen(app);
    const std::size_t length = std::wcslen(name);
    return length > appLength + 1 && std::wcsncmp(name, app, appLength) == 0 && name[appLength] == L'-' &&
           endsWith(name, length, L".dmp");
}

// Writes one minidump of this process for the exception of thread `threadId` and logs its path. 1 when the file
// was created and the dump call made, -1 when no dump could be attempted (no DbgHelp, a path longer than the
// buffer, a file that cannot be created).
int writeMiniDump(EXCEPTION_POINTERS *info, DWORD threadId)
{
    CrashState &s = g_state;
    if (!s.writeDump)
        return -1;
    const dump::LocalTime when = s.settings.clock ? s.settings.clock() : systemClock();
    // A path that does not fit writes no dump rather than past the buffer.
    if (!dump::composeDumpPath(s.path, kDumpPathUnits, s.settings.dir.c_str(), s.settings.app.c_str(), when))
        return -1;
    createDumpFolder(s.settings.dir.c_str(), s.folderSecurity);

    // Only the handle's access lets the dump be written: the folder's rights give its creator no read of it.
    HANDLE file =
        CreateFileW(s.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = threadId;
    exception.ExceptionPointers = info;
    exception.ClientPointers = FALSE;
    // A failed dump call leaves a (possibly empty) file, which is still worth the log line.
    s.writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithDataSegs, info ? &exception : nullptr,
                nullptr, nullptr);
    CloseHandle(file);

    // Pruned here rather than at start-up: the folder is relative to the current directory at crash time, and
    // the client changes its current directory after installing the filter.
    const wchar_t *name = s.path + s.settings.dir.size() + 1;
    pruneDumps(s.settings.dir.c_str(), s.settings.app.c_str(), kMaxDumps, name);
    if (s.settings.log)
        s.settings.log(s.path);
    return 1;
}

// The dump thread: MiniDumpWriteDump runs on its stack, whole however the faulting thread's stack was left.
DWORD WINAPI dumpThreadMain(void *ready)
{
    CrashState &s = g_state;
    s.dbghelp = loadSystemDbgHelp();
    // The detour through a parameterless function type is how GetProcAddress results are cast warning-free.
    if (s.dbghelp)
        s.writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(s.dbghelp, "MiniDumpWriteDump")));
    SetEvent(static_cast<HANDLE>(ready));
    for (;;) {
        WaitForSingleObject(s.request, INFINITE);
        if (s.stop)
            break;
        s.result = writeMiniDump(s.info, s.threadId);
        SetEvent(s.finished);
    }
    return 0;
}

bool startDumpThread()
{
    CrashState &s = g_state;
    s.request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    s.finished = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s.request && s.finished && ready)
        s.thread = CreateThread(nullptr, 0, dumpThreadMain, ready, 0, nullptr);
    // Bounded: a loader stuck on another thread must not hold up the start of the client. A thread that is late
    // still sets the event, so it stays open then: its handle value must not be reused for another object.
    const bool late = s.thread && WaitForSingleObject(ready, 10000) != WAIT_OBJECT_0;
    if (ready && !late)
        CloseHandle(ready);
    return s.thread != nullptr;
}

int dumpOnDumpThread(EXCEPTION_POINTERS *info, DWORD threadId)
{
    CrashState &s = g_state;
    if (!s.thread)
        return -1;
    s.info = info;
    s.threadId = threadId;
    s.result = -1;
    SetEvent(s.request);
    if (WaitForSingleObject(s.finished, kDumpWaitMs) != WAIT_OBJECT_0)
        return -1;
    return s.result;
}

} // namespace

std::wstring executableBaseName()
{
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(sizeof path / sizeof path[0]));
    if (n == 0 || n >= sizeof path / sizeof path[0])
        return std::wstring();
    std::wstring name(path, n);
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return name;
}

void installCrashFilter(const CrashSettings &settings)
{
    CrashState &s = g_state;
    s.settings = settings;
    s.owner = 0;
    reserveCrashStack();
    if (!s.folderSecurity)
        s.folderSecurity = dumpFolderSecurity();
    // DbgHelp is loaded now, by the dump thread, so a healthy run maps it too. At crash time the loader lock may
    // be held by the faulting thread (a fault in a DLL's start-up code), and loading would then wait forever.
    if (!s.thread)
        startDumpThread();
    SetUnhandledExceptionFilter(crashFilter);
}

void removeCrashFilter()
{
    CrashState &s = g_state;
    SetUnhandledExceptionFilter(nullptr);
    if (s.thread) {
        s.stop = 1;
        SetEvent(s.request);
        WaitForSingleObject(s.thread, INFINITE);
        CloseHandle(s.thread);
        s.thread = nullptr;
        s.stop = 0;
    }
    for (HANDLE *event : {&s.request, &s.finished}) {
        if (*event)
            CloseHandle(*event);
        *event = nullptr;
    }
    if (s.dbghelp)
        FreeLibrary(s.dbghelp);
    s.dbghelp = nullptr;
    s.writeDump = nullptr;
    LocalFree(s.folderSecurity);
    s.folderSecurity = nullptr;
}

void setCrashClock(dump::LocalTime (*clock)())
{
    g_state.settings.clock = clock;
}

bool reserveCrashStack()
{
    ULONG reserve = kCrashStackReserve;
    return SetThreadStackGuarantee(&reserve) != FALSE;
}

HMODULE dumpLibrary()
{
    return g_state.dbghelp;
}

LONG WINAPI crashFilter(EXCEPTION_POINTERS *info)
{
    CrashState &s = g_state;
    const bool debugger = s.settings.debuggerPresent ? s.settings.debuggerPresent() : IsDebuggerPresent() != FALSE;
    if (debugger)
        return EXCEPTION_CONTINUE_SEARCH;
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG owner = InterlockedCompareExchange(&s.owner, self, 0);
    // The same thread failed again while its crash was handled (in the callback, say): end with what is written.
    if (owner == self)
        return EXCEPTION_EXECUTE_HANDLER;
    if (owner != 0) {
        // Another thread's dump is under way, and its filter ends the process. A second dump would race the
        // first for DbgHelp, which is not thread-safe.
        Sleep(kOtherCrashWaitMs);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const int written = dumpOnDumpThread(info, static_cast<DWORD>(self));
    if (s.settings.callback)
        s.settings.callback();
    // Resuming (EXCEPTION_CONTINUE_EXECUTION) would run the faulting instruction again, forever.
    return written == 1 ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

int pruneDumps(const wchar_t *dir, const wchar_t *app, int keep, const wchar_t *spare)
{
    wchar_t pattern[kDumpPathUnits];
    wchar_t victim[kDumpPathUnits];
    const std::size_t dirLength = std::wcslen(dir);
    const std::size_t appLength = std::wcslen(app);
    // "<dir>\<app>-*.dmp"
    if (dirLength + 1 + appLength + 6 >= kDumpPathUnits)
        return 0;
    std::wmemcpy(pattern, dir, dirLength);
    pattern[dirLength] = L'\\';
    std::wmemcpy(pattern + dirLength + 1, app, appLength);
    std::wmemcpy(pattern + dirLength + 1 + appLength, L"-*.dmp", 7);

    int deleted = 0;
    // The oldest first, one scan each: without a list, nothing needs the heap, which a crash may have broken.
    for (;;) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW(pattern, &entry);
        if (find == INVALID_HANDLE_VALUE)
            return deleted;
        int count = 0;
        wchar_t oldest[MAX_PATH] = {};
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !isDumpOf(entry.cFileName, app))
                continue;
            ++count;
            if (spare && std::wcscmp(entry.cFileName, spare) == 0)
                continue;
            if (!oldest[0] || std::wcscmp(entry.cFileName, oldest) < 0)
                std::wmemcpy(oldest, entry.cFileName, std::wcslen(entry.cFileName) + 1);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        if (count <= keep || !oldest[0])
            return deleted;
        const std::size_t nameLength = std::wcslen(oldest);
        if (dirLength + 1 + nameLength >= kDumpPathUnits)
            return deleted;
        std::wmemcpy(victim, pattern, dirLength + 1);
        std::wmemcpy(victim + dirLength + 1, oldest, nameLength + 1);
        // A file that cannot be deleted would be found again each round.
        if (!DeleteFileW(victim))
            return deleted;
        ++deleted;
    }
}

bool createDumpFolder(const wchar_t *dir, PSECURITY_DESCRIPTOR security)
{
    wchar_t part[kDumpPathUnits];
    const std::size_t length = std::wcslen(dir);
    if (length == 0 || length >= kDumpPathUnits)
        return false;
    // The parents with the rights they inherit; failures (an existing folder, a drive) show at the last step.
    for (std::size_t n = 1; n < length; ++n) {
        if (dir[n] == L'/' || dir[n] == L'\\') {
            std::wmemcpy(part, dir, n);
            part[n] = L'\0';
            CreateDirectoryW(part, nullptr);
        }
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, security, FALSE};
    if (CreateDirectoryW(dir, security ? &attributes : nullptr))
        return true;
    const DWORD attributesNow = GetFileAttributesW(dir);
    return attributesNow != INVALID_FILE_ATTRIBUTES && (attributesNow & FILE_ATTRIBUTE_DIRECTORY);
}

PSECURITY_DESCRIPTOR dumpFolderSecurity()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } buffer;
    DWORD size = 0;
    const BOOL known = GetTokenInformation(token, TokenUser, &buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t *user = nullptr;
    if (!known || !ConvertSidToStringSidW(buffer.user.User.Sid, &user))
        return nullptr;

    // P: nothing inherited from the folder above, which the client's users may read. SYSTEM and Administrators
    // have full control of the folder and of every file in it. The user may list the folder, add files and
    // delete files (0x1000e3: list, add file, traverse, delete child, read attributes, synchronize), and no more:
    // not read a file, not change the folder's rights. S-1-3-4 (owner rights) replaces the implicit right of an
    // owner to read and rewrite an object's rights: the user owns the folder and each dump written, and could
    // otherwise grant themselves read access. The creator of a file still gets the access it asked for when
    // creating it, so the dump is written.
    const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1000e3;;;") + user +
                              L")(A;;0x1000e3;;;S-1-3-4)(A;OIIO;0x100000;;;S-1-3-4)";
    LocalFree(user);
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &security, nullptr))
        return nullptr;
    return security;
}

} // namespace w32
