#include "support/StandIn.h"
#include "vlm/Checks/Checks.h"
#include "vlm/Checks/RemoteRule.h"
#include "vlm/Checks/VmRule.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using checks::Finding;

namespace {

// A machine as the checks see it: a /sys and a /proc in a temporary directory, holding only what a case writes.
class FakeMachine
{
public:
    checks::Roots roots() const
    {
        checks::Roots r;
        r.sys = m_dir.path() + QStringLiteral("/sys");
        r.proc = m_dir.path() + QStringLiteral("/proc");
        return r;
    }

    void write(const QString &relative, const QByteArray &content)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
        f.write(content);
    }

    // The kernel ends sysfs and comm values with a newline.
    void dmi(const QString &field, const QString &value)
    {
        write(QStringLiteral("sys/class/dmi/id/") + field, value.toUtf8() + '\n');
    }
    void pciDevice(const QString &slot, const QString &vendor)
    {
        write(QStringLiteral("sys/bus/pci/devices/%1/vendor").arg(slot), vendor.toLatin1() + '\n');
    }
    void virtioDevice(const QString &name)
    {
        QDir().mkpath(m_dir.path() + QStringLiteral("/sys/bus/virtio/devices/") + name);
    }
    void process(int pid, const QString &comm, const QString &exeTarget = QString())
    {
        write(QStringLiteral("proc/%1/comm").arg(pid), comm.toUtf8() + '\n');
        if (!exeTarget.isEmpty())
            QVERIFY(QFile::link(exeTarget, m_dir.path() + QStringLiteral("/proc/%1/exe").arg(pid)));
    }

private:
    QTemporaryDir m_dir;
};

// Rows name their evidence with "<sys>" and "<proc>" for the fake roots.
QString placed(QString text, const checks::Roots &roots)
{
    return text.replace(QLatin1String("<sys>"), roots.sys).replace(QLatin1String("<proc>"), roots.proc);
}

checks::Cpuid cpuid(bool bit, const QString &vendor, bool root = false)
{
    checks::Cpuid c;
    c.hypervisorBit = bit;
    c.vendor = vendor;
    c.hyperVRoot = root;
    return c;
}

const QString kKvm = QStringLiteral("KVMKVMKVM") + QString(3, QChar(0));

bool hasVirtualDevice(const QString &sys)
{
    if (!QDir(sys + QStringLiteral("/bus/virtio/devices")).isEmpty())
        return true;
    const QDir pci(sys + QStringLiteral("/bus/pci/devices"));
    for (const QString &slot : pci.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(pci.filePath(slot) + QStringLiteral("/vendor"));
        if (f.open(QIODevice::ReadOnly) && checks::pciVendor(f.readAll().trimmed().toUInt(nullptr, 16)).virtualDevice)
            return true;
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(checks::Cpuid)

class TestEnvChecks : public QObject
{
    Q_OBJECT

private slots:
    // Each row: what CPUID says, the DMI strings, the PCI vendors, how many virtio devices, /sys/hypervisor/type;
    // then the hypervisor the finding names (empty: no finding) and evidence it must show.
    void virtualMachine_data()
    {
        QTest::addColumn<checks::Cpuid>("cpu");
        QTest::addColumn<QStringList>("dmi"); // sys_vendor, product_name[, board_vendor, board_name]
        QTest::addColumn<QStringList>("pci");
        QTest::addColumn<int>("virtio");
        QTest::addColumn<QString>("hypervisorType");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QStringList>("evidence");

        const QStringList none;
        const QString physicalDmi[] = {QStringLiteral("Dell Inc."), QStringLiteral("OptiPlex 7070")};
        QTest::newRow("physical machine")
            << cpuid(false, QString()) << QStringList{physicalDmi[0], physicalDmi[1]}
            << QStringList{QStringLiteral("0x8086"), QStringLiteral("0x10de")} << 0 << QString() << QString() << none;
        QTest::newRow("KVM: CPUID vendor and a virtio device")
            << cpuid(true, kKvm) << none << QStringList{QStringLiteral("0x8086"), QStringLiteral("0x1af4")} << 0
            << QString() << QStringLiteral("KVM")
            << QStringList{QStringLiteral("CPUID 0x40000000: \"KVMKVMKVM\""),
                           QStringLiteral("<sys>/bus/pci/devices/0000:00:01.0/vendor: 0x1af4 (virtio)")};
        QTest::newRow("VMware: DMI and CPUID")
            << cpuid(true, QStringLiteral("VMwareVMware"))
            << QStringList{QStringLiteral("VMware, Inc."), QStringLiteral("VMware Virtual Platform")} << none << 0
            << QString() << QStringLiteral("VMware")
            << QStringList{QStringLiteral("<sys>/class/dmi/id/sys_vendor: \"VMware, Inc.\""),
                           QStringLiteral("CPUID 0x40000000: \"VMwareVMware\"")};
        QTest::newRow("VMware: DMI and the hypervisor bit, vendor leaf hidden")
            << cpuid(true, QString()) << QStringList{QStringLiteral("VMware, Inc."), QStringLiteral("VMware7,1")}
            << none << 0 << QString() << QStringLiteral("VMware")
            << QStringList{QStringLiteral("CPUID 1: hypervisor bit set")};
        QTest::newRow("VirtualBox: DMI and PCI 0x80ee, no hypervisor bit")
            << cpuid(false, QString())
            << QStringList{QStringLiteral("innotek GmbH"), QStringLiteral("VirtualBox"),
                           QStringLiteral("Oracle Corporation"), QStringLiteral("VirtualBox")}
            << QStringList{QStringLiteral("0x80ee")} << 0 << QString() << QStringLiteral("VirtualBox")
            << QStringList{QStringLiteral("<sys>/bus/pci/devices/0000:00:00.0/vendor: 0x80ee (VirtualBox)")};
        QTest::newRow("Hyper-V guest: CPUID and PCI 0x1414")
            << cpuid(true, QStringLiteral("Microsoft Hv")) << none << QStringList{QStringLiteral("0x1414")} << 0
            << QString() << QStringLiteral("Hyper-V") << QStringList{QStringLiteral("0x1414 (Microsoft Hyper-V)")};
        QTest::newRow("Hyper-V guest: CPUID and DMI")
            << cpuid(true, QStringLiteral("Microsoft Hv"))
            << QStringList{QStringLiteral("Microsoft Corporation"), QStringLiteral("Virtual Machine")} << none << 0
            << QString() << QStringLiteral("Hyper-V")
            << QStringList{QStringLiteral("<sys>/class/dmi/id/product_name: \"Virtual Machine\"")};
        // The root partition's processor is no signal at all: beside one weak, unnamed signal it makes nothing.
        QTest::newRow("Hyper-V root partition: physical Windows with virtualization-based security")
            << cpuid(true, QStringLiteral("Microsoft Hv"), true)
            << QStringList{QStringLiteral("Microsoft Corporation"), QStringLiteral("Surface Laptop 4")}
            << QStringList{QStringLiteral("0x8086")} << 1 << QString() << QString() << none;
        // A Surface is Microsoft's hardware: its maker names no hypervisor, so the processor stays alone.
        QTest::newRow("Hyper-V CPUID on a Surface without the root bit")
            << cpuid(true, QStringLiteral("Microsoft Hv"))
            << QStringList{QStringLiteral("Microsoft Corporation"), QStringLiteral("Surface Pro 7")} << none << 0
            << QString() << QString() << none;
        // The root bit clears the processor's word only: a guest running its own Hyper-V still has its
        // virtual firmware and devices.
        QTest::newRow("Hyper-V root partition inside a Hyper-V guest")
            << cpuid(true, QStringLiteral("Microsoft Hv"), true)
            << QStringList{QStringLiteral("Microsoft Corporation"), QStringLiteral("Virtual Machine")}
            << QStringList{QStringLiteral("0x1414")} << 0 << QString() << QStringLiteral("Hyper-V") << none;
        QTest::newRow("only the hypervisor bit")
            << cpuid(true, QString()) << none << none << 0 << QString() << QString() << none;
        QTest::newRow("only the processor: bit and vendor leaf")
            << cpuid(true, kKvm) << none << none << 0 << QString() << QString() << none;
        QTest::newRow("only virtual devices: virtio on PCI and its bus")
            << cpuid(false, QString()) << none << QStringList{QStringLiteral("0x1af4")} << 2 << QString() << QString()
            << none;
        QTest::newRow("only DMI") << cpuid(false, QString())
                                  << QStringList{QStringLiteral("QEMU"),
                                                 QStringLiteral("Standard PC (Q35 + ICH9, 2009)")}
                                  << none << 0 << QString() << QString() << none;
        QTest::newRow("hypervisor bit and virtio, no name")
            << cpuid(true, QString()) << none << QStringList{QStringLiteral("0x1af4")} << 1 << QString() << QString()
            << none;
        QTest::newRow("bhyve: CPUID and virtio, no DMI")
            << cpuid(true, QStringLiteral("bhyve bhyve ")) << none
            << QStringList{QStringLiteral("0x1af4"), QStringLiteral("0x1af4"), QStringLiteral("0x8086")} << 3
            << QString() << QStringLiteral("bhyve")
            << QStringList{QStringLiteral("CPUID 0x40000000: \"bhyve bhyve \""),
                           QStringLiteral("<sys>/bus/pci/devices/0000:00:00.0/vendor: 0x1af4 (virtio) and 1 more"),
                           QStringLiteral("<sys>/bus/virtio/devices: 3 device(s)")};
        QTest::newRow("Xen: hypervisor type and DMI")
            << cpuid(false, QString()) << QStringList{QStringLiteral("Xen"), QStringLiteral("HVM domU")} << none << 0
            << QStringLiteral("xen") << QStringLiteral("Xen")
            << QStringList{QStringLiteral("<sys>/hypervisor/type: xen")};
        QTest::newRow("unknown hypervisor named by its vendor leaf")
            << cpuid(true, QStringLiteral("NewHyperVis1")) << none << QStringList{QStringLiteral("0x1af4")} << 0
            << QString() << QStringLiteral("NewHyperVis1") << none;
    }
    void virtualMachine()
    {
        QFETCH(checks::Cpuid, cpu);
        QFETCH(QStringList, dmi);
        QFETCH(QStringList, pci);
        QFETCH(int, virtio);
        QFETCH(QString, hypervisorType);
        QFETCH(QString, named);
        QFETCH(QStringList, evidence);

        FakeMachine machine;
        static const char *const fields[] = {"sys_vendor", "product_name", "board_vendor", "board_name"};
        for (int i = 0; i < dmi.size(); ++i)
            machine.dmi(QLatin1String(fields[i]), dmi.at(i));
        for (int i = 0; i < pci.size(); ++i)
            machine.pciDevice(QStringLiteral("0000:00:%1.0").arg(i, 2, 10, QLatin1Char('0')), pci.at(i));
        for (int i = 0; i < virtio; ++i)
            machine.virtioDevice(QStringLiteral("virtio%1").arg(i));
        if (!hypervisorType.isEmpty())
            machine.write(QStringLiteral("sys/hypervisor/type"), hypervisorType.toLatin1() + '\n');

        const std::optional<Finding> finding = checks::virtualMachine(cpu, machine.roots());
        if (named.isEmpty()) {
            QVERIFY2(!finding, finding ? qPrintable(finding->evidence) : "");
            return;
        }
        QVERIFY(finding);
        QCOMPARE(finding->id, QStringLiteral("vm"));
        QCOMPARE(finding->title, QStringLiteral("检测到虚拟机（%1）").arg(named));
        for (const QString &e : evidence)
            QVERIFY2(finding->evidence.contains(placed(e, machine.roots())), qPrintable(finding->evidence));
    }

    void remoteDisplay_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("remote");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow(":0") << QStringLiteral(":0") << false;
        QTest::newRow(":1.0") << QStringLiteral(":1.0") << false;
        QTest::newRow("unix:0") << QStringLiteral("unix:0") << false;
        QTest::newRow("unix/:0") << QStringLiteral("unix/:0") << false;
        QTest::newRow("localhost:10.0") << QStringLiteral("localhost:10.0") << false;
        QTest::newRow("127.0.0.1:0") << QStringLiteral("127.0.0.1:0") << false;
        QTest::newRow("::1:0") << QStringLiteral("::1:0") << false;
        QTest::newRow("socket path") << QStringLiteral("/private/tmp/com.apple.launchd.x/org.xquartz:0") << false;
        QTest::newRow("IPv4 host") << QStringLiteral("10.0.0.5:0") << true;
        QTest::newRow("host name") << QStringLiteral("teacher-pc.example:0.0") << true;
        QTest::newRow("tcp protocol") << QStringLiteral("tcp/localhost.example:10") << true;
        QTest::newRow("IPv6 host") << QStringLiteral("fe80::1:0") << true;
    }
    void remoteDisplay()
    {
        QFETCH(QString, display);
        QFETCH(bool, remote);
        const QString evidence = checks::remoteDisplay(display);
        QCOMPARE(!evidence.isEmpty(), remote);
        if (remote)
            QVERIFY(evidence.contains(QStringLiteral("DISPLAY=") + display));
    }

    void remoteControl_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QStringList>("comms");    // one process each, pids from 4000
        QTest::addColumn<QStringList>("evidence"); // empty: no finding

        const QStringList desktop{QStringLiteral("Xorg"), QStringLiteral("gnome-shell"), QStringLiteral("bash")};
        QTest::newRow("local machine") << QStringList{QStringLiteral("DISPLAY=:0")} << desktop << QStringList();
        QTest::newRow("SSH login") << QStringList{QStringLiteral("DISPLAY=:0"),
                                                  QStringLiteral("SSH_CONNECTION=10.0.0.5 50022 10.0.0.2 22"),
                                                  QStringLiteral("SSH_TTY=/dev/pts/1")}
                                   << desktop
                                   << QStringList{QStringLiteral("SSH_CONNECTION=10.0.0.5 50022 10.0.0.2 22"),
                                                  QStringLiteral("SSH_TTY=/dev/pts/1")};
        QTest::newRow("remote X display") << QStringList{QStringLiteral("DISPLAY=10.0.0.5:0")} << desktop
                                          << QStringList{QStringLiteral("DISPLAY=10.0.0.5:0")};
        QTest::newRow("VNC server running")
            << QStringList{QStringLiteral("DISPLAY=:0")} << desktop + QStringList{QStringLiteral("x11vnc")}
            << QStringList{QStringLiteral("x11vnc: pid 4003 (<proc>/4003/comm: \"x11vnc\")")};
        QTest::newRow("GNOME remote desktop under its cut command name")
            << QStringList() << QStringList{QStringLiteral("gnome-remote-de")}
            << QStringList{QStringLiteral("gnome-remote-desktop-daemon: pid 4000")};
        QTest::newRow("Windows remote support under wine")
            << QStringList() << QStringList{QStringLiteral("TeamViewer_Serv")}
            << QStringList{QStringLiteral("TeamViewer_Service.exe: pid 4000")};
        QTest::newRow("all signals in one finding")
            << QStringList{QStringLiteral("SSH_CLIENT=10.0.0.5 50022 22"), QStringLiteral("DISPLAY=10.0.0.5:10")}
            << QStringList{QStringLiteral("xrdp"), QStringLiteral("AnyDesk.exe")}
            << QStringList{QStringLiteral("SSH_CLIENT=10.0.0.5 50022 22"), QStringLiteral("DISPLAY=10.0.0.5:10"),
                           QStringLiteral("xrdp: pid 4000"), QStringLiteral("anydesk: pid 4001")};
    }
    void remoteControl()
    {
        QFETCH(QStringList, env);
        QFETCH(QStringList, comms);
        QFETCH(QStringList, evidence);

        FakeMachine machine;
        for (int i = 0; i < comms.size(); ++i)
            machine.process(4000 + i, comms.at(i));
        QProcessEnvironment environment;
        for (const QString &pair : env)
            environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));

        const std::optional<Finding> finding = checks::remoteControl(machine.roots(), environment);
        if (evidence.isEmpty()) {
            QVERIFY2(!finding, finding ? qPrintable(finding->evidence) : "");
            return;
        }
        QVERIFY(finding);
        QCOMPARE(finding->id, QStringLiteral("remote"));
        QVERIFY(!finding->title.isEmpty());
        for (const QString &e : evidence)
            QVERIFY2(finding->evidence.contains(placed(e, machine.roots())), qPrintable(finding->evidence));
    }

    // A /proc with desktop processes, listed programs under other cases and names, one that only its executable
    // names, one whose executable was removed while it ran, and entries that are not processes.
    void processes_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("findings"); // the evidence of each finding, in order

        QTest::newRow("nothing listed runs")
            << QStringList{QStringLiteral("teamviewer"), QStringLiteral("obs")} << QStringList();
        QTest::newRow("command name, any case")
            << QStringList{QStringLiteral("anydesk")}
            << QStringList{QStringLiteral("anydesk: pid 100 (<proc>/100/comm: \"AnyDesk\")")};
        QTest::newRow("executable's name when the command name differs")
            << QStringList{QStringLiteral("zoom")}
            << QStringList{QStringLiteral("zoom: pid 300 (<proc>/300/exe: \"/opt/zoom/zoom\")")};
        QTest::newRow("executable removed while running")
            << QStringList{QStringLiteral("rustdesk")}
            << QStringList{QStringLiteral("rustdesk: pid 301 (<proc>/301/exe: \"/usr/bin/rustdesk\")")};
        QTest::newRow("with or without .exe")
            << QStringList{QStringLiteral("AnyDesk.exe"), QStringLiteral("qq")}
            << QStringList{QStringLiteral("AnyDesk.exe: pid 100 (<proc>/100/comm: \"AnyDesk\")"),
                           QStringLiteral("qq: pid 500 (<proc>/500/comm: \"QQ.exe\")")};
        QTest::newRow("one finding per program with all its processes, in the list's order")
            << QStringList{QStringLiteral("wemeetapp"), QStringLiteral("anydesk")}
            << QStringList{QStringLiteral("wemeetapp: pid 200 (<proc>/200/comm: \"wemeetapp\"); "
                                          "wemeetapp: pid 201 (<proc>/201/comm: \"wemeetapp\")"),
                           QStringLiteral("anydesk: pid 100 (<proc>/100/comm: \"AnyDesk\")")};
        QTest::newRow("a shared prefix is another program")
            << QStringList{QStringLiteral("bas"), QStringLiteral("bash-completion"), QStringLiteral("any")}
            << QStringList();
    }
    void processes()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, findings);

        FakeMachine machine;
        machine.process(1, QStringLiteral("systemd"));
        machine.process(100, QStringLiteral("AnyDesk"));
        machine.process(101, QStringLiteral("bash"), QStringLiteral("/usr/bin/bash"));
        machine.process(200, QStringLiteral("wemeetapp"));
        machine.process(201, QStringLiteral("wemeetapp"));
        machine.process(300, QStringLiteral("MainThread"), QStringLiteral("/opt/zoom/zoom"));
        machine.process(301, QStringLiteral("rd-worker"), QStringLiteral("/usr/bin/rustdesk (deleted)"));
        machine.process(500, QStringLiteral("QQ.exe"));
        machine.write(QStringLiteral("proc/self/comm"), "AnyDesk\n");
        machine.write(QStringLiteral("proc/sys/kernel/comm"), "anydesk\n");

        const QList<Finding> found = checks::processes(names, machine.roots());
        QStringList evidence;
        for (const Finding &f : found) {
            QCOMPARE(f.id, QStringLiteral("processes"));
            evidence << f.evidence;
        }
        for (QString &f : findings)
            f = placed(f, machine.roots());
        QCOMPARE(evidence, findings);
    }

    // A listed program started for real is found with its pid, and is gone once it ended.
    void findsRunningProgram()
    {
        const QString name = QStringLiteral("anydesk");
        QVERIFY(checks::defaultProcessList().contains(name));
        QTemporaryDir dir;
        StandIn program(dir.path(), name);
        QVERIFY(program.running());
        const QString pid = QStringLiteral("pid %1 ").arg(program.pid());
        const auto running = [&] {
            for (const Finding &f : checks::processes({name})) {
                if (f.evidence.contains(pid))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(running());
        qInfo().noquote() << checks::processes({name}).value(0).evidence;
        program.stop();
        QVERIFY(!running());
    }

    // This machine as it is: when the processor reports a named hypervisor and a virtual device is present,
    // the check names that hypervisor. Machines without both have nothing to show here.
    void realMachine()
    {
        const checks::Cpuid cpu = checks::readCpuid();
        const QString named = cpu.hypervisorBit ? checks::hypervisorFromCpuidVendor(cpu.vendor) : QString();
        qInfo().noquote() << "CPUID: hypervisor bit" << cpu.hypervisorBit << "vendor" << cpu.vendor << "root"
                          << cpu.hyperVRoot;
        const std::optional<Finding> finding = checks::virtualMachine(cpu);
        if (finding)
            qInfo().noquote() << finding->title << finding->evidence;
        if (named.isEmpty() || cpu.hyperVRoot || !hasVirtualDevice(QStringLiteral("/sys")))
            QSKIP("no named hypervisor with a virtual device here");
        QVERIFY(finding);
        QCOMPARE(finding->title, QStringLiteral("检测到虚拟机（%1）").arg(named));
    }
};

QTEST_GUILESS_MAIN(TestEnvChecks)
#include "tst_envchecks.moc"
