// Stands in for valmora-service.exe when the installer runs under wine: appends its arguments, one call per
// line, to service-calls.txt beside itself, so that the check sees what the installer and the uninstaller asked
// of the service and in which order. It fails, as a broken registration would, when service-fails.txt lies beside
// it.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 32)
        return 2;
    while (n > 0 && path[n - 1] != L'\\')
        --n;
    lstrcpyW(path + n, L"service-fails.txt");
    const bool fail = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    lstrcpyW(path + n, L"service-calls.txt");
    FILE *log = _wfopen(path, L"a");
    if (!log)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fwprintf(log, L"%ls%ls", i > 1 ? L" " : L"", argv[i]);
    std::fwprintf(log, L"\n");
    std::fclose(log);
    return fail ? 3 : 0;
}
