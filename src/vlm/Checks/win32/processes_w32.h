#pragma once

// The running processes, from a Toolhelp snapshot. Free of Qt so that the harness runs it under wine.

#include <string>
#include <vector>

namespace w32 {

struct Process
{
    unsigned long pid = 0;
    std::wstring exe; // the executable's file name, e.g. "AnyDesk.exe"
};

// False when no snapshot could be taken; `out` then stays empty.
bool listProcesses(std::vector<Process> &out);

} // namespace w32
