#pragma once

// The virtual machine signals of what Windows reports: the firmware's SMBIOS strings and the guest tools' services.
// Free of the platform, so that every build tests them; Probe_win.cpp reads the table and asks the service manager.

#include "vlm/Checks/VmRule.h"
#include "vlm/Checks/win32/services_w32.h"

#include <functional>

namespace checks {

// The maker and product of one SMBIOS structure: type 1 the system, type 2 the board.
struct SmbiosStructure
{
    int type = 0;
    QString vendor;
    QString product;
};

// One signal for each structure whose strings name a hypervisor, with the strings as evidence.
QList<VmSignal> firmwareSignals(const QList<SmbiosStructure> &structures);

// One signal for each known guest-tool service that runs now, by the service manager's `state`. Hyper-V's
// integration services are installed on every Windows, so one that is only installed counts for nothing.
QList<VmSignal> guestToolSignals(const std::function<w32::ServiceState(const QString &service)> &state);

} // namespace checks
