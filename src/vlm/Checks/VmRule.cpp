/*
 * Turns what platform code gathers (the CPUID vendor leaf, firmware vendor and product strings,
 * PCI vendor ids) into hypervisor names and VmSignal records, and decides from a list of signals
 * whether to report a virtual machine. cpuidSignals, the firmware and device helpers, and the
 * guest-tool readers each produce signals tagged with a Source. vmFinding then combines them: it
 * needs at least two distinct sources and at least one named hypervisor. Only constant lookup
 * tables are shared, so the functions can be called in any order.
 */
#include "vlm/Checks/VmRule.h"

namespace checks {

QString hypervisorFromCpuidVendor(const QString &vendor)
{
    static const struct
    {
        const char *vendor;
        const char *name;
    } known[] = {
        {"KVMKVMKVM", "KVM"},         {"VMwareVMware", "VMware"},  {"VBoxVBoxVBox", "VirtualBox"},
        {"Microsoft Hv", "Hyper-V"},  {"XenVMMXenVMM", "Xen"},     {"bhyve bhyve", "bhyve"},
        {"TCGTCGTCGTCG", "QEMU TCG"}, {"prl hyperv", "Parallels"}, {" lrpepyh  vr", "Parallels"},
        {"ACRNACRNACRN", "ACRN"},     {"QNXQVMBSQG", "QNX"},
    };
    // KVM pads its nine letters with zero bytes; some readers turn them into spaces.
    QString text = vendor;
    // Zero bytes become spaces before comparing, and the trimmed forms are compared too. A vendor
    // of "KVMKVMKVM" with three zero bytes and one padded with spaces both match the "KVMKVMKVM"
    // entry.
    text.replace(QChar(0), QLatin1Char(' '));
    for (const auto &k : known) {
        if (text == QLatin1String(k.vendor) || text.trimmed() == QLatin1String(k.vendor).trimmed())
            return QLatin1String(k.name);
    }
    // Fallback for an unknown vendor: only printable ASCII (0x20 to 0x7e) is kept and then
    // trimmed, so an empty or all-control vendor gives an empty name.
    QString printable;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            printable += c;
    }
    return printable.trimmed();
}

QString hypervisorFromFirmware(const QString &vendor, const QString &product)
{
    const auto has = [](const QString &field, const char *needle) {
        return field.contains(QLatin1String(needle), Qt::CaseInsensitive);
    };
    // The tests run in this order and the first match wins. A vendor containing "QEMU" with a
    // product containing "VMware" is named VMware.
    if (has(vendor, "VMware") || has(product, "VMware"))
        return QStringLiteral("VMware");
    if (has(vendor, "innotek") || has(product, "VirtualBox"))
        return QStringLiteral("VirtualBox");
    // Microsoft also makes physical machines (Surface): only its virtual machine product names Hyper-V.
    if (has(vendor, "Microsoft") &&
        product.trimmed().compare(QLatin1String("Virtual Machine"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Hyper-V");
    if (has(vendor, "QEMU") || has(product, "QEMU") || has(vendor, "Bochs"))
        return QStringLiteral("QEMU");
    if (has(vendor, "Xen") || has(product, "HVM domU"))
        return QStringLiteral("Xen");
    if (has(vendor, "Parallels") || has(product, "Parallels"))
        return QStringLiteral("Parallels");
    if (has(vendor, "bhyve") || has(product, "BHYVE"))
        return QStringLiteral("bhyve");
    // KVM matches only when the whole trimmed product is "KVM", not when "KVM" merely appears
    // inside a longer product string.
    if (product.trimmed() == QLatin1String("KVM") || has(product, "OpenStack Nova") ||
        has(product, "Google Compute Engine"))
        return QStringLiteral("KVM");
    // An empty result means the strings name no hypervisor; callers then emit no firmware signal.
    return QString();
}

PciVendor pciVendor(uint vendorId)
{
    // An id not listed here returns a default PciVendor: virtualDevice false and both strings
    // empty.
    switch (vendorId) {
    case 0x1af4:
        // virtio serves KVM, QEMU, bhyve, cloud hypervisors alike: a device, not a name.
        return {true, QString(), QStringLiteral("virtio")};
    case 0x15ad:
        return {true, QStringLiteral("VMware"), QStringLiteral("VMware")};
    case 0x80ee:
        return {true, QStringLiteral("VirtualBox"), QStringLiteral("VirtualBox")};
    case 0x1414:
        return {true, QStringLiteral("Hyper-V"), QStringLiteral("Microsoft Hyper-V")};
    case 0x5853:
        return {true, QStringLiteral("Xen"), QStringLiteral("Xen platform")};
    case 0x1ab8:
        return {true, QStringLiteral("Parallels"), QStringLiteral("Parallels")};
    default:
        return {};
    }
}

QList<VmSignal> cpuidSignals(const Cpuid &cpuid)
{
    // Without the hypervisor bit the vendor leaf is ignored entirely, even if it holds text.
    if (!cpuid.hypervisorBit)
        return {};
    const QString name = hypervisorFromCpuidVendor(cpuid.vendor);
    // The root-partition exception applies only when the vendor resolves to Hyper-V. Any other
    // vendor with hyperVRoot set still gives a signal.
    if (name == QLatin1String("Hyper-V") && cpuid.hyperVRoot)
        return {};
    // This evidence stays when the vendor is empty. The name is then empty too, so this signal
    // adds a source but cannot name the hypervisor.
    QString evidence = QStringLiteral("CPUID 1: hypervisor bit set");
    if (!cpuid.vendor.isEmpty()) {
        // KVM's zero padding is no part of the name a person compares; any other zero byte stays visible.
        QString shown = cpuid.vendor;
        // Trailing zeros are dropped, and any remaining zero is written as a visible "\0". For
        // example, "AB", zero, "C", zero, zero is shown as "AB\0C".
        while (shown.endsWith(QChar(0)))
            shown.chop(1);
        shown.replace(QChar(0), QLatin1String("\\0"));
        evidence = QStringLiteral("CPUID 0x40000000: \"%1\"").arg(shown);
    }
    return {VmSignal{Source::Processor, name, evidence}};
}

std::optional<Finding> vmFinding(const QList<VmSignal> &signalList)
{
    // Each Source enumerator sets one bit, so the mask records which of the four sources appear,
    // however many signals each has.
    uint sources = 0;
    for (const VmSignal &s : signalList)
        sources |= 1u << static_cast<uint>(s.source);
    // Two sources or more: not a power of two.
    if ((sources & (sources - 1)) == 0)
        return std::nullopt;

    QString name;
    // Sources are tried in priority order. Within a source, signals are tried in list order until
    // one has a non-empty name, so an unnamed hypervisor-bit signal does not block a named one
    // behind it.
    for (Source source : {Source::Processor, Source::Firmware, Source::Devices, Source::GuestTools}) {
        for (const VmSignal &s : signalList) {
            if (name.isEmpty() && s.source == source)
                name = s.hypervisor;
        }
    }
    // Two sources can still name nothing, for example the hypervisor bit alone plus a virtio
    // device; that gives no finding.
    if (name.isEmpty())
        return std::nullopt;

    // Evidence comes from every signal in list order, including those that named nothing, and is
    // joined with "; ".
    QStringList evidence;
    for (const VmSignal &s : signalList)
        evidence << s.evidence;
    return Finding{QStringLiteral("vm"), QStringLiteral("检测到虚拟机（%1）").arg(name),
                   evidence.join(QLatin1String("; "))};
}

} // namespace checks
