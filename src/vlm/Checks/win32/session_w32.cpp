/*
 * readRemoteMetrics collects two GetSystemMetrics values and the terminal-services client protocol
 * of the current session. describeRemoteMetrics then turns each non-zero value into an evidence
 * line. Nothing is cached, so each read reflects the session at that moment.
 */
#include "vlm/Checks/win32/session_w32.h"

#include <windows.h>
#include <wtsapi32.h>

namespace w32 {

RemoteMetrics readRemoteMetrics()
{
    RemoteMetrics metrics;
    metrics.remoteSession = GetSystemMetrics(SM_REMOTESESSION);
    metrics.remoteControl = GetSystemMetrics(SM_REMOTECONTROL);
    // The session's client protocol says the same as SM_REMOTESESSION from the terminal services' side, where a
    // remote-desktop program may not have changed the metric.
    LPWSTR buffer = nullptr;
    DWORD size = 0;
    // If the query fails, clientProtocol keeps 0, the same value as the console, and no line is
    // produced for it.
    if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSClientProtocolType, &buffer,
                                    &size)) {
        // A value is read only when the buffer holds at least a USHORT. The buffer is freed
        // whenever the call succeeded, whatever its size.
        if (buffer && size >= sizeof(USHORT))
            metrics.clientProtocol = *reinterpret_cast<const USHORT *>(buffer);
        WTSFreeMemory(buffer);
    }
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
    if (metrics.clientProtocol)
        lines.push_back("WTSClientProtocolType: " + std::to_string(metrics.clientProtocol) +
                        (metrics.clientProtocol == 2 ? " (RDP client)" : " (remote client)"));
    return lines;
}

} // namespace w32
