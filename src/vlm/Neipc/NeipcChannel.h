#pragma once

#include "common/neipc/NeipcKeys.h"
#include "common/neipc/NeipcSigning.h"
#include "vlm/App/LockStatus.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

class QTcpSocket;
class QTimer;

// The client's link to one invigilator station: a TCP connection over which the client sends a keep-alive
// message every second (and its lock status, to a station that asks for it) and the station sends its channel
// key, its description and its commands. Lives on the invigilator thread; the manager owns it and asks it every
// second whether it is alive.
class NeipcChannel : public QObject
{
    Q_OBJECT

public:
    // What the station has told about itself.
    struct Info
    {
        QString ip;
        quint16 port = 0;
        QString version; // of the last Auth message
        QString auth;    // of the last Auth message
        qint64 time = 0; // seconds since 1970 at which the last Auth message was handled
        QByteArray ckey; // the key of every message frame, both ways; zero bytes fill a short one
    };

    static constexpr int kTickMs = 1000;
    // Ticks without a received byte after which a connected station no longer counts as alive.
    static constexpr int kSilentTicks = 3;
    // A connection that is not made within this time is given up and tried again: an address that nobody answers
    // at would otherwise hold one try open until the system gives up, minutes later.
    static constexpr int kConnectTimeoutMs = 3000;
    // An unchanged status goes out again this often: a station that missed one, or started to listen later,
    // is never far behind.
    static constexpr int kStatusRepeatMs = 10000;

    // Starts connecting at once. `keys` are the exam room's link keys; the channel reads key frames with them.
    NeipcChannel(const QString &ip, unsigned short port, const neipc::Keys &keys, QObject *parent = nullptr);
    // `statusRepeatMs` replaces kStatusRepeatMs, for tests that cannot wait that long.
    NeipcChannel(const QString &ip, unsigned short port, const neipc::Keys &keys, int statusRepeatMs,
                 QObject *parent = nullptr);
    ~NeipcChannel() override;

    // True when connected. Otherwise starts a new connection unless one is under way, and returns false
    // without waiting: a station that does not answer must not hold up the others on this thread.
    bool tryConn();
    // Handles the bytes of one read from the station: cuts frames, takes key frames, decrypts and routes
    // messages, and keeps an incomplete frame for the next read.
    void receive(const QByteArray &bytes);
    void route(const QByteArray &json);
    // Encrypts and frames one message; dropped when there is no connection at this moment.
    void send(const QByteArray &json);
    void sendAlive();
    // A signed room's Hello: this connection's nonce, which every command for it must carry.
    void sendHello();
    void setCkey(const QByteArray &ckey);
    // The latest status of this client; sent at once when it differs from the last one and the station asks.
    void setLockStatus(const LockStatus &status);
    // The station's last Auth on this connection offered "status".
    bool wantsStatus() const { return m_wantsStatus; }
    bool isAlive() const;
    // The connection is up, whether or not the station has said anything lately.
    bool isConnected() const;
    // A connection was made at least once.
    bool hasAnswered() const { return m_answered; }
    // Tries that ended without a connection since the last one that was made.
    int failedTries() const { return m_failedTries; }
    const Info &info() const { return m_info; }

signals:
    void emergency(bool enable);

protected slots:
    void onTimer();
    void onConnected();
    void onReadReady();

private:
    void connectToStation();
    void onAuth(const neipc::StAuth &auth);
    void onEmergencyCommand(const QByteArray &json);
    void onReleaseCommand(const QByteArray &json);
    // Logs a command the gate refuses; true for one it accepts.
    bool admitted(neipc::CommandGate::Verdict verdict, const QString &type) const;
    // This machine's address on the connection, as the station signs for it.
    QString localIp() const;
    void sendStatus();

    Info m_info;
    neipc::Keys m_keys;
    neipc::CommandGate m_gate;
    std::optional<LockStatus> m_status; // none until the client's main side has told one
    bool m_wantsStatus = false;
    bool m_readsIncidents = false; // the station offers kFeatureIncidents
    QTimer *m_statusTimer;
    int m_idleTicks = 0;
    bool m_answered = false;
    bool m_trying = false; // a try is under way and has not connected yet
    int m_failedTries = 0;
    QElapsedTimer m_tryClock;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_buffer;
};
