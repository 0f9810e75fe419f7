#include "common/SysInfo/SysInfo.h"

#include "common/SysInfo/LinuxHardware.h"

#include <QFile>

#include <sys/sysinfo.h>

QString SysInfo::loadCpu()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    // A proc file has no size: read to its end rather than by its length.
    return cpuinfo.open(QIODevice::ReadOnly) ? hw::cpuModel(cpuinfo.readAll()) : QString();
}

QString SysInfo::loadMem()
{
    struct sysinfo info
    {};
    if (::sysinfo(&info) != 0)
        return memoryText(0);
    return memoryText(static_cast<quint64>(info.totalram) * info.mem_unit);
}

QStringList SysInfo::loadGpu()
{
    // Debian's pci.ids package installs the database here, other distributions under hwdata.
    QString database = QStringLiteral("/usr/share/misc/pci.ids");
    if (!QFile::exists(database))
        database = QStringLiteral("/usr/share/hwdata/pci.ids");
    QStringList gpus;
    const QList<GpuAdapter> adapters = hw::displayAdapters(QStringLiteral("/sys"), database);
    for (const GpuAdapter &adapter : adapters)
        gpus << adapterText(adapter);
    return gpus;
}
