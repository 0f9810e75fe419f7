#include "station/StationPeer.h"

#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/NeipcSigning.h"
#include "common/neipc/Tpk.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

StationPeer::StationPeer(QTcpSocket *socket, const Greeting &greeting, QObject *parent)
    : QObject(parent), m_socket(socket), m_ip(neipc::addressText(socket->peerAddress())),
      m_channelKey(greeting.channelKey), m_signer(greeting.signer)
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &StationPeer::onReadReady);
    connect(m_socket, &QTcpSocket::disconnected, this, &StationPeer::onDisconnected);

    const QByteArray keyFrame = neipc::makeKeyFrame(greeting.channelKey, greeting.frameKey);
    Tpk::writeFrame(m_socket, keyFrame.constData(), keyFrame.size());

    neipc::StAuth auth;
    auth.type = QStringLiteral("Auth");
    auth.data.version = greeting.version;
    auth.data.auth = greeting.auth;
    auth.data.features = {QString::fromLatin1(neipc::kFeatureStatus), QString::fromLatin1(neipc::kFeatureIncidents)};
    // Sent every second to every client, always the same: encrypted once.
    m_authCipher = neipc::encryptMessage(neipc::toBytes(auth), m_channelKey);
}

void StationPeer::sendAuth()
{
    if (m_proven)
        Tpk::writeFrame(m_socket, m_authCipher.constData(), m_authCipher.size());
}

StationPeer::~StationPeer()
{
    // Destruction must not report a close that the owner is carrying out itself.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

bool StationPeer::isOpen() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

template <class Sign>
bool StationPeer::sendCommand(const QByteArray &plain, Sign sign)
{
    if (!m_proven)
        return false;
    // A client that sent no Hello speaks the plain protocol and gets the plain command, byte for byte.
    // Every kind of command takes the next number of the one sequence of this connection.
    if (m_signer && !m_nonce.isEmpty())
        sendMessage(sign(*m_signer, m_ip, m_nonce, ++m_seq));
    else
        sendMessage(plain);
    return true;
}

bool StationPeer::sendEmergency(bool enable)
{
    const bool signs = m_proven && m_signer && !m_nonce.isEmpty();
    if (signs && m_prepared.seq == m_seq + 1 && m_prepared.enable == enable && m_prepared.nonce == m_nonce) {
        ++m_seq;
        sendMessage(m_prepared.json);
        prepareEmergency(!enable);
        return true;
    }
    neipc::StEmergency command;
    command.type = QStringLiteral("Emergency");
    command.data.enable = enable;
    const bool sent =
        sendCommand(neipc::toBytes(command),
                    [enable](const ed25519::Signer &signer, const QString &client, const QString &nonce, int seq) {
                        return neipc::signedEmergency(signer, enable, client, nonce, seq);
                    });
    if (signs)
        prepareEmergency(!enable);
    return sent;
}

void StationPeer::prepareEmergency(bool enable)
{
    // A signature takes longer than the write: for a room of a thousand clients, signing at the moment of the
    // command would hold the last client's copy back by tens of milliseconds. So the likely next command (the
    // opposite of the last) is signed ahead, a little after the last one has gone out and the room's network has
    // calmed down; any other command is signed when it comes.
    QTimer::singleShot(kPrepareDelayMs, this, [this, enable] {
        if (!m_signer || m_nonce.isEmpty())
            return;
        m_prepared = {neipc::signedEmergency(*m_signer, enable, m_ip, m_nonce, m_seq + 1), m_nonce, m_seq + 1, enable};
    });
}

bool StationPeer::sendRelease()
{
    neipc::StRelease command;
    command.type = QStringLiteral("Release");
    return sendCommand(neipc::toBytes(command), &neipc::signedRelease);
}

void StationPeer::close()
{
    m_socket->abort();
}

void StationPeer::sendMessage(const QByteArray &json)
{
    const QByteArray cipher = neipc::encryptMessage(json, m_channelKey);
    Tpk::writeFrame(m_socket, cipher.constData(), cipher.size());
}

void StationPeer::onReadReady()
{
    m_buffer += m_socket->readAll();
    const bool wasProven = m_proven;
    bool greeted = false;
    int consumed = 0;
    for (;;) {
        const QByteArray payload = Tpk::nextFrame(m_buffer, &consumed);
        if (payload.isNull())
            break;
        bool ok = false;
        const QByteArray plain = neipc::decryptMessage(payload, m_channelKey, &ok);
        // A few random bytes decrypt with valid padding now and then; only a readable message proves the key.
        if (ok && handle(plain, &greeted))
            m_proven = true;
    }
    m_buffer.remove(0, consumed);
    if (m_buffer.size() > neipc::kMaxReceiveBuffer) {
        qWarning().noquote() << "client" << m_ip << "sent" << m_buffer.size() << "bytes without a frame end; closed";
        m_buffer.clear();
        m_socket->abort();
        onDisconnected();
        return;
    }
    if (m_proven && !wasProven)
        sendAuth();
    // Before the standing command goes out: what that command prepares comes later and wins.
    if (m_proven && greeted && m_signer)
        prepareEmergency(true);
    if ((m_proven && !wasProven) || (m_proven && greeted))
        emit ready();
}

bool StationPeer::handle(const QByteArray &plain, bool *greeted)
{
    neipc::StHeader header;
    if (!parseJson(plain, header))
        return false;
    if (header.type == QLatin1String("Alive")) {
        neipc::StAlive message;
        if (!parseJson(plain, message))
            return false;
        emit alive(message.data.version, message.data.emergency);
    } else if (header.type == QLatin1String("Status")) {
        neipc::StStatus message;
        if (!parseJson(plain, message))
            return false;
        emit status(message.data);
    } else if (header.type == QLatin1String("Hello")) {
        neipc::StHello hello;
        if (!parseJson(plain, hello) || neipc::fromBase64Strict(hello.data.nonce).size() != neipc::kNonceSize)
            return false;
        if (hello.data.nonce != m_nonce) {
            m_nonce = hello.data.nonce;
            *greeted = true;
        }
    }
    return true;
}

void StationPeer::onDisconnected()
{
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}
