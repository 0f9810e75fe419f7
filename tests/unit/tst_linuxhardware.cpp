/*
 * Unit tests for the Linux hardware probe in hw: the CPU model read from cpuinfo text, PCI names
 * looked up in a pci.ids database, and display adapters listed from a sysfs tree. The tree and the
 * database are fakes that writeFile and pciDevice build in a temporary directory. They are passed
 * to hw::displayAdapters as its root and its database path.
 */
#include "common/SysInfo/LinuxHardware.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Enough of the database's layout: comments, vendors, devices, subsystems, and the class list after them.
const QByteArray kPciIds = "# pci.ids excerpt\n"
                           "#\tvendor  vendor_name\n"
                           "10de  NVIDIA Corporation\n"
                           "\t1c81  GP107 [GeForce GTX 1050]\n"
                           "\t\t1043 85d7  GeForce GTX 1050 2GB\n"
                           "1af4  Red Hat, Inc.\n"
                           "\t1050  Virtio 1.0 GPU\n"
                           "8086  Intel Corporation\n"
                           "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                           "C 03  Display controller\n"
                           "\t00  VGA compatible controller\n"
                           "\t\t00  VGA controller\n";

// Creates the parent directories first, because QFile::open does not create them; WriteOnly
// replaces any earlier content.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Lays out one device as sysfs does, under bus/pci/devices/<slot>, with class, vendor and device
// written as hex text ending in a newline, for example "0x8086\n".
void pciDevice(const QString &root, const QString &slot, const QByteArray &cls, const QByteArray &vendor,
               const QByteArray &device)
{
    const QString dir = root + QStringLiteral("/bus/pci/devices/") + slot;
    writeFile(dir + QStringLiteral("/class"), cls + '\n');
    writeFile(dir + QStringLiteral("/vendor"), vendor + '\n');
    writeFile(dir + QStringLiteral("/device"), device + '\n');
}

} // namespace

// Each data function feeds rows to the slot of the same name without _data, and that slot runs
// once per row.
class TestLinuxHardware : public QObject
{
    Q_OBJECT

private slots:
    void cpuModel_data()
    {
        QTest::addColumn<QByteArray>("cpuinfo");
        QTest::addColumn<QString>("model");
        // Only the first processor's model name is taken, so "second" is ignored; the lowercase
        // key "model" with 158 is not taken either, unlike "Model" in the board row below.
        QTest::newRow("x86") << QByteArray("processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
                                           "model\t\t: 158\nmodel name\t: Intel(R) Core(TM) i5-8500 CPU @ 3.00GHz\n"
                                           "\nprocessor\t: 1\nmodel name\t: second\n")
                             << QStringLiteral("Intel(R) Core(TM) i5-8500 CPU @ 3.00GHz");
        // Here the model sits under a capitalised "Processor" key.
        QTest::newRow("32-bit ARM") << QByteArray("Processor\t: ARMv7 Processor rev 4 (v7l)\nprocessor\t: 0\n"
                                                  "Hardware\t: BCM2835\n")
                                    << QStringLiteral("ARMv7 Processor rev 4 (v7l)");
        // With no processor model present, the board's "Model" line is used.
        QTest::newRow("ARM board name only") << QByteArray("processor\t: 0\nBogoMIPS\t: 108.00\n"
                                                           "Model\t\t: Raspberry Pi 4 Model B Rev 1.4\n")
                                             << QStringLiteral("Raspberry Pi 4 Model B Rev 1.4");
        // A key whose value is blank does not end the search; the next one that has text wins.
        QTest::newRow("empty value skipped")
            << QByteArray("model name\t: \nmodel name\t: real one\n") << QStringLiteral("real one");
        // No known key gives an empty result.
        QTest::newRow("nothing known") << QByteArray("processor\t: 0\nflags\t: fpu\n") << QString();
    }
    void cpuModel()
    {
        QFETCH(QByteArray, cpuinfo);
        QFETCH(QString, model);
        QCOMPARE(hw::cpuModel(cpuinfo), model);
    }

    void pciNames_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("name");
        // The vendor line's text and the device line beneath it are joined by one space.
        QTest::newRow("vendor and device")
            << 0x10de << 0x1c81 << QStringLiteral("NVIDIA Corporation GP107 [GeForce GTX 1050]");
        // Intel is the last vendor block, and it is ended by the class list rather than by another
        // vendor.
        QTest::newRow("last vendor before the classes")
            << 0x8086 << 0x3e92 << QStringLiteral("Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
        // 1c81 exists only under NVIDIA, so for Red Hat the vendor name is kept and the device
        // falls back to its four-digit lowercase hex id.
        QTest::newRow("device of another vendor not taken")
            << 0x1af4 << 0x1c81 << QStringLiteral("Red Hat, Inc. device 1c81");
        // The class list follows the Intel block, and its "\t00" line must not match device 0000.
        QTest::newRow("class entries are no devices")
            << 0x8086 << 0x0000 << QStringLiteral("Intel Corporation device 0000");
        // When neither name is known, both ids appear as vendor:device in hex.
        QTest::newRow("unknown vendor") << 0x1234 << 0x1111 << QStringLiteral("PCI device 1234:1111");
    }
    void pciNames()
    {
        QFETCH(int, vendor);
        QFETCH(int, device);
        QFETCH(QString, name);
        // QBuffer needs a non-const QByteArray, so the shared constant is copied into a local.
        QByteArray data = kPciIds;
        QBuffer database(&data);
        QVERIFY(database.open(QIODevice::ReadOnly));
        // The int columns are narrowed to quint16 ids.
        const auto v = static_cast<quint16>(vendor);
        const auto d = static_cast<quint16>(device);
        // pciNames looks both names up in the open database; pciAdapterName turns them into the
        // display text, using the ids where a name is missing.
        QCOMPARE(hw::pciAdapterName(hw::pciNames(database, v, d), v, d), name);
    }

    // A sysfs tree with a graphics card, an integrated GPU, a network card, and a DRM card of a system on chip.
    void displayAdaptersFromSysfs()
    {
        // The temporary directory serves as the sysfs root and is removed when the test ends.
        QTemporaryDir root;
        const QString r = root.path();
        writeFile(r + QStringLiteral("/pci.ids"), kPciIds);
        // Class 0x030000 falls under the excerpt's "C 03 Display controller"; the 0x020000 device
        // at 00:03.0 is not a display class and is expected to be left out.
        pciDevice(r, QStringLiteral("0000:00:02.0"), "0x030000", "0x8086", "0x3e92");
        pciDevice(r, QStringLiteral("0000:00:03.0"), "0x020000", "0x1af4", "0x1041");
        pciDevice(r, QStringLiteral("0000:01:00.0"), "0x030000", "0x10de", "0x1c81");
        // Class 0x038000 still begins with 03, so this device counts as a display adapter too.
        pciDevice(r, QStringLiteral("0000:02:00.0"), "0x038000", "0x1002", "0x73bf");
        // amdgpu reports its memory; 0x1002 is not in the excerpt.
        writeFile(r + QStringLiteral("/bus/pci/devices/0000:02:00.0/mem_info_vram_total"), "17163091968\n");
        // The expected text shows these sizes as 16G and 8G: 17163091968 bytes is just under 16
        // GiB, and 8589934592 is exactly 8 GiB.
        writeFile(r + QStringLiteral("/bus/pci/devices/0000:02:00.0/mem_info_gtt_total"), "8589934592\n");
        // DRM: a PCI card (already listed) and a platform one named by its driver.
        const QString drm = r + QStringLiteral("/class/drm");
        QDir().mkpath(drm + QStringLiteral("/card0/device"));
        QDir().mkpath(r + QStringLiteral("/bus/pci"));
        // card0's subsystem link points at the PCI bus, which marks it as a PCI card that must not
        // be listed a second time.
        QVERIFY(QFile::link(r + QStringLiteral("/bus/pci"), drm + QStringLiteral("/card0/device/subsystem")));
        QDir().mkpath(drm + QStringLiteral("/card1/device"));
        QDir().mkpath(r + QStringLiteral("/bus/platform/drivers/vc4-drm"));
        QDir().mkpath(r + QStringLiteral("/bus/platform/other"));
        // card1's subsystem is the platform bus and its driver link ends in vc4-drm, which is the
        // name the expected list gives it.
        QVERIFY(QFile::link(r + QStringLiteral("/bus/platform"), drm + QStringLiteral("/card1/device/subsystem")));
        QVERIFY(QFile::link(r + QStringLiteral("/bus/platform/drivers/vc4-drm"),
                            drm + QStringLiteral("/card1/device/driver")));
        // A connector entry and a render node sit beside the cards, and neither appears among the
        // four expected adapters.
        QDir().mkpath(drm + QStringLiteral("/card1-HDMI-A-1"));
        QDir().mkpath(drm + QStringLiteral("/renderD128"));

        QStringList texts;
        const QList<GpuAdapter> adapters = hw::displayAdapters(r, r + QStringLiteral("/pci.ids"));
        for (const GpuAdapter &a : adapters)
            texts << SysInfo::adapterText(a);
        // The expected order follows the PCI slots, with the platform card last and the network
        // card at 00:03.0 absent.
        QCOMPARE(texts, (QStringList{QStringLiteral("Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]"),
                                     QStringLiteral("NVIDIA Corporation GP107 [GeForce GTX 1050]"),
                                     QStringLiteral("PCI device 1002:73bf (16G/0G/8G)"), QStringLiteral("vc4-drm")}));

        // Without the database the numbers stand in for the names.
        const QList<GpuAdapter> unnamed = hw::displayAdapters(r, r + QStringLiteral("/no-such-file"));
        // With a missing database, the first adapter (the Intel one) falls back to its ids.
        QCOMPARE(unnamed.first().description, QStringLiteral("PCI device 8086:3e92"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLinuxHardware)
#include "tst_linuxhardware.moc"
