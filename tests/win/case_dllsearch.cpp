#include "win/harness.h"
#include "win/tempdir.h"

#include <windows.h>

#include <string>

// The library search order the client and the service set first thing: a library planted in the current folder
// (the data folder used to be the client's current folder) is not loaded by its bare name, while the system's still
// are. A program of its own sets it, as main does, before anything else loads.

namespace {

std::wstring binFolder()
{
    const std::wstring exe = harness::executablePath();
    return exe.substr(0, exe.find_last_of(L"\\/"));
}

DWORD runProbe(const std::wstring &currentDir, const wchar_t *mode)
{
    const std::wstring probe = binFolder() + L"\\dllprobe\\dllprobe.exe";
    std::wstring command = L"\"" + probe + L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(probe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, currentDir.c_str(),
                        &startup, &process))
        return 100 + GetLastError();
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

} // namespace

TEST_CASE("library search: a library planted in the current folder is not loaded once the order is set")
{
    harness::TempDir dir(L"valmora-dll");
    CHECK(CopyFileW((binFolder() + L"\\planted\\valmora-planted.dll").c_str(),
                    (dir.path + L"\\valmora-planted.dll").c_str(), TRUE));
    // The fixture shows the fault: without the order the bare name finds the planted copy.
    CHECK_EQ(runProbe(dir.path, L"plain"), static_cast<DWORD>(0));
    CHECK_EQ(runProbe(dir.path, L"restricted"), static_cast<DWORD>(1));
}
