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

#include <algorithm>
#include <limits>
#include <tuple>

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
    for (Entry &entry : m_entries) {
        for (Connection &connection : entry.connections)
            delete connection.peer;
    }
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
    for (Entry &entry : m_entries) {
        // A client unheard of for a while goes silent here, not at a message.
        update(entry);
        // A client counts a station that has been silent for three seconds as gone; the station's description
        // is its keep-alive, and keeps the "time" the client lists for it current.
        for (Connection &connection : entry.connections) {
            if (connection.peer->isOpen())
                connection.peer->sendAuth();
        }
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
        // A second connection is kept beside the first: it may be a second program that speaks for this computer,
        // which the invigilator must see instead of one silently taking the other's place. The old connection of a
        // client that reconnects goes quiet, and closes when the station's next write to it fails.
        if (int(entry.connections.size()) >= kMaxConnectionsPerAddress) {
            const auto oldest = std::min_element(
                entry.connections.begin(), entry.connections.end(), [](const Connection &a, const Connection &b) {
                    return std::tie(a.lastSeenMs, a.acceptedMs) < std::tie(b.lastSeenMs, b.acceptedMs);
                });
            qInfo().noquote() << "too many connections from" << entry.client.ip
                              << "- the one heard from least recently is closed";
            disconnect(oldest->peer, nullptr, this, nullptr);
            oldest->peer->deleteLater();
            entry.connections.erase(oldest);
        }
        Connection connection;
        connection.peer = peer;
        connection.acceptedMs = m_clock.elapsed();
        entry.connections.push_back(connection);
        update(entry);
    }
}

StationServer::Connection *StationServer::connectionOf(StationPeer *peer, Entry **entry)
{
    const auto it = m_entries.find(peer->ip());
    if (it == m_entries.end())
        return nullptr;
    for (Connection &connection : it->connections) {
        if (connection.peer == peer) {
            *entry = &*it;
            return &connection;
        }
    }
    return nullptr;
}

bool StationServer::isLive(const Connection &connection, qint64 now) const
{
    return connection.lastSeenMs >= 0 && now - connection.lastSeenMs <= kOfflineAfterMs;
}

void StationServer::onAlive(StationPeer *peer, const QString &version, bool emergency)
{
    Entry *entry = nullptr;
    Connection *connection = connectionOf(peer, &entry);
    if (!connection)
        return;
    connection->lastSeenMs = m_clock.elapsed();
    connection->version = version;
    connection->emergency = emergency;
    connection->lastSeen = QDateTime::currentSecsSinceEpoch();
    update(*entry);
}

void StationServer::onStatus(StationPeer *peer, const neipc::StStatusData &status)
{
    Entry *entry = nullptr;
    Connection *connection = connectionOf(peer, &entry);
    if (!connection)
        return;
    connection->status = status;
    update(*entry);
}

void StationServer::onClosed(StationPeer *peer)
{
    Entry *entry = nullptr;
    if (connectionOf(peer, &entry)) {
        auto &list = entry->connections;
        list.erase(std::remove_if(list.begin(), list.end(), [peer](const Connection &c) { return c.peer == peer; }),
                   list.end());
        update(*entry);
    }
    peer->deleteLater();
}

namespace {
// Listeners hear of what changed, not of every keep-alive: the time of the last one is left out.
// An older client sends what broke its lock among its findings, as flags with these ids.
bool incidentAmongChecks(const neipc::StCheck &check)
{
    return check.level == QLatin1String(neipc::kLevelFlag) &&
           (check.id == QLatin1String("terminal") || check.id == QLatin1String("policies"));
}

bool sameForListeners(const StationClient &a, const StationClient &b)
{
    return a.version == b.version && a.emergency == b.emergency && a.connected == b.connected && a.online == b.online &&
           a.locked == b.locked && a.hook == b.hook && a.session == b.session && a.checks == b.checks &&
           a.incidents == b.incidents && a.connections == b.connections;
}
} // namespace

void StationServer::update(Entry &entry)
{
    const qint64 now = m_clock.elapsed();
    StationClient client = entry.client;
    std::vector<const Connection *> live;
    for (const Connection &connection : entry.connections) {
        if (isLive(connection, now))
            live.push_back(&connection);
    }
    client.connected = !entry.connections.empty();
    client.online = !live.empty();
    client.connections = int(live.size());
    // Once a connection speaks, those gone quiet (the half-open one of a client that reconnected) say nothing.
    std::vector<const Connection *> speaking = live;
    if (speaking.empty()) {
        for (const Connection &connection : entry.connections)
            speaking.push_back(&connection);
    }

    // From the keep-alive messages; a client that has not sent one on any connection keeps what it last sent.
    QStringList versions;
    bool heard = false;
    bool emergency = true;
    for (const Connection *connection : speaking) {
        if (connection->lastSeenMs < 0)
            continue;
        heard = true;
        if (!versions.contains(connection->version))
            versions << connection->version;
        // In emergency mode only when every program at the address says so: the invigilator looks for who did
        // not switch.
        emergency = emergency && connection->emergency;
        client.lastSeen = std::max(client.lastSeen, connection->lastSeen);
    }
    if (heard) {
        client.version = versions.join(QStringLiteral(" / "));
        client.emergency = emergency;
    }

    // From the status messages, the worse of them: unlocked when one is, every finding of each. What an earlier
    // connection reported says nothing about the program on a new one, until it reports; an address without
    // connections keeps what it last reported.
    bool reported = false;
    bool locked = true;
    bool hook = true;
    QString session;
    std::vector<neipc::StCheck> checks;
    std::vector<neipc::StIncident> incidents;
    for (const Connection *connection : speaking) {
        if (!connection->status)
            continue;
        const neipc::StStatusData &status = *connection->status;
        reported = true;
        locked = locked && status.locked;
        hook = hook && status.hook;
        if (session.isEmpty())
            session = status.session;
        for (const neipc::StCheck &check : status.checks) {
            // It has no time for them: they are shown without one.
            if (incidentAmongChecks(check)) {
                const neipc::StIncident incident{
                    check.id, QString(),
                    check.evidence.isEmpty() ? check.title : check.title + QStringLiteral("：") + check.evidence};
                if (std::find(incidents.cbegin(), incidents.cend(), incident) == incidents.cend())
                    incidents.push_back(incident);
            } else if (std::find(checks.cbegin(), checks.cend(), check) == checks.cend()) {
                checks.push_back(check);
            }
        }
        for (const neipc::StIncident &incident : status.incidents) {
            if (std::find(incidents.cbegin(), incidents.cend(), incident) == incidents.cend())
                incidents.push_back(incident);
        }
    }
    if (reported) {
        client.locked = locked;
        client.hook = hook;
        client.session = session;
        client.checks = checks;
        client.incidents = incidents;
    } else if (client.connected) {
        client.locked.reset();
        client.hook = false;
        client.session.clear();
        client.checks.clear();
        client.incidents.clear();
    }

    const bool changed = !sameForListeners(client, entry.client);
    entry.client = client;
    if (changed)
        emit clientChanged(entry.client);
}

QStringList StationServer::sendEmergency(bool enable, const QStringList &ips)
{
    if (ips.isEmpty())
        m_roomEmergency = enable;
    QStringList sent;
    for (Entry &entry : m_entries) {
        if (!ips.isEmpty() && !ips.contains(entry.client.ip))
            continue;
        // Every program at the address: the one that is the exam client among them must not be missed.
        bool reached = false;
        for (Connection &connection : entry.connections) {
            if (connection.peer->isOpen() && connection.peer->sendEmergency(enable))
                reached = true;
        }
        if (reached)
            sent << entry.client.ip;
    }
    qInfo().noquote() << "Emergency" << (enable ? "on" : "off") << "sent to" << sent.size() << "clients";
    return sent;
}

QStringList StationServer::sendRelease(const QStringList &ips)
{
    QStringList sent;
    for (Entry &entry : m_entries) {
        if (!ips.contains(entry.client.ip))
            continue;
        bool reached = false;
        for (Connection &connection : entry.connections) {
            if (connection.peer->isOpen() && connection.peer->sendRelease())
                reached = true;
        }
        if (reached)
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
