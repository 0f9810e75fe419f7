/*
 * Makes and removes the scratch folders the Windows cases write into, and lists the files a case
 * leaves behind. A TempDir builds its name from the temporary folder, a stem, the process id and
 * the tick count, creates that folder when constructed, and removes the whole tree through
 * removeTree when destroyed. removeTree empties each subfolder by recursion before removing the
 * folder itself.
 */
#include "win/tempdir.h"

#include <windows.h>

namespace harness {

namespace {

std::wstring freshName(const std::wstring &stem)
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // GetTempPathW returns a path that ends in a backslash, so the stem is appended directly: stem
    // "lock" in process 1200 at tick 5000 gives "<temp>lock1200-5000".
    return std::wstring(base) + stem + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
}

} // namespace

TempDir::TempDir(const std::wstring &stem) : path(freshName(stem))
{
    CreateDirectoryW(path.c_str(), nullptr);
}

TempDir::~TempDir()
{
    removeTree(path);
}

void removeTree(const std::wstring &dir)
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

std::vector<std::wstring> filesIn(const std::wstring &dir, const std::wstring &pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dir + L"\\" + pattern).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

std::wstring executablePath()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

} // namespace harness
