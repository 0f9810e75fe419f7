/*
 * Table-driven tests for two virtual-machine detectors: firmwareSignals reading SMBIOS type 1
 * (system) and type 2 (board) structures, and guestToolSignals asking a lookup callback for
 * service states. Each row pairs an input with the expected signals, flattened by lines() to
 * "hypervisor | evidence", so a mismatch prints whole readable lines and the order of signals
 * counts. After the text comparison every signal's source is checked as well: firmware for the
 * first detector, guest tools for the second.
 */
#include "vlm/Checks/WindowsSignals.h"

#include <QtTest>

using checks::SmbiosStructure;
using checks::VmSignal;

using State = w32::ServiceState;
// The service manager's view: every service not named is missing.
using Services = QMap<QString, State>;

// Without these declarations QTest::addColumn and QFETCH cannot hold the structure list or the
// service map in the data table.
Q_DECLARE_METATYPE(QList<SmbiosStructure>)
Q_DECLARE_METATYPE(Services)

namespace {

// "hypervisor | evidence", one line per signal, for readable failures.
QStringList lines(const QList<VmSignal> &signalList)
{
    // Keeps the detector's order, and an empty signal list gives an empty list equal to the
    // QStringList() rows.
    QStringList out;
    for (const VmSignal &s : signalList)
        out << s.hypervisor + QStringLiteral(" | ") + s.evidence;
    return out;
}

} // namespace

class TestWindowsSignals : public QObject
{
    Q_OBJECT

private slots:
    void readsFirmware_data()
    {
        QTest::addColumn<QList<SmbiosStructure>>("structures");
        QTest::addColumn<QStringList>("signalList");

        // Builds a type 1 structure then a type 2 one from narrow literals; where both match, the
        // expected lines keep that order.
        const auto table = [](const char *systemVendor, const char *systemProduct, const char *boardVendor,
                              const char *boardProduct) {
            return QList<SmbiosStructure>{{1, QString::fromUtf8(systemVendor), QString::fromUtf8(systemProduct)},
                                          {2, QString::fromUtf8(boardVendor), QString::fromUtf8(boardProduct)}};
        };

        QTest::newRow("ordinary PC") << table("Dell Inc.", "OptiPlex 7090", "Dell Inc.", "0KMG9K") << QStringList();
        // Same manufacturer string as the last virtual-machine row, but a real product name: a
        // vendor alone is never enough for a signal.
        QTest::newRow("Surface: Microsoft makes physical machines too")
            << table("Microsoft Corporation", "Surface Laptop 4", "Microsoft Corporation", "Surface Laptop 4")
            << QStringList();
        QTest::newRow("VirtualBox: system and board")
            << table("innotek GmbH", "VirtualBox", "Oracle Corporation", "VirtualBox")
            << QStringList{
                   QStringLiteral("VirtualBox | SMBIOS type 1: manufacturer \"innotek GmbH\", product \"VirtualBox\""),
                   QStringLiteral(
                       "VirtualBox | SMBIOS type 2: manufacturer \"Oracle Corporation\", product \"VirtualBox\"")};
        // The board describes the emulated chipset, so only the system structure yields a signal;
        // matching is per structure, not per machine.
        QTest::newRow("VMware: the system only, board of the emulated chipset")
            << table("VMware, Inc.", "VMware Virtual Platform", "Intel Corporation", "440BX Desktop Reference Platform")
            << QStringList{QStringLiteral("VMware | SMBIOS type 1: manufacturer \"VMware, Inc.\", product \"VMware "
                                          "Virtual Platform\"")};
        // A board structure with empty strings must give no signal rather than a false or empty
        // match.
        QTest::newRow("QEMU without a board structure")
            << QList<SmbiosStructure>{{1, QStringLiteral("QEMU"), QStringLiteral("Standard PC (Q35 + ICH9, 2009)")},
                                      {2, QString(), QString()}}
            << QStringList{QStringLiteral(
                   "QEMU | SMBIOS type 1: manufacturer \"QEMU\", product \"Standard PC (Q35 + ICH9, 2009)\"")};
        QTest::newRow("Hyper-V guest")
            << table("Microsoft Corporation", "Virtual Machine", "Microsoft Corporation", "Virtual Machine")
            << QStringList{QStringLiteral("Hyper-V | SMBIOS type 1: manufacturer \"Microsoft Corporation\", product "
                                          "\"Virtual Machine\""),
                           QStringLiteral("Hyper-V | SMBIOS type 2: manufacturer \"Microsoft Corporation\", product "
                                          "\"Virtual Machine\"")};
        // No structures at all: no signals, and the source loop in readsFirmware then checks
        // nothing.
        QTest::newRow("no table") << QList<SmbiosStructure>() << QStringList();
    }

    void readsFirmware()
    {
        QFETCH(QList<SmbiosStructure>, structures);

        const QList<VmSignal> found = checks::firmwareSignals(structures);
        QTEST(lines(found), "signalList");
        for (const VmSignal &s : found)
            QCOMPARE(s.source, checks::Source::Firmware);
    }

    void readsGuestTools_data()
    {
        QTest::addColumn<Services>("services");
        QTest::addColumn<QStringList>("signalList");

        // Held once so the rows below reuse the exact names the detector looks up.
        const QString heartbeat = QStringLiteral("vmicheartbeat");
        const QString shutdown = QStringLiteral("vmicshutdown");
        const QString exchange = QStringLiteral("vmickvpexchange");

        // Installed but stopped means nothing: the rows expect a signal only for State::Running.
        QTest::newRow("physical Windows: Hyper-V's integration services installed, stopped")
            << Services{{heartbeat, State::Stopped}, {shutdown, State::Stopped}, {exchange, State::Stopped}}
            << QStringList();
        // Unknown, the state when the service manager was not queried, counts as no evidence.
        QTest::newRow("service manager not asked")
            << Services{{QStringLiteral("VBoxService"), State::Unknown}} << QStringList();
        QTest::newRow("guest additions installed, not running")
            << Services{{QStringLiteral("VBoxService"), State::Stopped}} << QStringList();
        // One signal per running service, so two lines here and none for the stopped third.
        QTest::newRow("Hyper-V guest: integration services running, one stopped")
            << Services{{heartbeat, State::Running}, {shutdown, State::Running}, {exchange, State::Stopped}}
            << QStringList{QStringLiteral("Hyper-V | service vmicheartbeat: running"),
                           QStringLiteral("Hyper-V | service vmicshutdown: running")};
        QTest::newRow("VirtualBox guest additions")
            << Services{{QStringLiteral("VBoxService"), State::Running}}
            << QStringList{QStringLiteral("VirtualBox | service VBoxService: running")};
        QTest::newRow("VMware tools") << Services{{QStringLiteral("VMTools"), State::Running}}
                                      << QStringList{QStringLiteral("VMware | service VMTools: running")};
        QTest::newRow("QEMU guest agent") << Services{{QStringLiteral("QEMU-GA"), State::Running}}
                                          << QStringList{QStringLiteral("QEMU | service QEMU-GA: running")};
        // The expected order is the detector's own, not the map's: QMap sorts prl_tools before
        // xensvc.
        QTest::newRow("Xen and Parallels")
            << Services{{QStringLiteral("xensvc"), State::Running}, {QStringLiteral("prl_tools"), State::Running}}
            << QStringList{QStringLiteral("Xen | service xensvc: running"),
                           QStringLiteral("Parallels | service prl_tools: running")};
        // Running services whose names the detector does not look for give no signal.
        QTest::newRow("a running service of another name says nothing")
            << Services{{QStringLiteral("vmms"), State::Running}, {QStringLiteral("Spooler"), State::Running}}
            << QStringList();
    }

    void readsGuestTools()
    {
        QFETCH(Services, services);

        // The callback is the detector's only view of services; value() falls back to Missing for
        // any name the row leaves out.
        const QList<VmSignal> found =
            checks::guestToolSignals([&](const QString &service) { return services.value(service, State::Missing); });
        QTEST(lines(found), "signalList");
        for (const VmSignal &s : found)
            QCOMPARE(s.source, checks::Source::GuestTools);
    }
};

// No QApplication is built: these tests need neither an event loop nor widgets.
QTEST_APPLESS_MAIN(TestWindowsSignals)
#include "tst_windowssignals.moc"
