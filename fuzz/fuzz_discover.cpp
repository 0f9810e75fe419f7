// A multicast datagram as the discovery reads it. The input is the sender's IPv4 address (4 bytes, network
// order), one byte of mode and the datagram. With bit 0 of the mode set, the datagram is an announcement's
// plain text, encrypted here as a station would, so that mutated JSON gets past the cipher. With bit 1 set, the
// client is in a signed room (a fixed station key, a fixed clock), so that signed announcements are read and
// judged: their address, their time and their signature.
#include "common/crypto/aes.h"
#include "vlm/Neipc/NeipcDiscover.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {
const QByteArray kKey("valmoradiscovery");
const QHostAddress kOwn(QStringLiteral("10.0.0.1"));
// The public half of the seeds' signing key (fuzz/make-seeds) and the clock their announcements were made for.
const QByteArray kStationKey = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
constexpr qint64 kNow = 1765000000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const QHostAddress source(qFromBigEndian<quint32>(data));
    QByteArray datagram(reinterpret_cast<const char *>(data) + 5, int(size) - 5);
    if (data[4] & 1)
        datagram = aesEncrypt(datagram, kKey);
    const QByteArray stationKey = (data[4] & 2) ? kStationKey : QByteArray();
    QByteArray ckey;
    QString refusal;
    const bool taken = NeipcDiscover::readAnnouncement(datagram, source, kOwn, kKey, stationKey, kNow, &ckey, &refusal);
    if (taken && (source == kOwn || source.isLoopback() || source.isLinkLocal()))
        std::abort();
    return 0;
}
