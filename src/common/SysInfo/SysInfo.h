#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// One graphics adapter as the platform describes it; memory sizes in bytes.
struct GpuAdapter
{
    QString description;
    quint32 vendorId = 0; // PCI ids, where the platform gives them
    quint32 deviceId = 0;
    bool software = false; // a renderer without hardware (DXGI_ADAPTER_FLAG_SOFTWARE)
    quint64 dedicatedVideo = 0;
    quint64 dedicatedSystem = 0;
    quint64 shared = 0;
    bool memoryKnown = true; // Linux drivers that do not tell their memory leave it false
};

// A description of the computer the client runs on, collected once per process: logged as the system banner at
// start-up and handed to the exam page as a JSON object.
class SysInfo
{
public:
    struct Record
    {
        QString arch;   // the architecture the client was built for
        QString host;   // host name
        QString os;     // "<product type> <product version> <current architecture>"
        QString kernel; // "<kernel type> <kernel version>"
        QString cpu;
        QStringList gpus;   // "<description> (<video>G/<system>G/<shared>G)"
        QString mem;        // "15.8847 GB"
        QStringList eths;   // "<hardware address> @ <ip>"
        QString sslLibrary; // the TLS library in use
        QString sslBuild;   // the TLS library the framework was built against
    };

    // The record of this machine, collected on the first call (safe against concurrent first calls).
    static const SysInfo &instance();

    // A fixed record: a description given rather than collected.
    explicit SysInfo(const Record &record);

    const Record &record() const { return m_record; }
    // "<library in use> / <library built against>"
    QString ssl() const;

    // Logs the banner at info level.
    void print() const;
    QString bannerText() const;
    // Built anew on every call; the application version is read from the framework at that moment.
    QJsonObject toJson() const;

    // "%1 GB" with the byte count in GiB, six significant digits.
    static QString memoryText(quint64 bytes);
    // "<description> (4G/0G/8G)", each size in GiB with two significant digits; only the description when the
    // memory is not known.
    static QString adapterText(const GpuAdapter &adapter);
    // The texts of the adapters DXGI enumerates, in its order, without its software adapters: those flagged as
    // software, and the Microsoft Basic Render Driver (vendor 0x1414, device 0x8c) however it is flagged. A
    // machine need not have one, nor list it last.
    static QStringList dxgiAdapterTexts(const QList<GpuAdapter> &adapters);
    static bool isSoftwareAdapter(const GpuAdapter &adapter);

private:
    SysInfo();

    // The platform parts, one source file per platform.
    static QString loadCpu();
    static QString loadMem();
    static QStringList loadGpu();
    static QStringList loadEths();

    Record m_record;
};
