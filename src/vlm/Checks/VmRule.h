#pragma once

// When the signals of a machine make a virtual machine. Platform code only gathers signals; the rule and the
// names it gives are here, the same on every platform.

#include "vlm/Checks/Checks.h"

namespace checks {

// Where a signal comes from. Two signals support each other only when their sources differ: the hypervisor
// bit and the vendor leaf are both the processor's word, and a hypervisor that lies in one lies in the other.
enum class Source
{
    Processor,  // CPUID, and what the kernel learnt from it (/sys/hypervisor/type)
    Firmware,   // DMI / SMBIOS system and board strings
    Devices,    // PCI devices of a hypervisor, the virtio bus
    GuestTools, // services of a hypervisor's guest tools
};

struct VmSignal
{
    Source source;
    QString hypervisor; // empty when the signal names none (the hypervisor bit alone, a virtio device)
    QString evidence;
};

// The hypervisor a vendor leaf names; an unknown vendor is named by its own printable text.
QString hypervisorFromCpuidVendor(const QString &vendor);

// The hypervisor a firmware's vendor and product strings name (system or board); empty for physical makers.
QString hypervisorFromFirmware(const QString &vendor, const QString &product);

// The hypervisor a PCI vendor id belongs to, and a short label for the evidence ("virtio" names none).
struct PciVendor
{
    bool virtualDevice = false;
    QString hypervisor;
    QString label;
};
PciVendor pciVendor(uint vendorId);

// The processor's signals. A Hyper-V root partition is the physical machine under virtualization-based
// security: its CPUID speaks of Hyper-V although nothing runs below Windows, so it gives no signal.
QList<VmSignal> cpuidSignals(const Cpuid &cpuid);

// A finding needs a hypervisor named by some signal and signals from at least two sources; the name is taken
// from the processor first, then the firmware, the devices and the guest tools.
std::optional<Finding> vmFinding(const QList<VmSignal> &signalList);

} // namespace checks
