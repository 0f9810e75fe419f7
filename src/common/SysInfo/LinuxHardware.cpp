/*
 * Reads Linux hardware facts from text and directory trees that are passed in. `cpuModel` searches
 * cpuinfo text for a model line, trying keys in order of preference. `pciNames` scans a pci.ids
 * stream for a vendor block and then a device line inside it, and `pciAdapterName` turns the
 * result into a name with numeric fallbacks. `displayAdapters` walks the PCI devices for display
 * controllers, naming each from a freshly opened database and reading amdgpu memory sizes. It then
 * adds the DRM cards that are not on PCI.
 */
#include "common/SysInfo/LinuxHardware.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace hw {

namespace {

QByteArray readValue(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file yields an empty array, which then fails every number parse in
    // the callers.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

bool readHex(const QString &path, uint &value)
{
    bool ok = false;
    value = QString::fromLatin1(readValue(path)).toUInt(&ok, 16);
    return ok;
}

// amdgpu tells its video memory and the system memory it can map; other drivers tell nothing.
void readMemory(const QString &deviceDir, GpuAdapter &adapter)
{
    bool vramOk = false;
    bool gttOk = false;
    const quint64 vram = readValue(deviceDir + QStringLiteral("/mem_info_vram_total")).toULongLong(&vramOk);
    const quint64 gtt = readValue(deviceDir + QStringLiteral("/mem_info_gtt_total")).toULongLong(&gttOk);
    // Both files must parse. Otherwise `memoryKnown` turns false and the sizes keep their zero
    // defaults; `dedicatedSystem` is never set here.
    adapter.memoryKnown = vramOk && gttOk;
    if (adapter.memoryKnown) {
        adapter.dedicatedVideo = vram;
        adapter.shared = gtt;
    }
}

} // namespace

QString cpuModel(const QByteArray &cpuinfo)
{
    // In order of preference: x86, 32-bit ARM, MIPS, PowerPC, then the board name some ARM kernels give.
    static const char *const keys[] = {"model name", "Processor", "cpu model", "cpu", "Hardware", "Model"};
    const QList<QByteArray> lines = cpuinfo.split('\n');
    // Keys form the outer loop, so a preferred key anywhere beats an earlier line with a lesser
    // key. Keys are compared exactly after trimming: "cpu family" does not match "cpu". A key with
    // an empty value lets the search go on.
    for (const char *key : keys) {
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed() != key)
                continue;
            const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
            if (!value.isEmpty())
                return value;
        }
    }
    return QString();
}

PciNames pciNames(QIODevice &database, quint16 vendor, quint16 device)
{
    // Lowercase hex padded to four digits: 0x10de becomes "10de" and 0x8c becomes "008c", as
    // pci.ids writes them.
    const QByteArray vendorId = QByteArray::number(vendor, 16).rightJustified(4, '0');
    const QByteArray deviceId = QByteArray::number(device, 16).rightJustified(4, '0');
    PciNames names;
    bool inVendor = false;
    while (!database.atEnd()) {
        const QByteArray line = database.readLine();
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        // Vendors come first; the device classes ("C xx") follow them.
        if (line.startsWith("C "))
            break;
        // A line without a leading tab is a vendor line, and one seen after the matching vendor
        // ends the search.
        if (line.at(0) != '\t') {
            if (inVendor)
                break;
            inVendor = line.startsWith(vendorId + "  ");
            if (inVendor)
                names.vendor = QString::fromUtf8(line.mid(6).trimmed());
            continue;
        }
        // Subsystem lines begin with two tabs, so they never match.
        if (inVendor && line.startsWith('\t' + deviceId + "  ")) {
            names.device = QString::fromUtf8(line.mid(7).trimmed());
            break;
        }
    }
    return names;
}

QString pciAdapterName(const PciNames &names, quint16 vendor, quint16 device)
{
    // With no names, vendor 0x10de and device 0x1c82 give "PCI device 10de:1c82"; with only a
    // vendor name they give "<vendor> device 1c82".
    const QString deviceId = QStringLiteral("%1").arg(device, 4, 16, QLatin1Char('0'));
    if (names.vendor.isEmpty())
        return QStringLiteral("PCI device %1:%2").arg(vendor, 4, 16, QLatin1Char('0')).arg(deviceId);
    if (names.device.isEmpty())
        return QStringLiteral("%1 device %2").arg(names.vendor, deviceId);
    return names.vendor + QLatin1Char(' ') + names.device;
}

QList<GpuAdapter> displayAdapters(const QString &sysRoot, const QString &pciIds)
{
    QList<GpuAdapter> adapters;

    const QDir pci(sysRoot + QStringLiteral("/bus/pci/devices"));
    const QStringList pciSlots = pci.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &slot : pciSlots) {
        const QString dir = pci.filePath(slot);
        uint pciClass = 0, vendor = 0, device = 0;
        // The class file holds a 24-bit class code whose top byte 0x03 marks a display controller.
        if (!readHex(dir + QStringLiteral("/class"), pciClass) || (pciClass >> 16) != 0x03)
            continue;
        if (!readHex(dir + QStringLiteral("/vendor"), vendor) || !readHex(dir + QStringLiteral("/device"), device))
            continue;
        PciNames names;
        // The database is reopened for each adapter so that every scan starts at its top; if it
        // cannot be opened, the names stay empty and numbers are used.
        QFile database(pciIds);
        if (database.open(QIODevice::ReadOnly))
            names = pciNames(database, static_cast<quint16>(vendor), static_cast<quint16>(device));
        GpuAdapter adapter;
        adapter.description = pciAdapterName(names, static_cast<quint16>(vendor), static_cast<quint16>(device));
        readMemory(dir, adapter);
        adapters << adapter;
    }

    const QDir drm(sysRoot + QStringLiteral("/class/drm"));
    static const QRegularExpression card(QStringLiteral("^card\\d+$"));
    const QStringList cards = drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : cards) {
        // Only "cardN" entries count, so connector entries such as "card0-HDMI-A-1" are skipped.
        if (!card.match(name).hasMatch())
            continue;
        const QString device = drm.filePath(name) + QStringLiteral("/device");
        // A card whose subsystem link ends in "/pci" was already listed by the PCI loop.
        if (QFileInfo(device + QStringLiteral("/subsystem")).symLinkTarget().endsWith(QLatin1String("/pci")))
            continue;
        const QString driver = QFileInfo(QFileInfo(device + QStringLiteral("/driver")).symLinkTarget()).fileName();
        GpuAdapter adapter;
        // Without a driver link the driver name is empty, and the card's own name is used.
        adapter.description = driver.isEmpty() ? name : driver;
        // Must be cleared explicitly, since `GpuAdapter` defaults it to true.
        adapter.memoryKnown = false;
        adapters << adapter;
    }
    return adapters;
}

} // namespace hw
