#pragma once

// What a passive listener on an exam room's segment records: every IPv4 datagram and TCP segment that crosses one
// interface, in both directions, read from a raw packet socket (root). It sees only what is on the wire, so a
// test can show what such a listener could do with it without knowing any key.
//
// The socket belongs to the network namespace of the thread that constructs the sniffer (NetPair::in); it is
// read from the event loop of that thread, and by drain() on demand.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>

class QSocketNotifier;

class PacketSniffer
{
public:
    explicit PacketSniffer(const QString &interfaceName);
    ~PacketSniffer();
    PacketSniffer(const PacketSniffer &) = delete;
    PacketSniffer &operator=(const PacketSniffer &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Takes in every packet the kernel holds for the socket now. The event loop does the same whenever one
    // arrives; a test calls this to know that what has crossed the wire so far is recorded.
    void drain();

    // The payload of the last UDP datagram from `source` to `destination`:`port`; empty if none was seen.
    QByteArray lastDatagram(const QHostAddress &source, const QHostAddress &destination, quint16 port) const;
    // The bytes `server`:`port` sent to `client` on their latest TCP connection, in order and each once.
    QByteArray tcpStream(const QHostAddress &server, quint16 port, const QHostAddress &client) const;
    // How many TCP connections between them began while recording.
    int tcpConnections(const QHostAddress &server, quint16 port, const QHostAddress &client) const;

private:
    struct Datagram
    {
        quint32 source = 0;
        quint32 destination = 0;
        quint16 port = 0;
        QByteArray payload;
    };
    // One direction of one connection, reassembled: segments the wire repeats are taken once, segments that
    // overtake others wait for the gap to fill.
    struct Stream
    {
        quint32 source = 0;
        quint16 sourcePort = 0;
        quint32 destination = 0;
        quint16 destinationPort = 0;
        int order = 0;        // when its SYN was seen; 0 when recording began after it
        quint32 first = 0;    // the sequence number of its first byte, when its SYN was seen
        bool started = false; // `next` is known
        quint32 next = 0;     // the sequence number of the next byte expected
        QByteArray bytes;
        QMap<quint32, QByteArray> ahead;
    };

    void take(const unsigned char *frame, qsizetype size);
    void takeTcp(quint32 source, quint32 destination, const unsigned char *segment, qsizetype size);
    const Stream *latest(const QHostAddress &server, quint16 port, const QHostAddress &client) const;

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QString m_error;
    QList<Datagram> m_datagrams;
    QList<Stream> m_streams;
    int m_connections = 0;
};
