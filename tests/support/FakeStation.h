#pragma once

// A station as far as the client's channel can tell: a TCP server that lets the test write any bytes to the
// client's connection and reads the frames the client sends back.

#include "common/crypto/aes.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/Tpk.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class FakeStation
{
public:
    explicit FakeStation(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0)
    {
        m_server.listen(address, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++m_connections;
                m_buffer.clear();
                m_socket = s;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onRead(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this] { ++m_disconnections; });
            }
        });
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }
    int disconnections() const { return m_disconnections; }
    bool connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

    // The key the client's frames are read with.
    void setKey(const QByteArray &key) { m_key = key; }
    // Every frame received, decrypted (an empty entry for one that did not decrypt).
    QList<QByteArray> received() const { return m_received; }

    static QByteArray frame(const QByteArray &payload) { return payload + QByteArray(Tpk::kTerminator); }
    static QByteArray keyFrame(const QByteArray &channelKey, const QByteArray &frameKey)
    {
        return frame(QByteArray(neipc::kKeyMarker) + aesEncrypt(channelKey, frameKey));
    }
    static QByteArray messageFrame(const QByteArray &json, const QByteArray &key)
    {
        return frame(aesEncrypt(json, key));
    }

    void send(const QByteArray &bytes)
    {
        if (m_socket) {
            m_socket->write(bytes);
            m_socket->flush();
        }
    }

    // Closes the connection and refuses new ones.
    void stop()
    {
        m_server.close();
        if (m_socket)
            m_socket->abort();
    }

private:
    void onRead(QTcpSocket *s)
    {
        if (s != m_socket)
            return;
        m_buffer += s->readAll();
        for (QByteArray payload = Tpk::takeFrame(m_buffer); !payload.isNull(); payload = Tpk::takeFrame(m_buffer))
            m_received << aesDecrypt(payload, m_key);
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    QByteArray m_key;
    QList<QByteArray> m_received;
    int m_connections = 0;
    int m_disconnections = 0;
};
