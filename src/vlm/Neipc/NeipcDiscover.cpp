/*
 * Listens for station announcements on one UDP socket per IPv4 interface and emits found() for
 * each one it accepts. start() runs a first rescan and then a timer that repeats it; each rescan
 * compares every interface's discovery address with the last look, closes the sockets of changed
 * or vanished interfaces and opens new ones for changed or added interfaces. onReadReady reads
 * each socket in bounded batches, skips the machine's own and local senders, and passes the rest
 * to the gate, which is built around readAnnouncement. Refusals are logged once per sender and
 * text, and the gate's drop summary is flushed after every batch and on every rescan.
 */
#include "vlm/Neipc/NeipcDiscover.h"

#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/NeipcMessages.h"
#include "vlm/Neipc/NeipcMulticast.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

// The lambda captures both keys by value, so the gate needs nothing from this object; it passes a
// null own address and forwards refusal and time in readAnnouncement's order.
NeipcDiscover::NeipcDiscover(const Config &config, QObject *parent)
    : QObject(parent), m_config(config),
      m_gate([key = config.key, stationKey = config.stationKey](const QByteArray &datagram, const QHostAddress &source,
                                                                qint64 nowSecs, QByteArray *ckey, qint64 *time,
                                                                QString *refusal) {
          // The machine's own datagrams are left out before the gate.
          return readAnnouncement(datagram, source, QHostAddress(), key, stationKey, nowSecs, ckey, refusal, time);
      })
{}

qint64 NeipcDiscover::clockMs() const
{
    // An injected test clock wins over the system clock.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void NeipcDiscover::start()
{
    // m_rescan doubles as the started flag, so a second call changes nothing.
    if (m_rescan)
        return;
    // The first look runs while m_rescan is still null, so its interfaces are summed up in the
    // single line below rather than logged one by one.
    onRescan();
    QStringList listening;
    for (auto it = m_addresses.cbegin(); it != m_addresses.cend(); ++it)
        listening << it.key() + QLatin1Char(' ') + it.value().toString();
    listening.sort();
    qInfo().noquote() << "Neipc discovery: listening on"
                      << (listening.isEmpty() ? QStringLiteral("no interface yet")
                                              : listening.join(QStringLiteral(", ")));
    m_rescan = new QTimer(this);
    connect(m_rescan, &QTimer::timeout, this, &NeipcDiscover::onRescan);
    m_rescan->start(m_config.rescanMs);
}

NeipcDiscover::InterfaceAddresses NeipcDiscover::interfaceAddresses(const QList<QNetworkInterface> &interfaces)
{
    InterfaceAddresses addresses;
    for (const QNetworkInterface &iface : interfaces) {
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            if (!ip.isLoopback() && !ip.isLinkLocal() && ip.protocol() == QAbstractSocket::IPv4Protocol) {
                addresses.insert(iface.name(), ip);
                break;
            }
        }
    }
    return addresses;
}

// The first loop finds interfaces that changed or vanished (value() gives a null address for a
// missing name), the second those that appeared: before {eth0:A, wlan0:B} and now {eth0:C, usb0:D}
// yields eth0, usb0, wlan0.
QStringList NeipcDiscover::changedInterfaces(const InterfaceAddresses &before, const InterfaceAddresses &now)
{
    QStringList changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (now.value(it.key()) != it.value())
            changed << it.key();
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (!before.contains(it.key()))
            changed << it.key();
    }
    changed.sort();
    return changed;
}

void NeipcDiscover::onRescan()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    const InterfaceAddresses now = interfaceAddresses(interfaces);
    const QStringList changed = changedInterfaces(m_addresses, now);
    // The last drops of a flood that has stopped are told too.
    reportDrops();
    if (changed.isEmpty())
        return;
    // Changes after the start are named: a station announced on that interface meanwhile was not heard. The
    // timer is made after the first look.
    if (m_rescan) {
        const auto text = [](const QHostAddress &a) { return a.isNull() ? QStringLiteral("none") : a.toString(); };
        for (const QString &name : changed)
            qInfo().noquote() << "Neipc discovery: interface" << name << "address" << text(m_addresses.value(name))
                              << "->" << text(now.value(name));
    }
    // A socket stays bound to the address it was made for: a changed address needs a new socket.
    for (const QString &name : changed)
        closeSocket(name);
    // A vanished interface was closed above and gets no new socket, because now lacks it.
    for (const QNetworkInterface &iface : interfaces) {
        if (changed.contains(iface.name()) && now.contains(iface.name()))
            listen(iface, now.value(iface.name()));
    }
    // This is stored only after the sockets are replaced, so the next diff compares against what
    // is actually bound.
    m_addresses = now;
}

void NeipcDiscover::listen(const QNetworkInterface &iface, const QHostAddress &address)
{
    const QHostAddress group(m_config.group);
    auto *socket = new QUdpSocket(this);
    connect(socket, &QUdpSocket::readyRead, this, &NeipcDiscover::onReadReady);
    // The socket is kept even when binding or joining fails; it is replaced only when the
    // interface's address changes.
    if (!util::bindMulticast(socket, address, group, m_config.port))
        qWarning().noquote() << "Neipc discovery bind failed on" << address.toString() << socket->error()
                             << socket->errorString();
    const QString joinError = util::joinMulticast(socket, group, iface, address);
    if (!joinError.isEmpty())
        qWarning().noquote() << "Neipc discovery join failed on" << address.toString() << "group" << group.toString()
                             << joinError;
    // The address is keyed by socket because onReadReady knows only the sender() socket.
    m_ownAddress.insert(socket, address);
    m_sockets.insert(iface.name(), socket);
}

void NeipcDiscover::closeSocket(const QString &interfaceName)
{
    QUdpSocket *socket = m_sockets.take(interfaceName);
    if (!socket)
        return;
    m_ownAddress.remove(socket);
    // Called from the timer, never from the socket's own signal, so the socket can go at once.
    delete socket;
}

bool NeipcDiscover::readAnnouncement(const QByteArray &datagram, const QHostAddress &source,
                                     const QHostAddress &ownAddress, const QByteArray &key,
                                     const QByteArray &stationKey, qint64 now, QByteArray *ckey, QString *refusal,
                                     qint64 *time)
{
    // The check is repeated here so the static function also stands alone, as in tests.
    if (source == ownAddress || source.isLoopback() || source.isLinkLocal())
        return false;
    const QByteArray plain = neipc::decryptMessage(datagram, key);
    // One read checks the type and every member's type: any failure or another type drops the datagram.
    if (stationKey.isEmpty()) {
        neipc::StDiscover announcement;
        if (!parseJson(plain, announcement) || announcement.type != QLatin1String("Discover"))
            return false;
        *ckey = announcement.ckey.toUtf8();
        return true;
    }
    neipc::StSignedDiscover announcement;
    if (!parseJson(plain, announcement) || announcement.type != QLatin1String("Discover"))
        return false;
    // The signed announcement must name the sender's own address and lie within the allowed clock
    // skew of now.
    const neipc::AnnouncementVerdict verdict =
        neipc::checkAnnouncement(announcement, neipc::addressText(source), now, stationKey);
    if (verdict != neipc::AnnouncementVerdict::Accepted) {
        if (refusal)
            *refusal = refusalText(verdict);
        return false;
    }
    *ckey = announcement.ckey.toUtf8();
    if (time)
        *time = announcement.time;
    return true;
}

QString NeipcDiscover::refusalText(neipc::AnnouncementVerdict verdict)
{
    switch (verdict) {
    case neipc::AnnouncementVerdict::Accepted:
        break;
    case neipc::AnnouncementVerdict::Unsigned:
        return QStringLiteral("not signed");
    case neipc::AnnouncementVerdict::BadSignature:
        return QStringLiteral("signature does not verify");
    case neipc::AnnouncementVerdict::WrongAddress:
        return QStringLiteral("signed for another address");
    case neipc::AnnouncementVerdict::OutOfTime:
        return QStringLiteral("its time is more than %1 s from this machine's clock").arg(neipc::kAnnouncementSkewSecs);
    }
    // Accepted has no refusal text, so it yields an empty string.
    return QString();
}

void NeipcDiscover::onReadReady()
{
    auto *socket = qobject_cast<QUdpSocket *>(sender());
    // A socket that closeSocket has already removed from the map is ignored.
    if (!socket || !m_ownAddress.contains(socket))
        return;
    const QHostAddress own = m_ownAddress.value(socket);
    // The socket wakes the thread again for what is left.
    for (int n = 0; n < kMaxReadsPerWakeUp && socket->hasPendingDatagrams(); ++n) {
        // Read without asking for its size first: the buffer holds the largest, and keeps its room between reads.
        m_buffer.resize(kMaxDatagram);
        QHostAddress source;
        const qint64 size = socket->readDatagram(m_buffer.data(), m_buffer.size(), &source);
        // A failed read is skipped, and the loop's counter still caps the batch.
        if (size < 0)
            continue;
        // The buffer shrinks to the datagram's size, and the next pass grows it back to
        // kMaxDatagram.
        m_buffer.resize(int(size));
        if (source == own || source.isLoopback() || source.isLinkLocal())
            continue;
        const NeipcAnnouncementGate::Result read = m_gate.judge(m_buffer, source, clockMs());
        if (read.verdict == NeipcAnnouncementGate::Verdict::Dropped)
            continue;
        const QString sender = source.toString();
        if (read.verdict == NeipcAnnouncementGate::Verdict::Taken) {
            // Clearing the sender's entry lets a later refusal from it be logged again.
            m_refusals.remove(sender);
            emit found(sender, read.ckey);
        } else if (!read.refusal.isEmpty() && m_refusals.value(sender) != read.refusal) {
            // Forged senders must not grow the memory of what was said: forget all of it now and then.
            if (m_refusals.size() > kMaxRefusalsKept)
                m_refusals.clear();
            m_refusals.insert(sender, read.refusal);
            qWarning().noquote() << "Announcement from" << sender << "ignored:" << read.refusal;
        }
    }
    reportDrops();
}

void NeipcDiscover::reportDrops()
{
    // An empty line means the gate has nothing to report.
    const QString line = m_gate.dropReport(clockMs());
    if (!line.isEmpty())
        qWarning().noquote() << line;
}
