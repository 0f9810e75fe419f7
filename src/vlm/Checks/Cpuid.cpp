/*
 * Copies the raw processor reading into the checks' Cpuid: the hypervisor bit, the hypervisor
 * vendor as Latin-1 text, and the Hyper-V root flag.
 */
#include "vlm/Checks/Checks.h"

#include "vlm/Checks/CpuidRaw.h"

namespace checks {

Cpuid readCpuid()
{
    const cpu::Reading r = cpu::read();
    Cpuid cpuid;
    cpuid.hypervisorBit = r.hypervisorBit;
    cpuid.vendor = QString::fromLatin1(r.hypervisorVendor.data(), static_cast<int>(r.hypervisorVendor.size()));
    cpuid.hyperVRoot = r.hyperVRoot;
    return cpuid;
}

} // namespace checks
