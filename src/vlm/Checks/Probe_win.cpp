#include "vlm/Checks/Probe.h"

#include "vlm/Checks/win32/processes_w32.h"
#include "vlm/Checks/win32/services_w32.h"
#include "vlm/Checks/win32/session_w32.h"
#include "vlm/Checks/win32/smbios_w32.h"

namespace checks::probe {

namespace {

void firmware(QList<VmSignal> &out)
{
    const std::vector<unsigned char> table = w32::readRawSmbios();
    w32::SmbiosStrings s;
    if (table.empty() || !w32::parseRawSmbios(table.data(), table.size(), s))
        return;
    const struct
    {
        int type;
        const std::string &vendor;
        const std::string &product;
    } structures[] = {{1, s.systemManufacturer, s.systemProduct}, {2, s.boardManufacturer, s.boardProduct}};
    for (const auto &st : structures) {
        const QString vendor = QString::fromUtf8(st.vendor.c_str());
        const QString product = QString::fromUtf8(st.product.c_str());
        const QString name = hypervisorFromFirmware(vendor, product);
        if (!name.isEmpty()) {
            out << VmSignal{Source::Firmware, name,
                            QStringLiteral("SMBIOS type %1: manufacturer \"%2\", product \"%3\"")
                                .arg(st.type)
                                .arg(vendor, product)};
        }
    }
}

// Guest-tool services run only inside a guest. Hyper-V's integration services are installed on every
// Windows, so only a running one counts.
void guestTools(QList<VmSignal> &out)
{
    static const struct
    {
        const wchar_t *service;
        const char *hypervisor;
    } known[] = {
        {L"VBoxService", "VirtualBox"},
        {L"VMTools", "VMware"},
        {L"vmicheartbeat", "Hyper-V"},
        {L"vmicshutdown", "Hyper-V"},
        {L"vmickvpexchange", "Hyper-V"},
        {L"QEMU-GA", "QEMU"},
        {L"xensvc", "Xen"},
        {L"prl_tools", "Parallels"},
    };
    for (const auto &k : known) {
        if (w32::serviceState(k.service) != w32::ServiceState::Running)
            continue;
        out << VmSignal{Source::GuestTools, QLatin1String(k.hypervisor),
                        QStringLiteral("service %1: running").arg(QString::fromWCharArray(k.service))};
    }
}

} // namespace

QList<VmSignal> vmSignals(const Roots &)
{
    QList<VmSignal> out;
    firmware(out);
    guestTools(out);
    return out;
}

QList<RunningProcess> runningProcesses(const Roots &)
{
    std::vector<w32::Process> found;
    w32::listProcesses(found);
    QList<RunningProcess> list;
    for (const w32::Process &p : found) {
        RunningProcess process;
        process.pid = static_cast<qint64>(p.pid);
        process.names << ProcessName{QString::fromStdWString(p.exe), QStringLiteral("Toolhelp process list"),
                                     QString()};
        list << process;
    }
    return list;
}

QStringList remoteSession(const QProcessEnvironment &)
{
    QStringList lines;
    for (const std::string &line : w32::describeRemoteMetrics(w32::readRemoteMetrics()))
        lines << QString::fromStdString(line);
    return lines;
}

} // namespace checks::probe
