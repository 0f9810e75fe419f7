/*
 * Checks how SysInfo turns a machine description into banner text, JSON and the GPU and memory
 * strings. Most tests build a SysInfo from a Record made by fixedRecord, so the expected output
 * can be written as literal strings. Only describesThisMachine reads the real machine, through the
 * shared instance, and so it checks the shape of the values rather than the values. Each
 * data-driven test pairs a _data slot that fills QTest rows with a slot that fetches them with
 * QFETCH, so the column names and types in each pair must match exactly.
 */
#include "common/SysInfo/SysInfo.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

// Registers GpuAdapter with the meta-type system so that QList<GpuAdapter> can serve as a QTest
// column and be fetched with QFETCH in dxgiSoftwareAdapterDropped.
Q_DECLARE_METATYPE(GpuAdapter)

namespace {

// 2^30 bytes. memoryText and adapterText are fed multiples and fractions of it, such as 3 * kGiB /
// 2, which must read as 1.5G.
constexpr quint64 kGiB = 1073741824;

// Every field except the two lists is fixed, so the banner and JSON expectations can be written as
// literals. mem is already text here, not a byte count, so memoryText plays no part in these
// tests.
SysInfo::Record fixedRecord(const QStringList &gpus, const QStringList &eths)
{
    SysInfo::Record r;
    r.arch = QStringLiteral("i386");
    r.host = QStringLiteral("ROOM3-PC17");
    r.os = QStringLiteral("windows 10 x86_64");
    r.kernel = QStringLiteral("winnt 10.0.19045");
    r.cpu = QStringLiteral("Intel(R) Core(TM) i5-8500 CPU @ 3.00GHz");
    r.gpus = gpus;
    r.mem = QStringLiteral("15.8847 GB");
    r.eths = eths;
    r.sslLibrary = QStringLiteral("OpenSSL 1.1.1q  5 Jul 2022");
    r.sslBuild = QStringLiteral("OpenSSL 1.1.1g  21 Apr 2020");
    return r;
}

// Takes the three memory sizes in bytes, in the order they appear in the adapter text. The ids,
// the software flag and memoryKnown keep their defaults unless a caller sets them afterwards.
GpuAdapter adapter(const QString &description, quint64 video, quint64 system, quint64 shared)
{
    GpuAdapter a;
    a.description = description;
    a.dedicatedVideo = video;
    a.dedicatedSystem = system;
    a.shared = shared;
    return a;
}

// Rule printed at both the top and the bottom of the banner; the expected text in banner() starts
// and ends with it.
const QString kBorder = QStringLiteral("+--------------------------------------------------------------------");

} // namespace

class TestSysInfo : public QObject
{
    Q_OBJECT

private slots:
    void banner_data()
    {
        QTest::addColumn<QStringList>("gpus");
        QTest::addColumn<QStringList>("eths");
        // A list's label appears only on its first entry, and an empty list produces no line at
        // all.
        QTest::addColumn<QStringList>("middle"); // the lines between Mem and SSL
        const QString gpu1 = QStringLiteral("NVIDIA GeForce GTX 1050 (2G/0G/7.9G)");
        const QString gpu2 = QStringLiteral("Intel(R) UHD Graphics 630 (0.12G/0G/7.9G)");
        const QString eth1 = QStringLiteral("00:1A:2B:3C:4D:5E @ 10.1.3.17");
        const QString eth2 = QStringLiteral("00:1A:2B:3C:4D:5F @ fd00::17");
        // With both lists empty, the Mem line is followed directly by the SSL line.
        QTest::newRow("no graphics or network line") << QStringList() << QStringList() << QStringList();
        QTest::newRow("one of each") << QStringList{gpu1} << QStringList{eth1}
                                     << QStringList{QStringLiteral("+ GPU:     ") + gpu1,
                                                    QStringLiteral("+ Eth:     ") + eth1};
        // Later entries get a blank label of the same width as "GPU:" or "Eth:", so every value
        // starts in the same column.
        QTest::newRow("further entries under their first")
            << QStringList{gpu1, gpu2} << QStringList{eth1, eth2}
            << QStringList{QStringLiteral("+ GPU:     ") + gpu1, QStringLiteral("+          ") + gpu2,
                           QStringLiteral("+ Eth:     ") + eth1, QStringLiteral("+          ") + eth2};
        // An empty GPU list removes its line without leaving a gap before the Eth line.
        QTest::newRow("network without graphics")
            << QStringList() << QStringList{eth1} << QStringList{QStringLiteral("+ Eth:     ") + eth1};
    }
    void banner()
    {
        QFETCH(QStringList, gpus);
        QFETCH(QStringList, eths);
        QFETCH(QStringList, middle);
        const SysInfo info(fixedRecord(gpus, eths));
        // The lines from the fixed record that every row shares; only the part between Mem and SSL
        // differs from row to row.
        QStringList lines{kBorder,
                          QStringLiteral("+ Arch:    i386"),
                          QStringLiteral("+ Host:    ROOM3-PC17"),
                          QStringLiteral("+ OS:      windows 10 x86_64"),
                          QStringLiteral("+ Kernel:  winnt 10.0.19045"),
                          QStringLiteral("+ CPU:     Intel(R) Core(TM) i5-8500 CPU @ 3.00GHz"),
                          QStringLiteral("+ Mem:     15.8847 GB")};
        lines << middle;
        // The runtime SSL library comes first and the build-time library second, joined by " / ".
        lines << QStringLiteral("+ SSL:     OpenSSL 1.1.1q  5 Jul 2022 / OpenSSL 1.1.1g  21 Apr 2020") << kBorder;
        // Every line starts on a line of its own, the first one too: the banner begins below the log prefix.
        QCOMPARE(info.bannerText(), QStringLiteral("\n    ") + lines.join(QStringLiteral("\n    ")));
    }

    // Pins the exact compact JSON, key order included. QJsonObject keeps its keys sorted, so the
    // expected text lists them alphabetically, with app as a nested object holding arch, emode,
    // the build-time ssl string and version.
    void jsonFormKeysInOrder()
    {
        // The application version is process-wide state; setting it makes the app.version value
        // predictable.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
        const SysInfo info(
            fixedRecord({QStringLiteral("GPU A (4G/0G/8G)")}, {QStringLiteral("00:1A:2B:3C:4D:5E @ 10.1.3.17"),
                                                               QStringLiteral("00:1A:2B:3C:4D:5F @ 10.2.0.9")}));
        // The compact form has no whitespace, so the comparison checks values and their order byte
        // for byte.
        const QByteArray text = QJsonDocument(info.toJson()).toJson(QJsonDocument::Compact);
        QCOMPARE(text,
                 QByteArray(R"j({"app":{"arch":"i386","emode":"RidaDiza","ssl":"OpenSSL 1.1.1g  21 Apr 2020",)j"
                            R"j("version":"1.2.0-221103182620"},"cpu":"Intel(R) Core(TM) i5-8500 CPU @ 3.00GHz",)j"
                            R"j("eths":["00:1A:2B:3C:4D:5E @ 10.1.3.17","00:1A:2B:3C:4D:5F @ 10.2.0.9"],)j"
                            R"j("gpus":["GPU A (4G/0G/8G)"],"host":"ROOM3-PC17","kernel":"winnt 10.0.19045",)j"
                            R"j("mem":"15.8847 GB","os":"windows 10 x86_64","ssl":"OpenSSL 1.1.1q  5 Jul 2022"})j"));
        // Empty lists stay in the object as empty arrays.
        const QJsonObject bare = SysInfo(fixedRecord({}, {})).toJson();
        // Checking that the value is an array and that it is empty makes a missing key fail: a
        // missing key reads as undefined, not as an array.
        QVERIFY(bare.value(QStringLiteral("gpus")).isArray() && bare.value(QStringLiteral("gpus")).toArray().isEmpty());
        QVERIFY(bare.value(QStringLiteral("eths")).isArray() && bare.value(QStringLiteral("eths")).toArray().isEmpty());
    }

    // The formatters run inside the data function and the test only compares results, so each row
    // name describes its input case.
    void memoryAndAdapterTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // 17056066752 / 2^30 = 15.8847..., which is printed as 15.8847.
        QTest::newRow("memory, six digits") << SysInfo::memoryText(17056066752ULL) << QStringLiteral("15.8847 GB");
        // An exact multiple prints without decimals: 16 GiB reads as "16 GB".
        QTest::newRow("memory, whole GiB") << SysInfo::memoryText(16 * kGiB) << QStringLiteral("16 GB");
        // Zero is printed as "0 GB" rather than as an empty string.
        QTest::newRow("memory, unknown") << SysInfo::memoryText(0) << QStringLiteral("0 GB");
        // The sizes in the parentheses are dedicated video, dedicated system and shared memory, in
        // that order.
        QTest::newRow("adapter, 4G/0G/8G")
            << SysInfo::adapterText(adapter(QStringLiteral("GPU"), 4 * kGiB, 0, 8 * kGiB))
            << QStringLiteral("GPU (4G/0G/8G)");
        QTest::newRow("adapter, 1.5 GiB") << SysInfo::adapterText(adapter(QStringLiteral("GPU"), 3 * kGiB / 2, 0, 0))
                                          << QStringLiteral("GPU (1.5G/0G/0G)");
        // 3.96 GiB is shown as 4G, so the figure is rounded rather than cut, and no trailing ".0"
        // remains.
        QTest::newRow("adapter, 3.96 GiB rounds to 4")
            << SysInfo::adapterText(adapter(QStringLiteral("GPU"), quint64(3.96 * kGiB), 0, 0))
            << QStringLiteral("GPU (4G/0G/0G)");
        // kGiB / 8 is 0.125 GiB and is expected as 0.13G.
        QTest::newRow("adapter, 128 MiB")
            << SysInfo::adapterText(adapter(QStringLiteral("Intel(R) UHD Graphics 630"), kGiB / 8, 0, 8 * kGiB))
            << QStringLiteral("Intel(R) UHD Graphics 630 (0.13G/0G/8G)");
        GpuAdapter unknown = adapter(QStringLiteral("Red Hat, Inc. Virtio 1.0 GPU"), 0, 0, 0);
        // With memoryKnown false, the parentheses are left out entirely rather than filled with
        // zeros.
        unknown.memoryKnown = false;
        QTest::newRow("adapter, memory not told")
            << SysInfo::adapterText(unknown) << QStringLiteral("Red Hat, Inc. Virtio 1.0 GPU");
    }
    void memoryAndAdapterTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // DXGI lists Microsoft's software renderer (usually last, but not on every machine, and not at all on some);
    // it is never shown, and every real adapter is, in DXGI's order.
    void dxgiSoftwareAdapterDropped_data()
    {
        // Each row gives adapters in enumeration order and the texts expected back; the two lists
        // differ only by the adapters that are dropped.
        QTest::addColumn<QList<GpuAdapter>>("adapters");
        QTest::addColumn<QStringList>("texts");
        GpuAdapter card = adapter(QStringLiteral("NVIDIA GeForce GTX 1050"), 2 * kGiB, 0, 8 * kGiB);
        card.vendorId = 0x10de;
        card.deviceId = 0x1c81;
        GpuAdapter intel = adapter(QStringLiteral("Intel(R) UHD Graphics 630"), kGiB / 8, 0, 8 * kGiB);
        intel.vendorId = 0x8086;
        intel.deviceId = 0x3e92;
        // This adapter can be recognised both by its vendor and device ids and by its software
        // flag. basicUnflagged clears the flag so that only the ids can drop it.
        GpuAdapter basic = adapter(QStringLiteral("Microsoft Basic Render Driver"), 0, 0, 8 * kGiB);
        basic.vendorId = 0x1414;
        basic.deviceId = 0x8c;
        basic.software = true;
        GpuAdapter basicUnflagged = basic;
        basicUnflagged.software = false;
        // This adapter has other vendor and device ids and only its flag marks it, so only the
        // flag can drop it.
        GpuAdapter warp = adapter(QStringLiteral("Software renderer"), 0, 0, 4 * kGiB);
        warp.vendorId = 0x1af4;
        warp.deviceId = 0x1050;
        warp.software = true;
        // Microsoft's adapter of a remote session is a display, not a renderer without hardware.
        GpuAdapter remote = adapter(QStringLiteral("Microsoft Remote Display Adapter"), 0, 0, 0);
        // Same vendor id as basic but device id 0. A filter on the vendor alone would wrongly drop
        // this display adapter.
        remote.vendorId = 0x1414;
        remote.deviceId = 0x0;
        const QString cardText = QStringLiteral("NVIDIA GeForce GTX 1050 (2G/0G/8G)");
        const QString intelText = QStringLiteral("Intel(R) UHD Graphics 630 (0.13G/0G/8G)");
        QTest::newRow("card and software adapter") << QList<GpuAdapter>{card, basic} << QStringList{cardText};
        QTest::newRow("single adapter") << QList<GpuAdapter>{basic} << QStringList();
        QTest::newRow("none") << QList<GpuAdapter>() << QStringList();
        QTest::newRow("one real adapter only") << QList<GpuAdapter>{card} << QStringList{cardText};
        QTest::newRow("two real adapters, in order")
            << QList<GpuAdapter>{intel, card} << QStringList{intelText, cardText};
        // Dropping works per adapter, not by position: the middle entry goes and the other two
        // keep their order.
        QTest::newRow("software adapter not last")
            << QList<GpuAdapter>{card, basic, intel} << QStringList{cardText, intelText};
        QTest::newRow("Basic Render Driver by its ids, without the flag")
            << QList<GpuAdapter>{basicUnflagged, card} << QStringList{cardText};
        QTest::newRow("another vendor's software adapter by its flag")
            << QList<GpuAdapter>{card, warp} << QStringList{cardText};
        // The zero sizes still appear as (0G/0G/0G) because memoryKnown keeps its default here,
        // unlike the memoryKnown = false row.
        QTest::newRow("Microsoft's remote display adapter kept")
            << QList<GpuAdapter>{remote, basic}
            << QStringList{QStringLiteral("Microsoft Remote Display Adapter (0G/0G/0G)")};
    }
    void dxgiSoftwareAdapterDropped()
    {
        QFETCH(QList<GpuAdapter>, adapters);
        QFETCH(QStringList, texts);
        // dxgiAdapterTexts is static and does the filtering and the formatting in one call.
        QCOMPARE(SysInfo::dxgiAdapterTexts(adapters), texts);
    }

    void describesThisMachine()
    {
        const SysInfo &info = SysInfo::instance();
        // instance() hands back the same object on every call.
        QCOMPARE(&SysInfo::instance(), &info);
        const SysInfo::Record &r = info.record();
        // arch is the architecture the program was built for, while os ends with the architecture
        // it runs on; the two differ for a 32-bit build on a 64-bit system.
        QCOMPARE(r.arch, QSysInfo::buildCpuArchitecture());
        QCOMPARE(r.host, QSysInfo::machineHostName());
        QVERIFY(r.os.endsWith(QSysInfo::currentCpuArchitecture()));
        QVERIFY(!r.cpu.isEmpty());
        // The leading [1-9] rejects "0 GB", so a failed memory query fails here even though
        // memoryText accepts 0.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^[1-9][\d.]* GB$)")).match(r.mem).hasMatch(), qPrintable(r.mem));
        for (const QString &eth : r.eths)
            QVERIFY2(QRegularExpression(QStringLiteral("^.+ @ .+$")).match(eth).hasMatch(), qPrintable(eth));
        // ssl() joins the runtime and build-time library names with " / ", as the banner does.
        QVERIFY(info.ssl().contains(QStringLiteral(" / ")));
        // The JSON mem is the same text as the record's field, not worked out a second time.
        QCOMPARE(info.toJson().value(QStringLiteral("mem")).toString(), r.mem);
    }
};

// A QCoreApplication exists without a GUI, which setApplicationVersion and describesThisMachine
// rely on.
QTEST_GUILESS_MAIN(TestSysInfo)
#include "tst_sysinfo.moc"
