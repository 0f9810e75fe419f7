#pragma once

// How the Linux client reads its hardware: the processor from /proc/cpuinfo, graphics adapters from sysfs with
// their names from the PCI ID database. Pure functions over texts and directory trees, so tests can hand them
// a fixture.

#include "common/SysInfo/SysInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

namespace hw {

// The processor's model name from the text of /proc/cpuinfo: "model name" where the kernel gives one (x86),
// else the line other architectures use; empty when none is there.
QString cpuModel(const QByteArray &cpuinfo);

struct PciNames
{
    QString vendor;
    QString device;
};

// The vendor and device names the PCI ID database (pci.ids format) gives; empty where it has none.
PciNames pciNames(QIODevice &database, quint16 vendor, quint16 device);

// "<vendor> <device>", falling back to the numbers for what the database does not name.
QString pciAdapterName(const PciNames &names, quint16 vendor, quint16 device);

// The graphics adapters below the sysfs root `sysRoot` (normally "/sys"): every PCI display controller, then
// every DRM card that is not on PCI (a system-on-chip GPU), named by its driver. `pciIds` is the database file;
// without it PCI adapters are named by their numbers.
QList<GpuAdapter> displayAdapters(const QString &sysRoot, const QString &pciIds);

} // namespace hw
