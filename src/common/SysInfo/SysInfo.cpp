/*
 * Builds a description of the machine into a `Record`, then renders it as an aligned log banner or
 * as a JSON object. The private constructor fills each field from framework queries and from the
 * loaders for CPU, memory, GPUs and network interfaces, and `instance` runs it once. The static
 * helpers format byte counts in GiB, turn adapters into text, and drop software renderers from an
 * adapter list.
 */
#include "common/SysInfo/SysInfo.h"

#include "log/LogBanner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QSslSocket>
#include <QSysInfo>

namespace {

// 2^30 bytes, so the sizes shown as "GB" or "G" are in fact GiB.
constexpr double kGiB = 1073741824.0;

QString gib(quint64 bytes, int digits)
{
    // `digits` counts significant digits, and 'g' drops trailing zeros and switches to an exponent
    // when needed. 8 GiB gives "8"; 123.4 GiB at two digits gives "1.2e+02".
    return QString::number(static_cast<double>(bytes) / kGiB, 'g', digits);
}

} // namespace

const SysInfo &SysInfo::instance()
{
    // A function-local static is initialised once, even under concurrent first calls, so
    // collection happens on the first call only.
    static const SysInfo info;
    return info;
}

SysInfo::SysInfo()
{
    m_record.arch = QSysInfo::buildCpuArchitecture();
    m_record.host = QSysInfo::machineHostName();
    m_record.os = QStringLiteral("%1 %2 %3")
                      .arg(QSysInfo::productType(), QSysInfo::productVersion(), QSysInfo::currentCpuArchitecture());
    m_record.kernel = QStringLiteral("%1 %2").arg(QSysInfo::kernelType(), QSysInfo::kernelVersion());
    m_record.cpu = loadCpu();
    m_record.mem = loadMem();
    m_record.gpus = loadGpu();
    m_record.eths = loadEths();
    m_record.sslLibrary = QSslSocket::sslLibraryVersionString();
    m_record.sslBuild = QSslSocket::sslLibraryBuildVersionString();
}

SysInfo::SysInfo(const Record &record) : m_record(record) {}

QString SysInfo::ssl() const
{
    return QStringLiteral("%1 / %2").arg(m_record.sslLibrary, m_record.sslBuild);
}

void SysInfo::print() const
{
    qCInfo(logBanner()).noquote() << bannerText();
}

QString SysInfo::bannerText() const
{
    const QString border = QLatin1Char('+') + QString(68, QLatin1Char('-'));
    const QString more = QStringLiteral("+          ");
    QString text;
    // Every line starts with a newline and four spaces, so the text begins with a newline. Labels
    // are 11 characters wide so that the values line up.
    const auto line = [&text](const QString &label, const QString &value) {
        text += QStringLiteral("\n    ") + label + value;
    };
    const auto lines = [&](const QString &label, const QStringList &values) {
        // The first value takes the label and later ones the blank "+" continuation; an empty list
        // adds no line at all.
        for (int i = 0; i < values.size(); ++i)
            line(i == 0 ? label : more, values.at(i));
    };
    line(border, QString());
    line(QStringLiteral("+ Arch:    "), m_record.arch);
    line(QStringLiteral("+ Host:    "), m_record.host);
    line(QStringLiteral("+ OS:      "), m_record.os);
    line(QStringLiteral("+ Kernel:  "), m_record.kernel);
    line(QStringLiteral("+ CPU:     "), m_record.cpu);
    line(QStringLiteral("+ Mem:     "), m_record.mem);
    lines(QStringLiteral("+ GPU:     "), m_record.gpus);
    lines(QStringLiteral("+ Eth:     "), m_record.eths);
    line(QStringLiteral("+ SSL:     "), ssl());
    line(border, QString());
    return text;
}

QJsonObject SysInfo::toJson() const
{
    // Here "ssl" is the build-time library, while the outer object's "ssl" is the library in use.
    const QJsonObject app{
        {QStringLiteral("arch"), m_record.arch},
        {QStringLiteral("emode"), QStringLiteral("RidaDiza")},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("ssl"), m_record.sslBuild},
    };
    return QJsonObject{
        {QStringLiteral("host"), m_record.host},
        {QStringLiteral("os"), m_record.os},
        {QStringLiteral("kernel"), m_record.kernel},
        {QStringLiteral("cpu"), m_record.cpu},
        {QStringLiteral("mem"), m_record.mem},
        {QStringLiteral("ssl"), m_record.sslLibrary},
        {QStringLiteral("gpus"), QJsonArray::fromStringList(m_record.gpus)},
        {QStringLiteral("eths"), QJsonArray::fromStringList(m_record.eths)},
        {QStringLiteral("app"), app},
    };
}

QString SysInfo::memoryText(quint64 bytes)
{
    // 17179869184 bytes gives "16 GB".
    return gib(bytes, 6) + QStringLiteral(" GB");
}

QString SysInfo::adapterText(const GpuAdapter &adapter)
{
    if (!adapter.memoryKnown)
        return adapter.description;
    // 4 GiB of video, none of system and 8 GiB shared gives "<description> (4G/0G/8G)".
    return QStringLiteral("%1 (%2G/%3G/%4G)")
        .arg(adapter.description, gib(adapter.dedicatedVideo, 2), gib(adapter.dedicatedSystem, 2),
             gib(adapter.shared, 2));
}

bool SysInfo::isSoftwareAdapter(const GpuAdapter &adapter)
{
    constexpr quint32 kMicrosoft = 0x1414;
    constexpr quint32 kBasicRenderDriver = 0x8c;
    // Either the software flag or the exact vendor and device pair is enough.
    return adapter.software || (adapter.vendorId == kMicrosoft && adapter.deviceId == kBasicRenderDriver);
}

QStringList SysInfo::dxgiAdapterTexts(const QList<GpuAdapter> &adapters)
{
    QStringList texts;
    for (const GpuAdapter &adapter : adapters) {
        // A filter only, so the adapters keep their order.
        if (!isSoftwareAdapter(adapter))
            texts << adapterText(adapter);
    }
    return texts;
}

QStringList SysInfo::loadEths()
{
    QStringList eths;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const QString mac = iface.hardwareAddress();
        // Interfaces without a hardware address are left out.
        if (mac.isEmpty())
            continue;
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            // Takes only the first address that is neither loopback nor link-local, so each
            // interface adds at most one line. One with only such addresses adds none.
            if (ip.isLoopback() || ip.isLinkLocal())
                continue;
            eths << QStringLiteral("%1 @ %2").arg(mac, ip.toString());
            break;
        }
    }
    return eths;
}
