#include "vlm/Neipc/NeipcChannel.h"

#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/Tpk.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

NeipcChannel::NeipcChannel(const QString &ip, unsigned short port, const neipc::Keys &keys, QObject *parent)
    : NeipcChannel(ip, port, keys, kStatusRepeatMs, parent)
{}

NeipcChannel::NeipcChannel(const QString &ip, unsigned short port, const neipc::Keys &keys, int statusRepeatMs,
                           QObject *parent)
    : QObject(parent), m_keys(keys), m_gate(keys.station), m_statusTimer(new QTimer(this)),
      m_socket(new QTcpSocket(this))
{
    m_statusTimer->setInterval(statusRepeatMs);
    connect(m_statusTimer, &QTimer::timeout, this, &NeipcChannel::sendStatus);
    m_info.ip = ip;
    m_info.port = port;
    connect(m_socket, &QTcpSocket::connected, this, &NeipcChannel::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &NeipcChannel::onReadReady);
    connectToStation();
    qDebug().noquote() << "connect to" << ip << port;

    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &NeipcChannel::onTimer);
    timer->start(kTickMs);
}

NeipcChannel::~NeipcChannel()
{
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void NeipcChannel::connectToStation()
{
    m_trying = true;
    m_tryClock.start();
    m_socket->connectToHost(m_info.ip, m_info.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

bool NeipcChannel::tryConn()
{
    const QAbstractSocket::SocketState state = m_socket->state();
    if (state == QAbstractSocket::ConnectedState)
        return true;
    const bool overdue = state == QAbstractSocket::ConnectingState && m_tryClock.elapsed() >= kConnectTimeoutMs;
    if (state != QAbstractSocket::ConnectingState || overdue) {
        if (m_trying)
            ++m_failedTries;
        qDebug().noquote() << "abort" << m_info.ip;
        m_socket->abort();
        connectToStation();
    }
    // The connection completes in the event loop; onConnected then sends the keep-alive at once.
    return false;
}

void NeipcChannel::send(const QByteArray &json)
{
    if (!tryConn())
        return;
    const QByteArray cipher = neipc::encryptMessage(json, m_info.ckey);
    if (!cipher.isEmpty())
        Tpk::writeFrame(m_socket, cipher.constData(), cipher.size());
}

void NeipcChannel::sendAlive()
{
    neipc::StAlive alive;
    alive.type = QStringLiteral("Alive");
    alive.data.version = QCoreApplication::applicationVersion();
    alive.data.emergency = AppState::instance()->emergency.load();
    const QByteArray json = neipc::toBytes(alive);
    if (!json.isEmpty())
        send(json);
}

void NeipcChannel::sendHello()
{
    neipc::StHello hello;
    hello.type = QStringLiteral("Hello");
    hello.data.nonce = m_gate.nonce();
    send(neipc::toBytes(hello));
}

void NeipcChannel::setLockStatus(const LockStatus &status)
{
    if (m_status == status)
        return;
    m_status = status;
    sendStatus();
}

void NeipcChannel::sendStatus()
{
    if (!m_wantsStatus || !m_status)
        return;
    neipc::StStatus message;
    message.type = QStringLiteral("Status");
    message.data.locked = m_status->locked;
    message.data.hook = m_status->hook;
    message.data.session = m_status->session;
    message.data.checks.reserve(m_status->checks.size());
    for (const CheckState &c : m_status->checks)
        message.data.checks.push_back({c.id, c.level, c.title, c.evidence});
    for (const IncidentState &i : m_status->incidents) {
        message.data.incidents.push_back({i.id, i.at, i.text});
        // A station that reads only the checks would not hear of them at all.
        if (!m_readsIncidents)
            message.data.checks.push_back({i.id, QLatin1String(neipc::kLevelFlag), i.text, i.at});
    }
    send(neipc::toBytes(message));
    // The repeat counts from the last Status sent, whatever made it go out.
    m_statusTimer->start();
}

void NeipcChannel::setCkey(const QByteArray &ckey)
{
    if (ckey == m_info.ckey)
        return;
    m_info.ckey = ckey;
    // A Hello sent under the old key was unreadable to the station; without one it cannot sign for us.
    if (!m_keys.station.isEmpty() && m_socket->state() == QAbstractSocket::ConnectedState)
        sendHello();
}

bool NeipcChannel::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool NeipcChannel::isAlive() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState && m_idleTicks < kSilentTicks;
}

void NeipcChannel::onTimer()
{
    ++m_idleTicks;
    sendAlive();
}

void NeipcChannel::onConnected()
{
    m_idleTicks = 0;
    m_trying = false;
    m_answered = true;
    m_failedTries = 0;
    // A new connection may reach another program on the station's address: it asks for the status anew.
    m_wantsStatus = false;
    m_readsIncidents = false;
    m_statusTimer->stop();
    // Every connection gets its own nonce, so that no command recorded on another one is obeyed on this one.
    if (!m_keys.station.isEmpty()) {
        m_gate.restart(neipc::newNonce());
        sendHello();
    }
    sendAlive();
}

void NeipcChannel::onReadReady()
{
    receive(m_socket->readAll());
}

void NeipcChannel::receive(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_idleTicks = 0;

    QByteArray buffer = m_buffer + bytes;
    int consumed = 0;
    for (;;) {
        QByteArray payload = Tpk::nextFrame(buffer, &consumed);
        if (payload.isEmpty())
            break;
        if (neipc::isKeyFrame(payload)) {
            const QByteArray key = neipc::readKeyFrame(payload, m_keys.frame);
            if (!key.isEmpty()) {
                setCkey(key);
                continue;
            }
            // A marker whose rest does not decrypt is read as a message like any other frame.
            payload.remove(0, neipc::kKeyMarkerSize);
        }
        const QByteArray plain = neipc::decryptMessage(payload, m_info.ckey);
        // Frames behind one that does not decrypt wait for the next read, so the order stays as sent.
        if (plain.isEmpty())
            break;
        route(plain);
    }
    buffer.remove(0, consumed);

    if (buffer.size() > neipc::kMaxReceiveBuffer) {
        qWarning().noquote() << "Neipc receive buffer over" << neipc::kMaxReceiveBuffer
                             << "bytes, dropped:" << m_info.ip;
        m_buffer.clear();
        m_socket->abort();
        return;
    }
    m_buffer = buffer;
}

void NeipcChannel::route(const QByteArray &json)
{
    neipc::StHeader header;
    if (!parseJson(json, header))
        return;

    if (header.type == QLatin1String("Auth")) {
        neipc::StAuth auth;
        if (!parseJson(json, auth))
            return;
        onAuth(auth);
    } else if (header.type == QLatin1String("Emergency")) {
        onEmergencyCommand(json);
    } else if (header.type == QLatin1String("Release")) {
        onReleaseCommand(json);
    }
}

void NeipcChannel::onAuth(const neipc::StAuth &auth)
{
    m_info.version = auth.data.version;
    m_info.auth = auth.data.auth;
    m_info.time = QDateTime::currentSecsSinceEpoch();
    // The station repeats its Auth every second; only the first that offers the feature sends the status at once.
    const bool wanted = auth.data.offers(neipc::kFeatureStatus);
    const bool readsIncidents = auth.data.offers(neipc::kFeatureIncidents);
    if (wanted == m_wantsStatus && readsIncidents == m_readsIncidents)
        return;
    m_readsIncidents = readsIncidents;
    m_wantsStatus = wanted;
    if (wanted)
        sendStatus();
    else
        m_statusTimer->stop();
}

QString NeipcChannel::localIp() const
{
    return neipc::addressText(m_socket->localAddress());
}

bool NeipcChannel::admitted(neipc::CommandGate::Verdict verdict, const QString &type) const
{
    if (verdict == neipc::CommandGate::Verdict::Accepted)
        return true;
    qWarning().noquote() << type << "command from" << m_info.ip << "dropped:" << neipc::CommandGate::reason(verdict);
    return false;
}

void NeipcChannel::onReleaseCommand(const QByteArray &json)
{
    if (m_keys.station.isEmpty()) {
        neipc::StRelease command;
        if (!parseJson(json, command))
            return;
    } else {
        neipc::StSignedRelease command;
        if (!parseJson(json, command) || !admitted(m_gate.check(command, localIp()), command.type))
            return;
    }
    qInfo().noquote() << "Release by" << m_info.ip;
    if (AppEvent *hub = AppEvent::instance())
        emit hub->releaseRequested(m_info.ip);
}

void NeipcChannel::onEmergencyCommand(const QByteArray &json)
{
    bool enable = false;
    if (m_keys.station.isEmpty()) {
        neipc::StEmergency command;
        if (!parseJson(json, command) || !command.data.enable.has_value())
            return;
        enable = *command.data.enable;
    } else {
        neipc::StSignedEmergency command;
        if (!parseJson(json, command))
            return;
        if (!admitted(m_gate.check(command, localIp()), command.type))
            return;
        enable = *command.data.enable;
    }
    qInfo().noquote() << "Emergency" << (enable ? "on" : "off") << "by" << m_info.ip;
    emit emergency(enable);
}
