#include "support/StandIn.h"
#include "vlm/Checks/Checks.h"
#include "vlm/Checks/RemoteRule.h"
#include "vlm/Checks/VmRule.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using checks::Finding;

namespace {

// A machine as the checks see it: a /sys and a /proc in a temporary directory, holding only what a case writes.
class FakeMachine
{
public:
    // The three roots sit side by side in the one temporary folder; one a case never writes to
    // simply does not exist.
    checks::Roots roots() const
    {
        checks::Roots r;
        r.sys = m_dir.path() + QStringLiteral("/sys");
        r.proc = m_dir.path() + QStringLiteral("/proc");
        r.run = m_dir.path() + QStringLiteral("/run");
        return r;
    }

    // Parent folders are made first. A failed QVERIFY2 inside this helper returns only from the
    // helper, so the case goes on and fails later.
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
    // Only the vendor file is written, so a device is known by its vendor id and nothing else.
    void pciDevice(const QString &slot, const QString &vendor)
    {
        write(QStringLiteral("sys/bus/pci/devices/%1/vendor").arg(slot), vendor.toLatin1() + '\n');
    }
    // An empty folder per device; hasVirtualDevice below treats any entry under that bus as
    // present.
    void virtioDevice(const QString &name)
    {
        QDir().mkpath(m_dir.path() + QStringLiteral("/sys/bus/virtio/devices/") + name);
    }
    // comm is the command name the kernel shows; exeTarget, when given, becomes the target of a
    // symbolic link at exe and need not exist, which the removed-executable case relies on.
    void process(int pid, const QString &comm, const QString &exeTarget = QString())
    {
        write(QStringLiteral("proc/%1/comm").arg(pid), comm.toUtf8() + '\n');
        if (!exeTarget.isEmpty())
            QVERIFY(QFile::link(exeTarget, m_dir.path() + QStringLiteral("/proc/%1/exe").arg(pid)));
    }

    // A process's descriptors: one link per socket inode, as the kernel shows them. A process without any call
    // keeps its descriptors out of reach, as another user's process does.
    void sockets(int pid, const QList<int> &inodes)
    {
        // An existing but empty fd folder reads as a process with no sockets, unlike a process
        // without one, which reads as out of reach.
        const QString fd = m_dir.path() + QStringLiteral("/proc/%1/fd").arg(pid);
        QDir().mkpath(fd);
        // Descriptors are numbered from 3 up, after the three standard ones.
        int n = 3;
        for (int inode : inodes) {
            // socket:[inode] is the kernel's form of a socket descriptor's target; the inode is
            // what ties a process to a row of a tcp or unix table.
            const QByteArray target = QStringLiteral("socket:[%1]").arg(inode).toLatin1();
            const QByteArray link = QFile::encodeName(fd + QLatin1Char('/') + QString::number(n++));
            QVERIFY(::symlink(target.constData(), link.constData()) == 0);
        }
    }
    // A tcp table in the kernel's words: addresses and ports in hexadecimal, each 32-bit word of an address as
    // the number it is in memory (so 127.0.0.1 reads 0100007F), state 01 established, 0A listening, 06 TIME_WAIT.
    void tcpTable(const QString &relative, const QStringList &rows)
    {
        // The header repeats the kernel's first line, so a reader meets it as it would on a real
        // machine.
        QByteArray text = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
                          "inode\n";
        int sl = 0;
        for (const QString &row : rows) {
            // A row is four space-separated fields: local address:port, remote address:port, state
            // and inode; the rest of each line is fixed filler in the kernel's layout.
            const QStringList f = row.split(QLatin1Char(' '));
            text += QStringLiteral("%1: %2 %3 %4 00000000:00000000 00:00000000 00000000  1000        0 %5 1 "
                                   "0000000000000000 20 4 30 10 -1\n")
                        .arg(sl++, 4)
                        .arg(f.at(0), f.at(1), f.at(2), f.at(3))
                        .toLatin1();
        }
        write(relative, text);
    }
    // The fourth field of stat is the parent pid, which links an X server to the program that
    // started it.
    void parent(int pid, int ppid, const QString &comm)
    {
        write(QStringLiteral("proc/%1/stat").arg(pid),
              QStringLiteral("%1 (%2) S %3 %1 %1 0 -1 4194560").arg(pid).arg(comm).arg(ppid).toUtf8());
    }

private:
    // Removed with everything in it when the FakeMachine is destroyed.
    QTemporaryDir m_dir;
};

using Setup = std::function<void(FakeMachine &)>;

// Rows name their evidence with "<sys>", "<proc>" and "<run>" for the fake roots.
QString placed(QString text, const checks::Roots &roots)
{
    // Every occurrence is replaced, so one evidence string may name several roots.
    return text.replace(QLatin1String("<sys>"), roots.sys)
        .replace(QLatin1String("<proc>"), roots.proc)
        .replace(QLatin1String("<run>"), roots.run);
}

// The three things virtualMachine takes from the processor: the hypervisor bit, the vendor leaf
// text and the root-partition flag.
checks::Cpuid cpuid(bool bit, const QString &vendor, bool root = false)
{
    checks::Cpuid c;
    c.hypervisorBit = bit;
    c.vendor = vendor;
    c.hyperVRoot = root;
    return c;
}

// Nine letters padded with three NULs to the leaf's twelve characters; the evidence expected
// quotes only the nine letters.
const QString kKvm = QStringLiteral("KVMKVMKVM") + QString(3, QChar(0));

// For this machine, the same device signals the fake rows give: any virtio device, or a PCI device
// whose vendor id, read as hexadecimal, pciVendor marks virtual. A vendor file that cannot be
// opened is skipped.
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

// Both are data columns; Setup lets each row carry the code that fills its fake machine.
Q_DECLARE_METATYPE(checks::Cpuid)
Q_DECLARE_METATYPE(Setup)

class TestEnvChecks : public QObject
{
    Q_OBJECT

private slots:
    // Each row: what CPUID says, the DMI strings, the PCI vendors, how many virtio devices, /sys/hypervisor/type;
    // then the hypervisor the finding names (empty: no finding) and evidence it must show.
    void virtualMachine_data()
    {
        // The processor's view; the other columns are what /sys shows.
        QTest::addColumn<checks::Cpuid>("cpu");
        QTest::addColumn<QStringList>("dmi"); // sys_vendor, product_name[, board_vendor, board_name]
        QTest::addColumn<QStringList>("pci");
        QTest::addColumn<int>("virtio");
        QTest::addColumn<QString>("hypervisorType");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QStringList>("evidence");

        // Stands for an empty DMI, PCI or evidence list.
        const QStringList none;
        const QString physicalDmi[] = {QStringLiteral("Dell Inc."), QStringLiteral("OptiPlex 7070")};
        QTest::newRow("physical machine")
            << cpuid(false, QString()) << QStringList{physicalDmi[0], physicalDmi[1]}
            << QStringList{QStringLiteral("0x8086"), QStringLiteral("0x10de")} << 0 << QString() << QString() << none;
        // Processor and a virtual device together make a finding; the second PCI vendor sits in
        // slot 01.0, which the evidence names.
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
        // With the vendor leaf blank, the firmware strings supply the name and the bit alone
        // stands as processor evidence.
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
        // One kind of signal is never enough: each of these four rows shows only the processor,
        // only devices or only firmware strings, and expects no finding.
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
        // Two kinds of signal with none that names a hypervisor also make nothing.
        QTest::newRow("hypervisor bit and virtio, no name")
            << cpuid(true, QString()) << none << QStringList{QStringLiteral("0x1af4")} << 1 << QString() << QString()
            << none;
        // Three PCI slots, two of them the virtio vendor: the evidence names the first and counts
        // the other as "and 1 more", and the bus count is the three folders made.
        QTest::newRow("bhyve: CPUID and virtio, no DMI")
            << cpuid(true, QStringLiteral("bhyve bhyve ")) << none
            << QStringList{QStringLiteral("0x1af4"), QStringLiteral("0x1af4"), QStringLiteral("0x8086")} << 3
            << QString() << QStringLiteral("bhyve")
            << QStringList{QStringLiteral("CPUID 0x40000000: \"bhyve bhyve \""),
                           QStringLiteral("<sys>/bus/pci/devices/0000:00:00.0/vendor: 0x1af4 (virtio) and 1 more"),
                           QStringLiteral("<sys>/bus/virtio/devices: 3 device(s)")};
        // A type written under /sys/hypervisor is evidence of its own and is named with a capital.
        QTest::newRow("Xen: hypervisor type and DMI")
            << cpuid(false, QString()) << QStringList{QStringLiteral("Xen"), QStringLiteral("HVM domU")} << none << 0
            << QStringLiteral("xen") << QStringLiteral("Xen")
            << QStringList{QStringLiteral("<sys>/hypervisor/type: xen")};
        // A vendor leaf the check does not know is used as the name verbatim.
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
        // Values are written in this order, so a row of two strings sets only the system vendor
        // and product name.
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
            // An unexpected finding's evidence is printed with the failure.
            QVERIFY2(!finding, finding ? qPrintable(finding->evidence) : "");
            return;
        }
        QVERIFY(finding);
        QCOMPARE(finding->id, QStringLiteral("vm"));
        // The title carries the expected name between its parentheses.
        QCOMPARE(finding->title, QStringLiteral("检测到虚拟机（%1）").arg(named));
        // Checked by containment, so a row lists only the parts that matter and other evidence may
        // stand beside them.
        for (const QString &e : evidence)
            QVERIFY2(finding->evidence.contains(placed(e, machine.roots())), qPrintable(finding->evidence));
    }

    void remoteDisplay_data()
    {
        // Loopback hosts, the unix forms and bare display numbers stay local; any other host
        // before the display number is remote.
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("remote");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow(":0") << QStringLiteral(":0") << false;
        QTest::newRow(":1.0") << QStringLiteral(":1.0") << false;
        QTest::newRow("unix:0") << QStringLiteral("unix:0") << false;
        QTest::newRow("unix/:0") << QStringLiteral("unix/:0") << false;
        QTest::newRow("localhost:10.0") << QStringLiteral("localhost:10.0") << false;
        QTest::newRow("127.0.0.1:0") << QStringLiteral("127.0.0.1:0") << false;
        // The display number follows the last colon, so "::1" is the host here: loopback, while
        // "fe80::1" below is not.
        QTest::newRow("::1:0") << QStringLiteral("::1:0") << false;
        // A socket path before the colon is a local socket, however many slashes and dots it has.
        QTest::newRow("socket path") << QStringLiteral("/private/tmp/com.apple.launchd.x/org.xquartz:0") << false;
        QTest::newRow("IPv4 host") << QStringLiteral("10.0.0.5:0") << true;
        QTest::newRow("host name") << QStringLiteral("teacher-pc.example:0.0") << true;
        // An explicit tcp protocol with a host other than the loopback name counts as remote.
        QTest::newRow("tcp protocol") << QStringLiteral("tcp/localhost.example:10") << true;
        QTest::newRow("IPv6 host") << QStringLiteral("fe80::1:0") << true;
    }
    void remoteDisplay()
    {
        QFETCH(QString, display);
        QFETCH(bool, remote);
        const QString evidence = checks::remoteDisplay(display);
        QCOMPARE(!evidence.isEmpty(), remote);
        // The evidence quotes the variable exactly as it was set.
        if (remote)
            QVERIFY(evidence.contains(QStringLiteral("DISPLAY=") + display));
    }

    // What is found of remote control, and whether it may block: only what happens now (a remote display, a
    // display forwarded through SSH or served by a remote-desktop server, a server with an established
    // connection) blocks; a server that waits or listens, or an SSH login that did not bring its display, is
    // reported. An SSH login that leaves the display to this machine is reported rather than ignored: its shell
    // can still reach the display, and the invigilator should know of it, but nobody sees the exam through it and
    // it is how administrators start and try the client.
    void remoteControl_data()
    {
        // The environment as NAME=value strings.
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<Setup>("machine");
        QTest::addColumn<QString>("level");        // "block", "flag" or empty: no finding
        QTest::addColumn<QStringList>("evidence"); // in the finding's evidence, "<proc>"/"<run>" for the roots

        // An ordinary desktop's processes; none is a listed server, so alone they make no finding.
        const Setup desktop = [](FakeMachine &m) {
            m.process(100, QStringLiteral("Xorg"));
            m.process(101, QStringLiteral("gnome-shell"));
            m.process(102, QStringLiteral("bash"));
        };
        // Runs the desktop setup and then a row's own, so rows differ only in what they add.
        const auto with = [desktop](const Setup &more) {
            return Setup([desktop, more](FakeMachine &m) {
                desktop(m);
                more(m);
            });
        };
        // The client's address and port, then this machine's address and port.
        const QString sshConnection = QStringLiteral("SSH_CONNECTION=10.0.0.5 50022 10.0.0.2 22");
        const QString local = QStringLiteral("DISPLAY=:0");

        QTest::newRow("local machine") << QStringList{local} << desktop << QString() << QStringList();

        // SSH
        QTest::newRow("SSH login, display of this machine: flag")
            << QStringList{local, sshConnection, QStringLiteral("SSH_TTY=/dev/pts/1")} << desktop
            << QStringLiteral("flag")
            << QStringList{QStringLiteral("SSH login (SSH_CONNECTION=10.0.0.5 50022 10.0.0.2 22, SSH_TTY=/dev/pts/1), "
                                          "DISPLAY=:0 is not forwarded through it")};
        // An SSH login that forwards no display, or leaves DISPLAY at this machine's :0 (row
        // above), is only flagged, its evidence quoting the variables it found.
        QTest::newRow("SSH login without a display: flag")
            << QStringList{QStringLiteral("SSH_CLIENT=10.0.0.5 50022 22")} << desktop << QStringLiteral("flag")
            << QStringList{QStringLiteral("SSH login (SSH_CLIENT=10.0.0.5 50022 22), no display forwarded")};
        // A display on loopback together with the SSH variables counts as forwarded through the
        // login.
        QTest::newRow("SSH login with its forwarded display: block")
            << QStringList{QStringLiteral("DISPLAY=localhost:10.0"), sshConnection} << desktop
            << QStringLiteral("block")
            << QStringList{QStringLiteral("with DISPLAY=localhost:10.0: the display is forwarded through the login")};
        // With no SSH variables, the display is traced by its port: display 10 is port 6010,
        // 0x177A in the table, listening on loopback with inode 7010, which pid 900 holds and
        // whose comm is sshd.
        QTest::newRow("display on sshd's port, the SSH variables removed: block")
            << QStringList{QStringLiteral("DISPLAY=127.0.0.1:10")} << with([](FakeMachine &m) {
                   m.process(900, QStringLiteral("sshd"));
                   m.sockets(900, {7010});
                   m.tcpTable(QStringLiteral("proc/net/tcp"), {QStringLiteral("0100007F:177A 00000000:0000 0A 7010")});
               })
            << QStringLiteral("block")
            << QStringList{QStringLiteral("DISPLAY=127.0.0.1:10 is forwarded by sshd: pid 900 (<proc>/net/tcp: "
                                          "listening on 127.0.0.1:6010)")};
        // The same loopback listener held by a program other than sshd makes no finding.
        QTest::newRow("local TCP display of another program: nothing")
            << QStringList{QStringLiteral("DISPLAY=localhost:10")} << with([](FakeMachine &m) {
                   m.process(900, QStringLiteral("Xephyr"));
                   m.sockets(900, {7010});
                   m.tcpTable(QStringLiteral("proc/net/tcp"), {QStringLiteral("0100007F:177A 00000000:0000 0A 7010")});
               })
            << QString() << QStringList();

        // Remote displays and sessions
        QTest::newRow("X display on another host: block")
            << QStringList{QStringLiteral("DISPLAY=10.0.0.5:0")} << desktop << QStringLiteral("block")
            << QStringList{QStringLiteral("DISPLAY=10.0.0.5:0 (X display on host 10.0.0.5)")};
        // DISPLAY=:1 is served over /tmp/.X11-unix/X1; the abstract (@) entry and the path entry
        // are both held by pid 2100, a VNC X server, and the evidence names the path form.
        QTest::newRow("display served by a VNC server: block")
            << QStringList{QStringLiteral("DISPLAY=:1")} << Setup([](FakeMachine &m) {
                   m.process(2100, QStringLiteral("Xtigervnc"));
                   m.sockets(2100, {8001, 8002});
                   m.write(QStringLiteral("proc/net/unix"),
                           "Num       RefCount Protocol Flags    Type St Inode Path\n"
                           "0000000000000000: 00000002 00000000 00010000 0001 01 8001 @/tmp/.X11-unix/X1\n"
                           "0000000000000000: 00000002 00000000 00010000 0001 01 8002 /tmp/.X11-unix/X1\n");
               })
            << QStringLiteral("block")
            << QStringList{QStringLiteral("DISPLAY=:1 is served by Xtigervnc: pid 2100 (<proc>/net/unix: "
                                          "/tmp/.X11-unix/X1)")};
        // The X server's own name is ordinary; what blocks is its parent, read from stat, being
        // the remote-desktop session manager, which is also reported by itself as running with no
        // connection. Inode 8011 is held by no fake process.
        QTest::newRow("display served by an X server that xrdp started: block")
            << QStringList{QStringLiteral("DISPLAY=:10.0")} << Setup([](FakeMachine &m) {
                   m.process(2000, QStringLiteral("xrdp-sesman"));
                   m.parent(2000, 1, QStringLiteral("xrdp-sesman"));
                   m.process(2100, QStringLiteral("Xorg"));
                   m.parent(2100, 2000, QStringLiteral("Xorg"));
                   m.sockets(2000, {});
                   m.sockets(2100, {8010});
                   m.write(QStringLiteral("proc/net/unix"),
                           "Num       RefCount Protocol Flags    Type St Inode Path\n"
                           "0000000000000000: 00000003 00000000 00000000 0001 03 8011 @/tmp/.X11-unix/X10\n"
                           "0000000000000000: 00000002 00000000 00010000 0001 01 8010 @/tmp/.X11-unix/X10\n");
               })
            << QStringLiteral("block")
            << QStringList{QStringLiteral("DISPLAY=:10.0 is served by Xorg: pid 2100, started by xrdp-sesman: pid 2000 "
                                          "(<proc>/net/unix: /tmp/.X11-unix/X10)"),
                           QStringLiteral("xrdp-sesman: pid 2000 (<proc>/2000/comm: \"xrdp-sesman\") running, no "
                                          "connection")};
        // The desktop's X server, pid 100 started by pid 1, serves :0 and makes no finding.
        QTest::newRow("display served by the desktop's own X server: nothing")
            << QStringList{local} << with([](FakeMachine &m) {
                   m.parent(100, 1, QStringLiteral("Xorg"));
                   m.sockets(100, {8000});
                   m.write(QStringLiteral("proc/net/unix"),
                           "Num       RefCount Protocol Flags    Type St Inode Path\n"
                           "0000000000000000: 00000002 00000000 00010000 0001 01 8000 @/tmp/.X11-unix/X0\n");
               })
            << QString() << QStringList();
        // XDG_SESSION_ID names the session file under run; REMOTE=1 on a graphical session blocks,
        // its evidence giving REMOTE, TYPE, SERVICE and REMOTE_HOST in that order.
        QTest::newRow("graphical login the login manager marks remote: block")
            << QStringList{local, QStringLiteral("XDG_SESSION_ID=c7")} << with([](FakeMachine &m) {
                   m.write(QStringLiteral("run/systemd/sessions/c7"),
                           "# This is private data. Do not parse.\nUID=1000\nTYPE=x11\nREMOTE=1\n"
                           "SERVICE=xrdp-sesman\nREMOTE_HOST=10.0.0.5\n");
               })
            << QStringLiteral("block")
            << QStringList{QStringLiteral("<run>/systemd/sessions/c7: REMOTE=1, TYPE=x11, SERVICE=xrdp-sesman, "
                                          "REMOTE_HOST=10.0.0.5")};
        // A remote text login makes no finding here; this row sets no SSH variables, so nothing
        // else reports it.
        QTest::newRow("text login the login manager marks remote: left to the SSH rule")
            << QStringList{local, QStringLiteral("XDG_SESSION_ID=c8")} << with([](FakeMachine &m) {
                   m.write(QStringLiteral("run/systemd/sessions/c8"), "TYPE=tty\nREMOTE=1\nSERVICE=sshd\n");
               })
            << QString() << QStringList();

        // Remote-control servers, by their connections
        QTest::newRow("VNC server running, no connection: flag")
            << QStringList{local} << with([](FakeMachine &m) {
                   // An empty fd folder: the sockets are readable and there are none, so the
                   // server is flagged and the evidence points at its own net/tcp.
                   m.process(4003, QStringLiteral("x11vnc"));
                   m.sockets(4003, {});
               })
            << QStringLiteral("flag")
            << QStringList{QStringLiteral(
                   "x11vnc: pid 4003 (<proc>/4003/comm: \"x11vnc\") running, no connection (<proc>/4003/net/tcp)")};
        // Per-process tables under proc/<pid>/net are read, and only rows whose inode the process
        // holds count: 9999 is established but not held, so only the two listeners on port 0x170C,
        // 5900, appear.
        QTest::newRow("VNC server listening only: flag")
            << QStringList{local} << with([](FakeMachine &m) {
                   m.process(4003, QStringLiteral("x11vnc"));
                   m.sockets(4003, {9000, 9001});
                   // Its own listeners, and a connection of another process that it does not hold.
                   m.tcpTable(QStringLiteral("proc/4003/net/tcp"),
                              {QStringLiteral("00000000:170C 00000000:0000 0A 9000"),
                               QStringLiteral("0200000A:170C 0900000A:C3CB 01 9999")});
                   m.tcpTable(QStringLiteral("proc/4003/net/tcp6"),
                              {QStringLiteral("00000000000000000000000000000000:170C "
                                              "00000000000000000000000000000000:0000 0A 9001")});
               })
            << QStringLiteral("flag")
            << QStringList{QStringLiteral("x11vnc: pid 4003 (<proc>/4003/comm: \"x11vnc\") listening on "
                                          "0.0.0.0:5900, [::]:5900, no connection (<proc>/4003/net/tcp)")};
        QTest::newRow("VNC server with a viewer connected: block")
            << QStringList{local} << with([](FakeMachine &m) {
                   m.process(4003, QStringLiteral("x11vnc"));
                   m.sockets(4003, {9000, 9002});
                   m.tcpTable(QStringLiteral("proc/4003/net/tcp"),
                              {QStringLiteral("00000000:170C 00000000:0000 0A 9000"),
                               QStringLiteral("0200000A:170C 0900000A:C3CB 01 9002")});
               })
            << QStringLiteral("block")
            << QStringList{QStringLiteral("x11vnc: pid 4003 (<proc>/4003/comm: \"x11vnc\") connected to "
                                          "10.0.0.9:50123 (<proc>/4003/net/tcp)")};
        // An IPv6 row in four 32-bit words each stored as in memory: the remote
        // B80D0120...05000000 reads 2001:db8::5, printed in brackets with port 0x01BB, 443.
        QTest::newRow("remote support connected over IPv6: block")
            << QStringList{local} << with([](FakeMachine &m) {
                   m.process(4001, QStringLiteral("anydesk"));
                   m.sockets(4001, {9100});
                   m.tcpTable(QStringLiteral("proc/4001/net/tcp6"),
                              {QStringLiteral("0000000000000000FFFF00000200000A:D431 "
                                              "B80D0120000000000000000005000000:01BB 01 9100")});
               })
            << QStringLiteral("block")
            << QStringList{QStringLiteral("anydesk: pid 4001 (<proc>/4001/comm: \"anydesk\") connected to "
                                          "[2001:db8::5]:443")};
        // Neither state 06 nor 02 is established, so the server is only flagged.
        QTest::newRow("connections only closing or being opened: flag")
            << QStringList{local} << with([](FakeMachine &m) {
                   m.process(4001, QStringLiteral("anydesk"));
                   m.sockets(4001, {9100, 9101});
                   m.tcpTable(QStringLiteral("proc/4001/net/tcp"),
                              {QStringLiteral("0200000A:D431 057100CB:01BB 06 9100"),
                               QStringLiteral("0200000A:D432 057100CB:01BB 02 9101")});
               })
            << QStringLiteral("flag")
            << QStringList{QStringLiteral("anydesk: pid 4001 (<proc>/4001/comm: \"anydesk\") running, no "
                                          "connection")};
        // Each process of a listed server is reported, and one connected process is enough to
        // block.
        QTest::newRow("one process of a server connected, another idle: block, both shown")
            << QStringList{local} << with([](FakeMachine &m) {
                   m.process(4001, QStringLiteral("anydesk"));
                   m.process(4002, QStringLiteral("anydesk"));
                   m.sockets(4001, {});
                   m.sockets(4002, {9100});
                   m.tcpTable(QStringLiteral("proc/4002/net/tcp"),
                              {QStringLiteral("0200000A:D431 057100CB:01BB 01 9100")});
               })
            << QStringLiteral("block")
            << QStringList{QStringLiteral("anydesk: pid 4002 (<proc>/4002/comm: \"anydesk\") connected to "
                                          "203.0.113.5:443"),
                           QStringLiteral("anydesk: pid 4001 (<proc>/4001/comm: \"anydesk\") running, no "
                                          "connection")};
        // No fd folder at all stands for another user's process: flagged, the evidence saying the
        // connections cannot be read.
        QTest::newRow("another user's server, connections out of reach: flag")
            << QStringList{local} << with([](FakeMachine &m) { m.process(4000, QStringLiteral("teamviewerd")); })
            << QStringLiteral("flag")
            << QStringList{QStringLiteral("teamviewerd: pid 4000 (<proc>/4000/comm: \"teamviewerd\") running, its "
                                          "connections cannot be read (<proc>/4000/fd)")};
        // The kernel cuts comm to 15 characters; the check matches the cut name and reports the
        // program's full name.
        QTest::newRow("GNOME remote desktop under its cut command name: flag")
            << QStringList() << Setup([](FakeMachine &m) { m.process(4000, QStringLiteral("gnome-remote-de")); })
            << QStringLiteral("flag") << QStringList{QStringLiteral("gnome-remote-desktop-daemon: pid 4000")};
        QTest::newRow("Windows remote support under wine: flag")
            << QStringList() << Setup([](FakeMachine &m) { m.process(4000, QStringLiteral("TeamViewer_Serv")); })
            << QStringLiteral("flag") << QStringList{QStringLiteral("TeamViewer_Service.exe: pid 4000")};
        // All signals go into one finding joined by "; ", and one blocking signal makes the whole
        // finding block; a listed name reported in lower case for a comm ending in .exe.
        QTest::newRow("all signals in one finding, what happens first")
            << QStringList{QStringLiteral("SSH_CLIENT=10.0.0.5 50022 22"), QStringLiteral("DISPLAY=10.0.0.5:10")}
            << Setup([](FakeMachine &m) {
                   m.process(4000, QStringLiteral("xrdp"));
                   m.process(4001, QStringLiteral("AnyDesk.exe"));
               })
            << QStringLiteral("block")
            << QStringList{QStringLiteral("DISPLAY=10.0.0.5:10 (X display on host 10.0.0.5); SSH login "
                                          "(SSH_CLIENT=10.0.0.5 50022 22), DISPLAY=10.0.0.5:10 is not forwarded "
                                          "through it; xrdp: pid 4000"),
                           QStringLiteral("anydesk: pid 4001")};
    }
    void remoteControl()
    {
        QFETCH(QStringList, env);
        QFETCH(Setup, machine);
        QFETCH(QString, level);
        QFETCH(QStringList, evidence);

        FakeMachine fake;
        // Fills the fake machine as the row's setup says.
        machine(fake);
        QProcessEnvironment environment;
        // Splits at the first equals sign only; the rest, spaces included, is the value.
        for (const QString &pair : env)
            environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));

        // The environment is passed in, so the test's own variables play no part.
        const std::optional<Finding> finding = checks::remoteControl(fake.roots(), environment);
        if (level.isEmpty()) {
            QVERIFY2(!finding, finding ? qPrintable(finding->evidence) : "");
            return;
        }
        QVERIFY(finding);
        QCOMPARE(finding->id, QStringLiteral("remote"));
        QCOMPARE(finding->canBlock ? QStringLiteral("block") : QStringLiteral("flag"), level);
        // The title depends only on canBlock: one text for a blocking finding, another for a flag.
        QCOMPARE(finding->title, finding->canBlock ? QStringLiteral("检测到远程控制")
                                                   : QStringLiteral("可能被远程控制（未发现正在进行的远程连接）"));
        for (const QString &e : evidence)
            QVERIFY2(finding->evidence.contains(placed(e, fake.roots())), qPrintable(finding->evidence));
    }

    // A real connection: a stand-in of a listed server holds one end of an established loopback connection; the
    // check sees it connected, and once the other end closes, no longer.
    void remoteServerWithRealConnection()
    {
        // A loopback listener on a port the kernel picks, since the address's port is left at
        // zero.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(server >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(server, reinterpret_cast<sockaddr *>(&address), size) == 0);
        QVERIFY(::listen(server, 1) == 0);
        // Reads back the port chosen, for the client to connect to.
        QVERIFY(::getsockname(server, reinterpret_cast<sockaddr *>(&address), &size) == 0);
        int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(::connect(client, reinterpret_cast<sockaddr *>(&address), size) == 0);
        sockaddr_in peer{};
        socklen_t peerSize = sizeof peer;
        QVERIFY(::getsockname(client, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0);
        // Without close-on-exec, so that the stand-in inherits it; the test then lets go of its own copy.
        const int accepted = ::accept(server, nullptr, nullptr);
        // accept rather than accept4 with close-on-exec, so the accepted socket is inherited by
        // the process started next.
        QVERIFY(accepted >= 0);
        ::close(server);

        QTemporaryDir dir;
        StandIn vnc(dir.path(), QStringLiteral("x11vnc"));
        ::close(accepted);
        QVERIFY(vnc.running());
        const QString self = QStringLiteral("x11vnc: pid %1 ").arg(vnc.pid());
        const QString connected = QStringLiteral("connected to 127.0.0.1:%1").arg(ntohs(peer.sin_port));
        const auto mine = [&]() -> QString {
            // Default roots and an empty environment: the machine's own /proc and no variables.
            const std::optional<Finding> f = checks::remoteControl(checks::Roots(), QProcessEnvironment());
            // Evidence parts are split on "; " and this pid's part is returned, tagged with the
            // finding's level.
            for (const QString &e : f ? f->evidence.split(QStringLiteral("; ")) : QStringList()) {
                if (e.startsWith(self))
                    return e + (f->canBlock ? QStringLiteral(" [block]") : QStringLiteral(" [flag]"));
            }
            return QString();
        };
        QTRY_VERIFY2(mine().contains(connected) && mine().endsWith(QLatin1String("[block]")), qPrintable(mine()));
        qInfo().noquote() << mine();
        ::close(client);
        QTRY_VERIFY2(mine().contains(QLatin1String("no connection")), qPrintable(mine()));
    }

    // A /proc with desktop processes, listed programs under other cases and names, one that only its executable
    // names, one whose executable was removed while it ran, and entries that are not processes.
    void processes_data()
    {
        // Program names as a list of processes would be given them.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("findings"); // the evidence of each finding, in order

        QTest::newRow("nothing listed runs")
            << QStringList{QStringLiteral("teamviewer"), QStringLiteral("obs")} << QStringList();
        // comm is matched without regard to case; the evidence uses the listed spelling and quotes
        // comm as found.
        QTest::newRow("command name, any case")
            << QStringList{QStringLiteral("anydesk")}
            << QStringList{QStringLiteral("anydesk: pid 100 (<proc>/100/comm: \"AnyDesk\")")};
        // comm says nothing here, so the executable link's target is used; its last path part must
        // equal the name.
        QTest::newRow("executable's name when the command name differs")
            << QStringList{QStringLiteral("zoom")}
            << QStringList{QStringLiteral("zoom: pid 300 (<proc>/300/exe: \"/opt/zoom/zoom\")")};
        // The kernel's " (deleted)" suffix on the link target is dropped before matching, and left
        // out of the evidence.
        QTest::newRow("executable removed while running")
            << QStringList{QStringLiteral("rustdesk")}
            << QStringList{QStringLiteral("rustdesk: pid 301 (<proc>/301/exe: \"/usr/bin/rustdesk\")")};
        // A trailing .exe is ignored on either side: in the list or in the comm.
        QTest::newRow("with or without .exe")
            << QStringList{QStringLiteral("AnyDesk.exe"), QStringLiteral("qq")}
            << QStringList{QStringLiteral("AnyDesk.exe: pid 100 (<proc>/100/comm: \"AnyDesk\")"),
                           QStringLiteral("qq: pid 500 (<proc>/500/comm: \"QQ.exe\")")};
        // One finding per listed name, in the list's order, with all its processes joined by "; ".
        QTest::newRow("one finding per program with all its processes, in the list's order")
            << QStringList{QStringLiteral("wemeetapp"), QStringLiteral("anydesk")}
            << QStringList{QStringLiteral("wemeetapp: pid 200 (<proc>/200/comm: \"wemeetapp\"); "
                                          "wemeetapp: pid 201 (<proc>/201/comm: \"wemeetapp\")"),
                           QStringLiteral("anydesk: pid 100 (<proc>/100/comm: \"AnyDesk\")")};
        // Names match whole: "bas" is not bash and "any" is not AnyDesk.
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
        // self and sys are not pids, so their comm files must be skipped although they match.
        machine.write(QStringLiteral("proc/self/comm"), "AnyDesk\n");
        machine.write(QStringLiteral("proc/sys/kernel/comm"), "anydesk\n");

        const QList<Finding> found = checks::processes(names, machine.roots());
        QStringList evidence;
        for (const Finding &f : found) {
            QCOMPARE(f.id, QStringLiteral("processes"));
            evidence << f.evidence;
        }
        // The expected evidence gets the fake roots put in before the comparison.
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
        // The trailing space keeps pid 12 from matching pid 123.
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
        // Checked once without retrying, so stop() must return only after the process has gone.
        QVERIFY(!running());
    }

    // This machine as it is: when the processor reports a named hypervisor and a virtual device is present,
    // the check names that hypervisor. Machines without both have nothing to show here.
    void realMachine()
    {
        const checks::Cpuid cpu = checks::readCpuid();
        // A name is looked for only when the hypervisor bit is set.
        const QString named = cpu.hypervisorBit ? checks::hypervisorFromCpuidVendor(cpu.vendor) : QString();
        qInfo().noquote() << "CPUID: hypervisor bit" << cpu.hypervisorBit << "vendor" << cpu.vendor << "root"
                          << cpu.hyperVRoot;
        const std::optional<Finding> finding = checks::virtualMachine(cpu);
        if (finding)
            qInfo().noquote() << finding->title << finding->evidence;
        // Without a named hypervisor, with the root-partition flag, or without a virtual device,
        // the machine gives no case to check, and the finding printed above is only shown.
        if (named.isEmpty() || cpu.hyperVRoot || !hasVirtualDevice(QStringLiteral("/sys")))
            QSKIP("no named hypervisor with a virtual device here");
        QVERIFY(finding);
        QCOMPARE(finding->title, QStringLiteral("检测到虚拟机（%1）").arg(named));
    }
};

QTEST_GUILESS_MAIN(TestEnvChecks)
#include "tst_envchecks.moc"
