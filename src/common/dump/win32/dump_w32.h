#pragma once

// Win32 core of the crash handler, free of Qt so that it can be exercised under wine: the process-wide
// unhandled-exception filter, the thread that writes its minidumps, and the dump folder (its access rights and
// how many dumps it keeps).

#include "common/dump/DumpName.h"

#include <windows.h>

#include <string>

namespace w32 {

// The buffer the dump path is handed to the platform in: MAX_PATH units, terminator included.
constexpr std::size_t kDumpPathUnits = 260;
// Dumps of this application kept in the dump folder, the new one included.
constexpr int kMaxDumps = 10;
// Stack that a thread keeps back for the filter, so that it still runs after a stack overflow.
constexpr ULONG kCrashStackReserve = 64 * 1024;

struct CrashSettings
{
    std::wstring dir; // relative to the current directory at crash time
    std::wstring app; // the executable's base name
    void (*callback)() = nullptr;
    // Logs the critical line naming a written dump. Runs on the dump thread.
    void (*log)(const wchar_t *path) = nullptr;
    // Seams for tests; null means the local time of the crash and IsDebuggerPresent.
    dump::LocalTime (*clock)() = nullptr;
    bool (*debuggerPresent)() = nullptr;
};

// The executable's file name without its directory and its last suffix ("Valmora" for ...\Valmora.exe).
std::wstring executableBaseName();

// Stores the settings (process-wide, as the filter is), keeps kCrashStackReserve of the calling thread's stack
// for the filter, starts the dump thread (which loads DbgHelp from the system folder), prepares the dump
// folder's security descriptor and installs crashFilter with SetUnhandledExceptionFilter. The dump folder
// itself is made by the first crash. Installing again replaces the settings and keeps the thread.
void installCrashFilter(const CrashSettings &settings);
// Removes the filter and ends the dump thread: for tests, which install the filter more than once.
void removeCrashFilter();
void setCrashClock(dump::LocalTime (*clock)());

// Keeps kCrashStackReserve of the calling thread's stack for the filter (SetThreadStackGuarantee, which acts on
// the calling thread only). installCrashFilter does it for the thread that installs; threads of our own may
// call it when they start. Threads that the framework or the web engine start do not: a stack overflow there
// leaves the filter what the system's guard page leaves, which the hand-over to the dump thread fits in, but a
// callback that needs much stack may not.
bool reserveCrashStack();

// The filter: no dump and no callback under a debugger; otherwise the first faulting thread hands its exception
// to the dump thread, waits for the dump (bounded) and runs the callback. A thread that faults while another
// one's dump is under way writes none: it waits for that thread to end the process. After a written dump the
// process ends (EXCEPTION_EXECUTE_HANDLER); when none could be written the exception is passed on
// (EXCEPTION_CONTINUE_SEARCH) to the platform's own handling, which ends the process too. Never resumes.
LONG WINAPI crashFilter(EXCEPTION_POINTERS *info);

// The DbgHelp module that the dump thread loaded, null before installCrashFilter or when it could not be loaded.
HMODULE dumpLibrary();

// Deletes the oldest "<app>-*.dmp" of `dir` (by name, which carries the time) until at most `keep` remain; the
// file named `spare` (a name without its folder, may be null) is never deleted. Allocates nothing, so that it
// can run after a crash. The number of files deleted.
int pruneDumps(const wchar_t *dir, const wchar_t *app, int keep, const wchar_t *spare);

// Creates `dir` and its missing parents. The last folder, when this call creates it, gets `security` (null:
// the inherited rights); an existing folder is left as it is. True when the folder exists afterwards.
bool createDumpFolder(const wchar_t *dir, PSECURITY_DESCRIPTOR security);

// The rights a new dump folder gets, as a self-relative descriptor to be freed with LocalFree (null on
// failure): SYSTEM and Administrators full control, inherited by the files; the user of this process may only
// list the folder, add files and delete them, and the owner of a file (its creator) gets no implicit right to
// read it or to change its rights.
PSECURITY_DESCRIPTOR dumpFolderSecurity();

} // namespace w32
