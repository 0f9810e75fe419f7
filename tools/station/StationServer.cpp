#include "station/StationServer.h"

#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/NeipcSigning.h"
#include "station/StationPeer.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <limits>

StationServer::StationServer(const Config &config, QObject *parent)
    : QObject(parent), m_config(config), m_channelKey(makeChannelKey()), m_server(new QTcpServer(this)),
      m_announcer(new QUdpSocket(this)), m_timer(new QTimer(this))
{
    if (!m_config.signingKey.isEmpty())
        m_signer = std::make_shared<const ed25519::Signer>(m_config.signingKey);
    m_clock.start();
    connect(m_server, &QTcpServer::newConnection, this, &StationServer::onNewConnection);
    connect(m_timer, &QTimer::timeout, this, &StationServer::onTick);
}

StationServer::~StationServer()
{
    // The peers' sockets close before the server that accepted them; nobody is told any more.
    for (Entry &entry : m_entries)
        delete entry.peer;
}

QByteArray StationServer::makeChannelKey()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray key(16, Qt::Uninitialized);
    for (char &c : key)
        c = alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)];
    return key;
}

QHostAddress StationServer::defaultAddress()
{
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal())
            return a;
    }
    return QHostAddress();
}

QByteArray StationServer::stationKey() const
{
    return m_signer ? m_signer->publicKey().toBase64() : QByteArray();
}

quint16 StationServer::channelPort() const
{
    return m_server->serverPort();
}

bool StationServer::start(QString *error)
{
    if (m_signer && !m_signer->isValid()) {
        *error = QStringLiteral("Station/SigningKey 不是有效的签名私钥（应为 32 字节 Ed25519 私钥的 Base64），"
                                "请用 valmora-admin station-keygen 重新生成");
        return false;
    }
    if (m_config.address.isNull())
        m_config.address = defaultAddress();
    if (m_config.address.isNull()) {
        *error = QStringLiteral("本机没有可用的 IPv4 网络地址");
        return false;
    }
    // Clients connect to the address the announcements come from; several stations can share a machine.
    if (!m_server->listen(m_config.address, m_config.channelPort)) {
        *error = QStringLiteral("无法监听 TCP 端口 %1：%2").arg(m_config.channelPort).arg(m_server->errorString());
        return false;
    }
    if (!m_announcer->bind(m_config.address, 0)) {
        *error = QStringLiteral("无法使用地址 %1：%2").arg(m_config.address.toString(), m_announcer->errorString());
        m_server->close();
        return false;
    }
    // Announcements stay in the exam room's network segment and leave through the interface they are meant for.
    m_announcer->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip() == m_config.address)
                m_announcer->setMulticastInterface(iface);
        }
    }
    qInfo().noquote() << "station on" << m_config.address.toString() << "port" << m_server->serverPort();
    if (m_signer)
        qInfo().noquote() << "commands signed; station key" << stationKey();
    else
        qWarning() << "no Station/SigningKey: room commands are not authenticated";
    announce();
    m_timer->start(kTickMs);
    return true;
}

void StationServer::announce()
{
    neipc::StDiscover discover;
    discover.type = QStringLiteral("Discover");
    discover.time = int(qMin<qint64>(QDateTime::currentSecsSinceEpoch(), std::numeric_limits<int>::max()));
    discover.ckey = QString::fromLatin1(m_channelKey);
    const QByteArray json =
        m_signer ? neipc::signedAnnouncement(*m_signer, m_config.address.toString(), discover.time, discover.ckey)
                 : neipc::toBytes(discover);
    const QByteArray datagram = neipc::encryptMessage(json, m_config.keys.discover);
    const bool failed =
        m_announcer->writeDatagram(datagram, QHostAddress(m_config.group), m_config.discoverPort) != datagram.size();
    // One line when announcing starts failing and one when it works again, not one a second.
    if (failed != m_announceFailed) {
        if (failed)
            qWarning().noquote() << "announcement failed:" << m_announcer->errorString();
        else
            qInfo() << "announcing again";
        m_announceFailed = failed;
    }
}

void StationServer::onTick()
{
    announce();
    const qint64 now = m_clock.elapsed();
    for (Entry &entry : m_entries) {
        if (entry.client.online && now - entry.lastSeenMs > kOfflineAfterMs)
            setState(entry, entry.client.connected, false);
        // A client counts a station that has been silent for three seconds as gone; the station's description
        // is its keep-alive, and keeps the "time" the client lists for it current.
        if (entry.peer && entry.peer->isOpen())
            entry.peer->sendAuth();
    }
}

void StationServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        StationPeer::Greeting greeting{m_channelKey, m_config.keys.frame, m_config.version, m_config.auth, m_signer};
        auto *peer = new StationPeer(socket, greeting, this);
        // The command given to the whole room stands for a client that joins later, once it has proven itself.
        connect(peer, &StationPeer::ready, this, [this, peer] {
            if (m_roomEmergency)
                peer->sendEmergency(*m_roomEmergency);
        });
        connect(peer, &StationPeer::alive, this,
                [this, peer](const QString &version, bool emergency) { onAlive(peer, version, emergency); });
        connect(peer, &StationPeer::status, this,
                [this, peer](const neipc::StStatusData &status) { onStatus(peer, status); });
        connect(peer, &StationPeer::closed, this, [this, peer] { onClosed(peer); });

        Entry &entry = m_entries[peer->ip()];
        entry.client.ip = peer->ip();
        // A client that connects again replaces its old connection, which may linger half-open.
        if (entry.peer) {
            entry.peer->deleteLater();
            disconnect(entry.peer, nullptr, this, nullptr);
        }
        entry.peer = peer;
        // What the old connection reported says nothing about the program on this one, until it reports.
        const bool hadStatus = entry.client.locked.has_value() || !entry.client.checks.empty();
        entry.client.locked.reset();
        entry.client.hook = false;
        entry.client.session.clear();
        entry.client.checks.clear();
        if (hadStatus && entry.client.connected)
            emit clientChanged(entry.client);
        setState(entry, true, entry.client.online);
    }
}

void StationServer::onAlive(StationPeer *peer, const QString &version, bool emergency)
{
    const auto it = m_entries.find(peer->ip());
    if (it == m_entries.end() || it->peer != peer)
        return;
    Entry &entry = *it;
    entry.lastSeenMs = m_clock.elapsed();
    const StationClient before = entry.client;
    entry.client.version = version;
    entry.client.emergency = emergency;
    entry.client.lastSeen = QDateTime::currentSecsSinceEpoch();
    entry.client.connected = true;
    entry.client.online = true;
    // Listeners hear of what changed, not of every keep-alive.
    if (before.version != version || before.emergency != emergency || !before.online || !before.connected)
        emit clientChanged(entry.client);
}

void StationServer::onStatus(StationPeer *peer, const neipc::StStatusData &status)
{
    const auto it = m_entries.find(peer->ip());
    if (it == m_entries.end() || it->peer != peer)
        return;
    StationClient &client = it->client;
    // The client repeats an unchanged status every few seconds; listeners hear of changes only.
    if (client.locked == status.locked && client.hook == status.hook && client.session == status.session &&
        client.checks == status.checks)
        return;
    client.locked = status.locked;
    client.hook = status.hook;
    client.session = status.session;
    client.checks = status.checks;
    emit clientChanged(client);
}

void StationServer::onClosed(StationPeer *peer)
{
    const auto it = m_entries.find(peer->ip());
    if (it != m_entries.end() && it->peer == peer) {
        it->peer = nullptr;
        setState(*it, false, false);
    }
    peer->deleteLater();
}

void StationServer::setState(Entry &entry, bool connected, bool online)
{
    if (entry.client.connected == connected && entry.client.online == online)
        return;
    entry.client.connected = connected;
    entry.client.online = online;
    emit clientChanged(entry.client);
}

QStringList StationServer::sendEmergency(bool enable, const QStringList &ips)
{
    if (ips.isEmpty())
        m_roomEmergency = enable;
    QStringList sent;
    for (Entry &entry : m_entries) {
        if (!entry.peer || !entry.peer->isOpen())
            continue;
        if (!ips.isEmpty() && !ips.contains(entry.client.ip))
            continue;
        if (entry.peer->sendEmergency(enable))
            sent << entry.client.ip;
    }
    qInfo().noquote() << "Emergency" << (enable ? "on" : "off") << "sent to" << sent.size() << "clients";
    return sent;
}

QStringList StationServer::sendRelease(const QStringList &ips)
{
    QStringList sent;
    for (Entry &entry : m_entries) {
        if (entry.peer && entry.peer->isOpen() && ips.contains(entry.client.ip) && entry.peer->sendRelease())
            sent << entry.client.ip;
    }
    qInfo().noquote() << "release sent to"
                      << (sent.isEmpty() ? QStringLiteral("no client") : sent.join(QLatin1String(", ")));
    return sent;
}

QList<StationClient> StationServer::clients() const
{
    QList<StationClient> list;
    list.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        list << entry.client;
    return list;
}
