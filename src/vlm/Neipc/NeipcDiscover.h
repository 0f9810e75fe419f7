#pragma once

#include "common/neipc/NeipcSigning.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QUdpSocket;

// Listens for the stations' encrypted multicast announcements on every IPv4 interface of the machine (the set
// is fixed at construction) and reports each valid one with the sender's address and its channel key.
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
    };

    NeipcDiscover(const Config &config, QObject *parent = nullptr);

    // The channel key of a datagram from `source`, if it is a valid announcement and neither from
    // `ownAddress` nor from a loopback or link-local address. `now` (seconds since 1970) judges a signed one.
    // `refusal` (optional) receives why a signed room's announcement was not taken.
    static bool readAnnouncement(const QByteArray &datagram, const QHostAddress &source, const QHostAddress &ownAddress,
                                 const QByteArray &key, const QByteArray &stationKey, qint64 now, QByteArray *ckey,
                                 QString *refusal = nullptr);

    static QString refusalText(neipc::AnnouncementVerdict verdict);

signals:
    void found(QString ip, QByteArray ckey);

protected slots:
    void onReadReady();

private:
    static constexpr int kMaxRefusalsKept = 64;

    Config m_config;
    // Each socket's interface address, for the own-address check: where the platform binds the socket to
    // the group, its local address is not the interface's.
    QHash<const QUdpSocket *, QHostAddress> m_ownAddress;
    // The last refusal logged per sender: a station whose clock is off is named once, not every second.
    QHash<QString, QString> m_refusals;
};
