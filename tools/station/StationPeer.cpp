#include "station/StationPeer.h"

#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/Tpk.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

StationPeer::StationPeer(QTcpSocket *socket, const Greeting &greeting, QObject *parent)
    : QObject(parent), m_socket(socket), m_ip(socket->peerAddress().toString()), m_channelKey(greeting.channelKey)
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
    m_auth = neipc::toBytes(auth);
    sendAuth();
}

void StationPeer::sendAuth()
{
    sendMessage(m_auth);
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

void StationPeer::sendEmergency(bool enable)
{
    neipc::StEmergency command;
    command.type = QStringLiteral("Emergency");
    command.data.enable = enable;
    sendMessage(neipc::toBytes(command));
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
    while (true) {
        const QByteArray payload = Tpk::takeFrame(m_buffer);
        if (payload.isNull())
            break;
        neipc::StAlive message;
        if (!parseJson(neipc::decryptMessage(payload, m_channelKey), message) || message.type != QLatin1String("Alive"))
            continue;
        emit alive(message.data.version, message.data.emergency);
    }
    if (m_buffer.size() > neipc::kMaxReceiveBuffer) {
        qWarning().noquote() << "client" << m_ip << "sent" << m_buffer.size() << "bytes without a frame end; closed";
        m_buffer.clear();
        m_socket->abort();
        onDisconnected();
    }
}

void StationPeer::onDisconnected()
{
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}
