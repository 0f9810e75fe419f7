#include "vlm/Checks/win32/processes_w32.h"

#include <windows.h>

#include <tlhelp32.h>

namespace w32 {

bool listProcesses(std::vector<Process> &out)
{
    // Toolhelp lists every process's name without opening it, so protected and other users' processes count.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        out.push_back(Process{entry.th32ProcessID, entry.szExeFile});
    CloseHandle(snapshot);
    return true;
}

} // namespace w32
