#include "vlm/Neipc/NeipcDiscover.h"

#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/NeipcMessages.h"
#include "vlm/Neipc/NeipcMulticast.h"

#include <QDateTime>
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
                                     const QHostAddress &ownAddress, const QByteArray &key,
                                     const QByteArray &stationKey, qint64 now, QByteArray *ckey, QString *refusal)
{
    if (source == ownAddress || source.isLoopback() || source.isLinkLocal())
        return false;
    const QByteArray plain = neipc::decryptMessage(datagram, key);
    // One read checks the type and every member's type: any failure or another type drops the datagram.
    if (stationKey.isEmpty()) {
        neipc::StDiscover announcement;
        if (!parseJson(plain, announcement) || announcement.type != QLatin1String("Discover"))
            return false;
        *ckey = announcement.ckey.toUtf8();
        return true;
    }
    neipc::StSignedDiscover announcement;
    if (!parseJson(plain, announcement) || announcement.type != QLatin1String("Discover"))
        return false;
    const neipc::AnnouncementVerdict verdict =
        neipc::checkAnnouncement(announcement, neipc::addressText(source), now, stationKey);
    if (verdict != neipc::AnnouncementVerdict::Accepted) {
        if (refusal)
            *refusal = refusalText(verdict);
        return false;
    }
    *ckey = announcement.ckey.toUtf8();
    return true;
}

QString NeipcDiscover::refusalText(neipc::AnnouncementVerdict verdict)
{
    switch (verdict) {
    case neipc::AnnouncementVerdict::Accepted:
        break;
    case neipc::AnnouncementVerdict::Unsigned:
        return QStringLiteral("not signed");
    case neipc::AnnouncementVerdict::BadSignature:
        return QStringLiteral("signature does not verify");
    case neipc::AnnouncementVerdict::WrongAddress:
        return QStringLiteral("signed for another address");
    case neipc::AnnouncementVerdict::OutOfTime:
        return QStringLiteral("its time is more than %1 s from this machine's clock").arg(neipc::kAnnouncementSkewSecs);
    }
    return QString();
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
        QString refusal;
        const QString sender = datagram.senderAddress().toString();
        if (readAnnouncement(datagram.data(), datagram.senderAddress(), own, m_config.key, m_config.stationKey,
                             QDateTime::currentSecsSinceEpoch(), &ckey, &refusal)) {
            m_refusals.remove(sender);
            emit found(sender, ckey);
        } else if (!refusal.isEmpty() && m_refusals.value(sender) != refusal) {
            // Forged senders must not grow the memory of what was said: forget all of it now and then.
            if (m_refusals.size() > kMaxRefusalsKept)
                m_refusals.clear();
            m_refusals.insert(sender, refusal);
            qWarning().noquote() << "Announcement from" << sender << "ignored:" << refusal;
        }
    }
}
