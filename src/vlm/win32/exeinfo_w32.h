#pragma once

// Win32 core of the executable information, free of Qt so that it can be exercised under wine.

#include <string>

namespace w32 {

struct FileVersion
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    unsigned build = 0;
};

// Libraries loaded by name from here on come from the program's folder and the system folder only: never from the
// current folder, the PATH or a folder set with SetDllDirectory, which an account may be able to write. Called first
// thing in main, before anything loads a library by name. False when either call failed.
bool restrictLibrarySearch();

// Full path of the running executable; empty on failure.
std::wstring modulePath();

// The name of the account this process runs as; empty on failure.
std::wstring userName();

// When the process `pid` was created (100 ns since 1601); false when it does not run or cannot be opened.
bool processCreationTime(unsigned long pid, unsigned long long &created);

// The fixed file version from the version resource of the file at `path`; false when it has none.
bool readFileVersion(const std::wstring &path, FileVersion &out);

} // namespace w32
