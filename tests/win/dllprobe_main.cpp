// dllprobe [restricted]: loads "valmora-planted.dll" by its bare name, as the framework loads some libraries, after
// setting the client's library search order first thing when asked to. Exit code: 0 the planted library was
// loaded, 1 it was not, 2 a system library could not be loaded either, 3 the order could not be set.

#include "vlm/win32/exeinfo_w32.h"

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    if (argc > 1 && std::wcscmp(argv[1], L"restricted") == 0 && !w32::restrictLibrarySearch())
        return 3;
    if (!LoadLibraryW(L"version.dll"))
        return 2;
    return LoadLibraryW(L"valmora-planted.dll") ? 0 : 1;
}
