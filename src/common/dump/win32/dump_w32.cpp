#include "common/dump/win32/dump_w32.h"

#include <dbghelp.h>

namespace w32 {

namespace {

using MiniDumpWriteDumpFn = BOOL(WINAPI *)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                           PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// The crash handler's directory, callback and the rest, set once at start-up.
CrashSettings g_settings;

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

// Creates `dir` and its missing parents; an existing directory is fine, failures show when the file is created.
void makeDirectories(const std::wstring &dir)
{
    wchar_t part[kDumpPathUnits];
    if (dir.empty() || dir.size() >= kDumpPathUnits)
        return;
    for (std::size_t n = 0; n <= dir.size(); ++n) {
        if (n == dir.size() || ((dir[n] == L'/' || dir[n] == L'\\') && n > 0)) {
            part[n] = L'\0';
            CreateDirectoryW(part, nullptr);
        }
        if (n < dir.size())
            part[n] = dir[n];
    }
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
    g_settings = settings;
    SetUnhandledExceptionFilter(crashFilter);
}

void setCrashClock(dump::LocalTime (*clock)())
{
    g_settings.clock = clock;
}

LONG WINAPI crashFilter(EXCEPTION_POINTERS *info)
{
    const bool debugger = g_settings.debuggerPresent ? g_settings.debuggerPresent() : IsDebuggerPresent() != FALSE;
    if (debugger)
        return EXCEPTION_CONTINUE_SEARCH;
    const int written = generateMiniDump(info);
    if (g_settings.callback)
        g_settings.callback();
    // Resuming (EXCEPTION_CONTINUE_EXECUTION) would run the faulting instruction again, forever.
    return written == 1 ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

int generateMiniDump(EXCEPTION_POINTERS *info)
{
    // Loaded only now: a healthy run never maps it.
    HMODULE dbghelp = LoadLibraryW(L"DbgHelp.dll");
    if (!dbghelp)
        return -1;
    // The detour through a parameterless function type is how GetProcAddress results are cast warning-free.
    const auto writeDump = reinterpret_cast<MiniDumpWriteDumpFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (!writeDump) {
        FreeLibrary(dbghelp);
        return -1;
    }

    makeDirectories(g_settings.dir);
    wchar_t path[kDumpPathUnits];
    const dump::LocalTime when = g_settings.clock ? g_settings.clock() : systemClock();
    // A path that does not fit writes no dump rather than past the buffer.
    if (!dump::composeDumpPath(path, kDumpPathUnits, g_settings.dir.c_str(), g_settings.app.c_str(), when)) {
        FreeLibrary(dbghelp);
        return -1;
    }

    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FreeLibrary(dbghelp);
        return -1;
    }

    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = GetCurrentThreadId();
    exception.ExceptionPointers = info;
    exception.ClientPointers = FALSE;
    // A failed dump call leaves a (possibly empty) file, which is still worth the log line.
    writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithDataSegs, info ? &exception : nullptr,
              nullptr, nullptr);
    CloseHandle(file);
    FreeLibrary(dbghelp);

    if (g_settings.log)
        g_settings.log(path);
    return 1;
}

} // namespace w32
