#include "vlm/Checks/win32/services_w32.h"

#include <windows.h>

namespace w32 {

ServiceState serviceState(const wchar_t *name)
{
    // Connecting and querying status need no administrator rights, so the check works for a candidate too.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return ServiceState::Unknown;
    ServiceState state = ServiceState::Unknown;
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (!service) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            state = ServiceState::Missing;
    } else {
        SERVICE_STATUS status = {};
        if (QueryServiceStatus(service, &status))
            state = status.dwCurrentState == SERVICE_RUNNING ? ServiceState::Running : ServiceState::Stopped;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

} // namespace w32
