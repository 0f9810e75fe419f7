#pragma once

// Whether Windows says this session is remote. Free of Qt so that the harness runs it under wine.

#include <string>
#include <vector>

namespace w32 {

struct RemoteMetrics
{
    int remoteSession = 0;  // GetSystemMetrics(SM_REMOTESESSION): a Remote Desktop client session
    int remoteControl = 0;  // GetSystemMetrics(SM_REMOTECONTROL): a console session being remotely controlled
    int clientProtocol = 0; // WTSClientProtocolType of this session: 0 the console, 1 ICA, 2 RDP; 0 when unknown
};

RemoteMetrics readRemoteMetrics();

// The evidence lines for the metrics that are set; none for a local session.
std::vector<std::string> describeRemoteMetrics(const RemoteMetrics &metrics);

} // namespace w32
