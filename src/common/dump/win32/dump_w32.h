#pragma once

// Win32 core of the crash handler, free of Qt so that it can be exercised under wine: the process-wide
// unhandled-exception filter and the minidump it writes.

#include "common/dump/DumpName.h"

#include <windows.h>

#include <string>

namespace w32 {

// The buffer the dump path is handed to the platform in: MAX_PATH units, terminator included.
constexpr std::size_t kDumpPathUnits = 260;

struct CrashSettings
{
    std::wstring dir; // relative to the current directory at crash time
    std::wstring app; // the executable's base name
    void (*callback)() = nullptr;
    // Logs the critical line naming a written dump.
    void (*log)(const wchar_t *path) = nullptr;
    // Seams for tests; null means the local time of the crash and IsDebuggerPresent.
    dump::LocalTime (*clock)() = nullptr;
    bool (*debuggerPresent)() = nullptr;
};

// The executable's file name without its directory and its last suffix ("Valmora" for ...\Valmora.exe).
std::wstring executableBaseName();

// Stores the settings (process-wide, as the filter is) and installs crashFilter with SetUnhandledExceptionFilter.
// Nothing is loaded or created yet.
void installCrashFilter(const CrashSettings &settings);
void setCrashClock(dump::LocalTime (*clock)());

// The filter: no dump and no callback under a debugger; otherwise one dump and the callback. After a written
// dump the process ends (EXCEPTION_EXECUTE_HANDLER); when none could be written the exception is passed on
// (EXCEPTION_CONTINUE_SEARCH) to the platform's own handling, which ends the process too. Never resumes.
LONG WINAPI crashFilter(EXCEPTION_POINTERS *info);

// Writes one minidump of this process into "<dir>/<app>-yyyyMMdd-HHmmss.dmp" and logs its path. 1 when the
// file was created and the dump call made, -1 when no dump could be attempted (no DbgHelp, no MiniDumpWriteDump,
// a path longer than the buffer, a file that cannot be created).
int generateMiniDump(EXCEPTION_POINTERS *info);

} // namespace w32
