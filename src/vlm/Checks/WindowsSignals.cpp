/*
 * Turns the SMBIOS system and board structures and the service manager's answers into Firmware and
 * GuestTools signals for vmFinding. The service state comes in as a callback, so the functions can
 * be given any states.
 */
#include "vlm/Checks/WindowsSignals.h"

namespace checks {

QList<VmSignal> firmwareSignals(const QList<SmbiosStructure> &structures)
{
    QList<VmSignal> out;
    // Each structure is judged on its own. A system and a board that both name VMware give two
    // Firmware signals, which vmFinding still counts as one source.
    for (const SmbiosStructure &st : structures) {
        const QString name = hypervisorFromFirmware(st.vendor, st.product);
        if (!name.isEmpty()) {
            out << VmSignal{Source::Firmware, name,
                            QStringLiteral("SMBIOS type %1: manufacturer \"%2\", product \"%3\"")
                                .arg(st.type)
                                .arg(st.vendor, st.product)};
        }
    }
    return out;
}

QList<VmSignal> guestToolSignals(const std::function<w32::ServiceState(const QString &service)> &state)
{
    // Guest-tool services run only inside a guest.
    static const struct
    {
        const char *service;
        const char *hypervisor;
    } known[] = {
        {"VBoxService", "VirtualBox"},
        {"VMTools", "VMware"},
        {"vmicheartbeat", "Hyper-V"},
        {"vmicshutdown", "Hyper-V"},
        {"vmickvpexchange", "Hyper-V"},
        {"QEMU-GA", "QEMU"},
        {"xensvc", "Xen"},
        {"prl_tools", "Parallels"},
    };
    QList<VmSignal> out;
    // The callback is asked once per table entry, in table order. Missing, Stopped and Unknown all
    // give nothing, and several running Hyper-V services give several signals of the one source.
    for (const auto &k : known) {
        const QString service = QLatin1String(k.service);
        if (state(service) == w32::ServiceState::Running)
            out << VmSignal{Source::GuestTools, QLatin1String(k.hypervisor),
                            QStringLiteral("service %1: running").arg(service)};
    }
    return out;
}

} // namespace checks
