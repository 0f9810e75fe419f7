#include "vlm/Checks/Probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace checks::probe {

namespace {

QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

// /sys/hypervisor/type is filled by the kernel from what the hypervisor told it, so it counts with CPUID.
void hypervisorType(const Roots &roots, QList<VmSignal> &out)
{
    const QString path = roots.sys + QStringLiteral("/hypervisor/type");
    const QString type = readText(path);
    if (type.isEmpty())
        return;
    const QString name = type == QLatin1String("xen") ? QStringLiteral("Xen") : type;
    out << VmSignal{Source::Processor, name, QStringLiteral("%1: %2").arg(path, type)};
}

// DMI is absent on machines without SMBIOS (many ARM boards, some hypervisors): absence says nothing.
void dmi(const Roots &roots, QList<VmSignal> &out)
{
    const QString dir = roots.sys + QStringLiteral("/class/dmi/id/");
    const QStringList pairs[] = {{QStringLiteral("sys_vendor"), QStringLiteral("product_name")},
                                 {QStringLiteral("board_vendor"), QStringLiteral("board_name")}};
    for (const QStringList &pair : pairs) {
        const QString vendor = readText(dir + pair[0]);
        const QString product = readText(dir + pair[1]);
        const QString name = hypervisorFromFirmware(vendor, product);
        if (name.isEmpty())
            continue;
        QStringList read;
        if (!vendor.isEmpty())
            read << QStringLiteral("%1%2: \"%3\"").arg(dir, pair[0], vendor);
        if (!product.isEmpty())
            read << QStringLiteral("%1%2: \"%3\"").arg(dir, pair[1], product);
        out << VmSignal{Source::Firmware, name, read.join(QLatin1String(", "))};
    }
}

void pciDevices(const Roots &roots, QList<VmSignal> &out)
{
    const QDir dir(roots.sys + QStringLiteral("/bus/pci/devices"));
    const QStringList slots_ = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // One signal per vendor, naming its first device and how many more there are.
    QMap<uint, QStringList> byVendor;
    for (const QString &slot : slots_) {
        const QString path = dir.filePath(slot) + QStringLiteral("/vendor");
        bool ok = false;
        const uint id = readText(path).toUInt(&ok, 16);
        if (ok && pciVendor(id).virtualDevice)
            byVendor[id] << path;
    }
    for (auto it = byVendor.cbegin(); it != byVendor.cend(); ++it) {
        const PciVendor v = pciVendor(it.key());
        QString evidence =
            QStringLiteral("%1: 0x%2 (%3)").arg(it.value().first()).arg(it.key(), 4, 16, QLatin1Char('0')).arg(v.label);
        if (it.value().size() > 1)
            evidence += QStringLiteral(" and %1 more").arg(it.value().size() - 1);
        out << VmSignal{Source::Devices, v.hypervisor, evidence};
    }
}

void virtioBus(const Roots &roots, QList<VmSignal> &out)
{
    const QString path = roots.sys + QStringLiteral("/bus/virtio/devices");
    const QStringList devices =
        QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    if (devices.isEmpty())
        return;
    out << VmSignal{Source::Devices, QString(),
                    QStringLiteral("%1: %2 device(s) (%3)").arg(path).arg(devices.size()).arg(devices.first())};
}

} // namespace

QList<VmSignal> vmSignals(const Roots &roots)
{
    QList<VmSignal> out;
    hypervisorType(roots, out);
    dmi(roots, out);
    pciDevices(roots, out);
    virtioBus(roots, out);
    return out;
}

QList<RunningProcess> runningProcesses(const Roots &roots)
{
    QList<RunningProcess> list;
    const QDir proc(roots.proc);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        RunningProcess process;
        process.pid = pid;
        const QString comm = proc.filePath(entry) + QStringLiteral("/comm");
        const QString name = readText(comm);
        if (!name.isEmpty())
            process.names << ProcessName{name, comm, QString()};
        // The link of another user's process is not readable without privileges; the command name remains.
        // A program renamed or removed while running still shows its original file, marked " (deleted)".
        const QString exe = proc.filePath(entry) + QStringLiteral("/exe");
        QString target = QFile::symLinkTarget(exe);
        if (!target.isEmpty()) {
            if (target.endsWith(QLatin1String(" (deleted)")))
                target.chop(10);
            process.names << ProcessName{QFileInfo(target).fileName(), exe, target};
        }
        // A process that ended between the listing and the reads has no names and is left out.
        if (!process.names.isEmpty())
            list << process;
    }
    return list;
}

} // namespace checks::probe
