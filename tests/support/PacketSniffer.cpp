#include "support/PacketSniffer.h"

#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype kEthernetHeader = 14;
constexpr int kProtocolTcp = 6;
constexpr int kProtocolUdp = 17;
// A segment the kernel has not yet cut to the link's size (offloads on veth) can reach the IPv4 maximum.
constexpr qsizetype kLargestFrame = 65536 + kEthernetHeader;

quint16 read16(const unsigned char *p)
{
    return qFromBigEndian<quint16>(p);
}

quint32 read32(const unsigned char *p)
{
    return qFromBigEndian<quint32>(p);
}

// Sequence numbers wrap: `a` is before `b` when the distance from `a` to `b` is less than half the space.
qint32 distance(quint32 from, quint32 to)
{
    return qint32(to - from);
}

} // namespace

PacketSniffer::PacketSniffer(const QString &interfaceName)
{
    const unsigned int index = ::if_nametoindex(interfaceName.toLocal8Bit().constData());
    if (index == 0) {
        m_error = QStringLiteral("no interface %1 here").arg(interfaceName);
        return;
    }
    m_fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, qToBigEndian<quint16>(ETH_P_ALL));
    if (m_fd < 0) {
        m_error = QStringLiteral("raw packet socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // A busy machine may leave the event loop away for a while; the queue must hold what crosses meanwhile.
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = qToBigEndian<quint16>(ETH_P_ALL);
    address.sll_ifindex = int(index);
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        m_error = QStringLiteral("binding to %1: %2").arg(interfaceName, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Packets of other interfaces queued between socket() and bind() are not this interface's.
    unsigned char discard;
    while (::recv(m_fd, &discard, sizeof discard, MSG_TRUNC) >= 0) {
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { drain(); });
}

PacketSniffer::~PacketSniffer()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void PacketSniffer::drain()
{
    if (m_fd < 0 || !m_error.isEmpty())
        return;
    QByteArray frame(kLargestFrame, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(m_fd, frame.data(), size_t(frame.size()), 0);
        if (n < 0)
            return;
        take(reinterpret_cast<const unsigned char *>(frame.constData()), qsizetype(n));
    }
}

void PacketSniffer::take(const unsigned char *frame, qsizetype size)
{
    if (size < kEthernetHeader + 20 || read16(frame + 12) != ETH_P_IP)
        return;
    const unsigned char *ip = frame + kEthernetHeader;
    const qsizetype headerSize = (ip[0] & 0x0f) * 4;
    // The IPv4 length, not the frame's, ends the packet: short frames are padded on the wire.
    const qsizetype total = qMin<qsizetype>(read16(ip + 2), size - kEthernetHeader);
    // Fragments carry no port after the first; the link's frames are far smaller than one packet.
    const bool fragment = (read16(ip + 6) & 0x3fff) != 0;
    if ((ip[0] >> 4) != 4 || headerSize < 20 || total < headerSize || fragment)
        return;
    const quint32 source = read32(ip + 12);
    const quint32 destination = read32(ip + 16);
    const unsigned char *body = ip + headerSize;
    const qsizetype bodySize = total - headerSize;
    if (ip[9] == kProtocolUdp && bodySize >= 8) {
        const qsizetype length = qMin<qsizetype>(read16(body + 4), bodySize);
        if (length < 8)
            return;
        m_datagrams.append({source, destination, read16(body + 2),
                            QByteArray(reinterpret_cast<const char *>(body + 8), int(length - 8))});
    } else if (ip[9] == kProtocolTcp) {
        takeTcp(source, destination, body, bodySize);
    }
}

void PacketSniffer::takeTcp(quint32 source, quint32 destination, const unsigned char *segment, qsizetype size)
{
    if (size < 20)
        return;
    const qsizetype headerSize = (segment[12] >> 4) * 4;
    if (headerSize < 20 || headerSize > size)
        return;
    const quint16 sourcePort = read16(segment);
    const quint16 destinationPort = read16(segment + 2);
    const quint32 seq = read32(segment + 4);
    const bool syn = segment[13] & 0x02;

    Stream *stream = nullptr;
    for (Stream &s : m_streams) {
        if (s.source == source && s.sourcePort == sourcePort && s.destination == destination &&
            s.destinationPort == destinationPort)
            stream = &s;
    }
    if (syn && stream && stream->order != 0 && stream->first == seq + 1)
        return; // the same SYN again
    // A SYN on a pair of ports that already carried data is a new connection that reuses them.
    if (!stream || (syn && stream->started)) {
        Stream fresh;
        fresh.source = source;
        fresh.sourcePort = sourcePort;
        fresh.destination = destination;
        fresh.destinationPort = destinationPort;
        m_streams.append(fresh);
        stream = &m_streams.last();
    }
    if (syn) {
        stream->order = ++m_connections;
        stream->first = seq + 1;
        stream->started = true;
        stream->next = stream->first;
        return;
    }

    QByteArray data(reinterpret_cast<const char *>(segment + headerSize), int(size - headerSize));
    if (data.isEmpty())
        return;
    // Recording that began in the middle of a connection takes it from the first segment seen.
    if (!stream->started) {
        stream->started = true;
        stream->next = seq;
    }
    stream->ahead.insert(seq, data);
    // Everything that now joins the end, in order; what lies wholly behind it was seen before.
    for (auto it = stream->ahead.begin(); it != stream->ahead.end();) {
        const qint32 gap = distance(stream->next, it.key());
        if (gap > 0) {
            ++it;
            continue;
        }
        const qint32 seen = -gap;
        if (seen < it.value().size()) {
            stream->bytes += it.value().mid(seen);
            stream->next = it.key() + quint32(it.value().size());
            it = stream->ahead.erase(it);
            // Something earlier in the map may join the new end now.
            it = stream->ahead.begin();
        } else {
            it = stream->ahead.erase(it);
        }
    }
}

QByteArray PacketSniffer::lastDatagram(const QHostAddress &source, const QHostAddress &destination, quint16 port) const
{
    for (auto it = m_datagrams.crbegin(); it != m_datagrams.crend(); ++it) {
        if (it->source == source.toIPv4Address() && it->destination == destination.toIPv4Address() && it->port == port)
            return it->payload;
    }
    return QByteArray();
}

const PacketSniffer::Stream *PacketSniffer::latest(const QHostAddress &server, quint16 port,
                                                   const QHostAddress &client) const
{
    const Stream *found = nullptr;
    for (const Stream &s : m_streams) {
        if (s.source == server.toIPv4Address() && s.sourcePort == port && s.destination == client.toIPv4Address() &&
            (!found || s.order >= found->order))
            found = &s;
    }
    return found;
}

QByteArray PacketSniffer::tcpStream(const QHostAddress &server, quint16 port, const QHostAddress &client) const
{
    const Stream *stream = latest(server, port, client);
    return stream ? stream->bytes : QByteArray();
}

int PacketSniffer::tcpConnections(const QHostAddress &server, quint16 port, const QHostAddress &client) const
{
    int count = 0;
    for (const Stream &s : m_streams) {
        if (s.order != 0 && s.source == server.toIPv4Address() && s.sourcePort == port &&
            s.destination == client.toIPv4Address())
            ++count;
    }
    return count;
}
