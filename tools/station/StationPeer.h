#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

// One client's connection to the station. Greets the client with the channel key and the station's
// description, reads its keep-alive messages and writes the station's commands.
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
    };

    // Takes `socket` over and writes the key frame and the Auth message at once.
    StationPeer(QTcpSocket *socket, const Greeting &greeting, QObject *parent = nullptr);
    ~StationPeer() override;

    QString ip() const { return m_ip; }
    bool isOpen() const;
    void sendEmergency(bool enable);
    void sendAuth();
    void close();

signals:
    void alive(QString version, bool emergency);
    void closed();

private slots:
    void onReadReady();
    void onDisconnected();

private:
    void sendMessage(const QByteArray &json);

    QTcpSocket *m_socket;
    QString m_ip;
    QByteArray m_channelKey;
    QByteArray m_auth; // the Auth message, the same every time
    QByteArray m_buffer;
    bool m_closed = false;
};
