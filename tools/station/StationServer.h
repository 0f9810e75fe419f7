#pragma once

#include "common/neipc/NeipcKeys.h"
#include "common/neipc/NeipcMessages.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTimer;
class QUdpSocket;
class StationPeer;

namespace ed25519 {
class Signer;
}

// A client as the station knows it from its keep-alive and status messages.
struct StationClient
{
    QString ip;
    QString version;
    bool emergency = false; // as the client last reported it
    qint64 lastSeen = 0;    // seconds since 1970 of the last keep-alive message; 0 before the first
    bool connected = false; // its channel is open; a client that connects but is never heard from has other keys
    bool online = false;    // connected, and heard from within the last few seconds
    // From the client's Status on its current connection: unknown for a client that sent none (an older client).
    std::optional<bool> locked;
    bool hook = false; // its keyboard lock holds
    QString session;   // the desktop it locks ("kiosk", "x11", "windows"), empty when it does not say
    std::vector<neipc::StCheck> checks;
    // What broke its lock, also what an older client sent among its checks (then without a time).
    std::vector<neipc::StIncident> incidents;
    // Its connections heard from within the last few seconds. More than one: two programs speak for this address
    // (a second client on the computer, or one that poses as it), and the fields above are the worse of what
    // they report.
    int connections = 0;
};
Q_DECLARE_METATYPE(StationClient)

// The invigilator station's engine, shared by its window and its headless face: announces itself every
// second, accepts the clients' channels, tracks every client and sends emergency commands.
class StationServer : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        QHostAddress address; // to announce on; null: the first IPv4 address that is neither loopback nor link-local
        neipc::Keys keys;
        QString auth;
        QString version;
        quint16 channelPort = 0; // 0: any free port (tests)
        quint16 discoverPort = 0;
        QString group;
        // The raw Ed25519 private key that signs commands and announcements ("Station/SigningKey"); empty:
        // the room is unsigned.
        QByteArray signingKey;
    };
    static constexpr int kTickMs = 1000;
    // A client unheard of for this long counts as offline, like a silent station on the client's side.
    static constexpr int kOfflineAfterMs = 3000;
    // Connections kept per address; a new one beyond them closes the one heard from least recently, so that a
    // host cannot pile up connections while a client that reconnects always gets in.
    static constexpr int kMaxConnectionsPerAddress = 4;

    explicit StationServer(const Config &config, QObject *parent = nullptr);
    ~StationServer() override;

    // Listens and starts announcing; false with a text for the user when it cannot (also for a signing key that
    // is no key: the room would otherwise run unsigned without anyone noticing).
    bool start(QString *error);

    // Writes the command to every connected client when `ips` is empty, else to those of `ips` that are
    // connected. Returns the addresses written to. An all-clients command also stands for clients that
    // connect later.
    QStringList sendEmergency(bool enable, const QStringList &ips = QStringList());
    // Lets those of `ips` that are connected start the exam a check holds back; nobody when `ips` is empty.
    // Returns the addresses written to.
    QStringList sendRelease(const QStringList &ips);

    QList<StationClient> clients() const;
    QHostAddress address() const { return m_config.address; }
    bool isSigning() const { return m_signer != nullptr; }
    // The public half of the signing key, as clients' "Neipc/StationKey" takes it (Base64); empty when unsigned.
    QByteArray stationKey() const;
    quint16 channelPort() const;
    QByteArray channelKey() const { return m_channelKey; }
    // The command that stands for clients that connect later, if one was given to all of them.
    std::optional<bool> roomEmergency() const { return m_roomEmergency; }

    static QByteArray makeChannelKey();
    static QHostAddress defaultAddress();

signals:
    // A client appeared, connected or went, came online or offline, or reported another version, emergency
    // state, lock or findings; not every keep-alive or status message.
    void clientChanged(const StationClient &client);

private slots:
    void onNewConnection();
    void onTick();

private:
    // One connection from a client's address, with what the program behind it reported.
    struct Connection
    {
        StationPeer *peer = nullptr;
        qint64 acceptedMs = 0;  // monotonic
        qint64 lastSeenMs = -1; // monotonic, of its last keep-alive; -1 before the first
        QString version;
        bool emergency = false;
        qint64 lastSeen = 0;
        std::optional<neipc::StStatusData> status;
    };
    struct Entry
    {
        StationClient client; // what the connections add up to, as listeners last heard it
        std::vector<Connection> connections;
    };

    void announce();
    void onAlive(StationPeer *peer, const QString &version, bool emergency);
    void onStatus(StationPeer *peer, const neipc::StStatusData &status);
    void onClosed(StationPeer *peer);
    Connection *connectionOf(StationPeer *peer, Entry **entry);
    bool isLive(const Connection &connection, qint64 now) const;
    // Makes the entry's client from its connections, and tells listeners when that changed.
    void update(Entry &entry);

    Config m_config;
    std::shared_ptr<const ed25519::Signer> m_signer;
    QByteArray m_channelKey;
    QTcpServer *m_server;
    QUdpSocket *m_announcer;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    QMap<QString, Entry> m_entries;
    std::optional<bool> m_roomEmergency;
    bool m_announceFailed = false;
};
