#pragma once

#include "common/neipc/NeipcMessages.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QTcpSocket;

namespace ed25519 {
class Signer;
}

// One client's connection to the station. Greets the client with the channel key; once the client has shown
// that it knows the room's keys (a frame that decrypts under the channel key), sends the station's description
// and commands. With a signing key, commands for a client that sent a Hello are signed for its connection.
// Its Auth offers the "status" and "incidents" features, so that a client that knows them reports its lock, its
// checks and what broke its lock.
class StationPeer : public QObject
{
    Q_OBJECT

public:
    struct Greeting
    {
        QByteArray channelKey;
        QByteArray frameKey;
        QString version;
        QString auth;
        std::shared_ptr<const ed25519::Signer> signer; // null: commands go unsigned
    };

    // Takes `socket` over and writes the key frame at once; nothing else before the client proves itself.
    StationPeer(QTcpSocket *socket, const Greeting &greeting, QObject *parent = nullptr);
    ~StationPeer() override;

    QString ip() const { return m_ip; }
    bool isOpen() const;
    // The client has sent a frame that decrypts under the channel key.
    bool isProven() const { return m_proven; }
    // False, and nothing sent, to a client that has not proven itself.
    bool sendEmergency(bool enable);
    bool sendRelease();
    void sendAuth();
    void close();

signals:
    void alive(QString version, bool emergency);
    void status(const neipc::StStatusData &status);
    // The client has just proven itself, or has given a new nonce: the commands that stand are due again.
    void ready();
    void closed();

private slots:
    void onReadReady();
    void onDisconnected();

private:
    void sendMessage(const QByteArray &json);
    // The signed form when the room signs and the client sent a Hello, else the plain one, byte for byte as an
    // old client knows it. False, and nothing sent, to a client that has not proven itself.
    template <class Sign>
    bool sendCommand(const QByteArray &plain, Sign sign);
    static constexpr int kPrepareDelayMs = 250;
    // Signs the Emergency command with `enable` for the next sequence number, kPrepareDelayMs from now.
    void prepareEmergency(bool enable);
    // One decrypted frame; false when it is no message of the room.
    bool handle(const QByteArray &plain, bool *greeted);

    QTcpSocket *m_socket;
    QString m_ip;
    QByteArray m_channelKey;
    std::shared_ptr<const ed25519::Signer> m_signer;
    QByteArray m_authCipher; // the Auth message under the channel key, the same every time
    QByteArray m_buffer;
    QString m_nonce; // of the client's last Hello
    int m_seq = 0;   // of the last signed command on this connection
    // The signed Emergency most likely to come next, made ahead; used only while nonce and number still fit.
    struct Prepared
    {
        QByteArray json;
        QString nonce;
        int seq = 0;
        bool enable = false;
    } m_prepared;
    bool m_proven = false;
    bool m_closed = false;
};
