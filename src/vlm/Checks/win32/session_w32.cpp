#include "vlm/Checks/win32/session_w32.h"

#include <windows.h>

namespace w32 {

RemoteMetrics readRemoteMetrics()
{
    RemoteMetrics metrics;
    metrics.remoteSession = GetSystemMetrics(SM_REMOTESESSION);
    metrics.remoteControl = GetSystemMetrics(SM_REMOTECONTROL);
    return metrics;
}

std::vector<std::string> describeRemoteMetrics(const RemoteMetrics &metrics)
{
    std::vector<std::string> lines;
    if (metrics.remoteSession)
        lines.push_back("GetSystemMetrics(SM_REMOTESESSION): " + std::to_string(metrics.remoteSession) +
                        " (Remote Desktop session)");
    if (metrics.remoteControl)
        lines.push_back("GetSystemMetrics(SM_REMOTECONTROL): " + std::to_string(metrics.remoteControl) +
                        " (session remotely controlled)");
    return lines;
}

} // namespace w32
