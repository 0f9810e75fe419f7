#pragma once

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
    };

    NeipcDiscover(const Config &config, QObject *parent = nullptr);

    // The channel key of a datagram from `source`, if it is a valid announcement and neither from
    // `ownAddress` nor from a loopback or link-local address.
    static bool readAnnouncement(const QByteArray &datagram, const QHostAddress &source, const QHostAddress &ownAddress,
                                 const QByteArray &key, QByteArray *ckey);

signals:
    void found(QString ip, QByteArray ckey);

protected slots:
    void onReadReady();

private:
    Config m_config;
    // Each socket's interface address, for the own-address check: where the platform binds the socket to
    // the group, its local address is not the interface's.
    QHash<const QUdpSocket *, QHostAddress> m_ownAddress;
};
