#include "vlm/Neipc/NeipcDiscover.h"

#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/NeipcMessages.h"
#include "vlm/Neipc/NeipcMulticast.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

NeipcDiscover::NeipcDiscover(const Config &config, QObject *parent) : QObject(parent), m_config(config)
{
    const QHostAddress group(m_config.group);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        QHostAddress address;
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            if (!ip.isLoopback() && !ip.isLinkLocal() && ip.protocol() == QAbstractSocket::IPv4Protocol) {
                address = ip;
                break;
            }
        }
        if (address.isNull())
            continue;

        auto *socket = new QUdpSocket(this);
        connect(socket, &QUdpSocket::readyRead, this, &NeipcDiscover::onReadReady);
        if (!util::bindMulticast(socket, address, group, m_config.port))
            qWarning().noquote() << "Neipc discovery bind failed on" << address.toString() << socket->error()
                                 << socket->errorString();
        socket->joinMulticastGroup(group, iface);
        m_ownAddress.insert(socket, address);
    }
}

bool NeipcDiscover::readAnnouncement(const QByteArray &datagram, const QHostAddress &source,
                                     const QHostAddress &ownAddress, const QByteArray &key, QByteArray *ckey)
{
    if (source == ownAddress || source.isLoopback() || source.isLinkLocal())
        return false;
    // One read checks the type and every member's type: any failure or another type drops the datagram.
    neipc::StDiscover announcement;
    if (!parseJson(neipc::decryptMessage(datagram, key), announcement) ||
        announcement.type != QLatin1String("Discover"))
        return false;
    *ckey = announcement.ckey.toUtf8();
    return true;
}

void NeipcDiscover::onReadReady()
{
    auto *socket = qobject_cast<QUdpSocket *>(sender());
    if (!socket)
        return;
    const QHostAddress own = m_ownAddress.value(socket);
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        QByteArray ckey;
        if (readAnnouncement(datagram.data(), datagram.senderAddress(), own, m_config.key, &ckey))
            emit found(datagram.senderAddress().toString(), ckey);
    }
}
