#pragma once

#include "common/neipc/NeipcSigning.h"
#include "vlm/Neipc/NeipcAnnouncementGate.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkInterface;
class QTimer;
class QUdpSocket;

// Listens for the stations' encrypted multicast announcements on every IPv4 interface of the machine and reports
// each valid one with the sender's address and its channel key. The interfaces are looked at again every few
// seconds: a cable plugged in after the start, or an address that DHCP gives late, gets its socket then.
// What one sender's datagrams may cost is NeipcAnnouncementGate's to say. The owner runs it on a thread of its own,
// so that a flood on the group does not hold up the stations' channels.
class NeipcDiscover : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        QString group;
        quint16 port = 0;
        QByteArray key; // the announcements' key, "Neipc/DiscoverKey" of the deployment
        // The room's station key (neipc::Keys::station): set, only signed announcements of the sender's own
        // address and of the present time are taken.
        QByteArray stationKey;
        // How often the interfaces are looked at again for addresses that came, went or changed.
        int rescanMs = 3000;
    };

    NeipcDiscover(const Config &config, QObject *parent = nullptr);

    // Opens the sockets and starts looking at the interfaces, on the thread the object lives on.
    void start();
    // Milliseconds since 1970, for the tests; the system's clock by default.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // The channel key of a datagram from `source`, if it is a valid announcement and neither from
    // `ownAddress` nor from a loopback or link-local address. `now` (seconds since 1970) judges a signed one.
    // `refusal` (optional) receives why a signed room's announcement was not taken, `time` (optional) a signed
    // room's announcement's time.
    static bool readAnnouncement(const QByteArray &datagram, const QHostAddress &source, const QHostAddress &ownAddress,
                                 const QByteArray &key, const QByteArray &stationKey, qint64 now, QByteArray *ckey,
                                 QString *refusal = nullptr, qint64 *time = nullptr);

    static QString refusalText(neipc::AnnouncementVerdict verdict);

signals:
    void found(QString ip, QByteArray ckey);

protected slots:
    void onReadReady();
    void onRescan();

private:
    // Each interface's discovery address (its first IPv4 address that is neither loopback nor link-local), by
    // the interface's name; interfaces without one are left out.
    using InterfaceAddresses = QHash<QString, QHostAddress>;
    static InterfaceAddresses interfaceAddresses(const QList<QNetworkInterface> &interfaces);
    // The names of the interfaces whose discovery address differs between `before` and `now`: added, gone or
    // changed, sorted.
    static QStringList changedInterfaces(const InterfaceAddresses &before, const InterfaceAddresses &now);
    void listen(const QNetworkInterface &iface, const QHostAddress &address);
    void closeSocket(const QString &interfaceName);

    static constexpr int kMaxRefusalsKept = 64;
    // Datagrams read per wake-up at most: in a flood the thread still hears its timer and the request to quit.
    static constexpr int kMaxReadsPerWakeUp = 256;
    static constexpr int kMaxDatagram = 65536;

    qint64 clockMs() const;
    void reportDrops();

    Config m_config;
    std::function<qint64()> m_clock;
    NeipcAnnouncementGate m_gate;
    QByteArray m_buffer;
    // Each socket's interface address, for the own-address check: where the platform binds the socket to
    // the group, its local address is not the interface's.
    QHash<const QUdpSocket *, QHostAddress> m_ownAddress;
    // The socket of each interface that has a discovery address, and that address.
    QHash<QString, QUdpSocket *> m_sockets;
    InterfaceAddresses m_addresses;
    QTimer *m_rescan = nullptr;
    // The last refusal logged per sender: a station whose clock is off is named once, not every second.
    QHash<QString, QString> m_refusals;
};
