#include "vlm/win32/exeinfo_w32.h"

#include <windows.h>

#include <vector>

namespace w32 {

bool restrictLibrarySearch()
{
    // The first call takes the current folder and PATH out of LoadLibrary's default search; the second takes the
    // current folder out of the older search that LoadLibraryEx with an altered path and some framework code still
    // use.
    const bool defaults =
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
    const bool legacy = SetDllDirectoryW(L"") != FALSE;
    return defaults && legacy;
}

std::wstring modulePath()
{
    // Long paths exist; grow the buffer until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::wstring();
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768)
            return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring userName()
{
    // UNLEN, 256 characters, plus the terminator.
    wchar_t name[257];
    DWORD size = 257;
    if (!GetUserNameW(name, &size) || size == 0)
        return std::wstring();
    return std::wstring(name, size - 1);
}

bool processCreationTime(unsigned long pid, unsigned long long &created)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    FILETIME creation{}, exit{}, kernel{}, user{};
    // An ended process whose handle someone still holds can be opened too: only one without an exit code runs.
    DWORD code = 0;
    const bool ok = GetProcessTimes(process, &creation, &exit, &kernel, &user) && GetExitCodeProcess(process, &code) &&
                    code == STILL_ACTIVE;
    CloseHandle(process);
    if (!ok)
        return false;
    created = (static_cast<unsigned long long>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    return true;
}

bool readFileVersion(const std::wstring &path, FileVersion &out)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return false;
    VS_FIXEDFILEINFO *info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO))
        return false;
    out.major = HIWORD(info->dwFileVersionMS);
    out.minor = LOWORD(info->dwFileVersionMS);
    out.micro = HIWORD(info->dwFileVersionLS);
    out.build = LOWORD(info->dwFileVersionLS);
    return true;
}

} // namespace w32
