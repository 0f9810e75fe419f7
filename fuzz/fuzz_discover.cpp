// A multicast datagram as the discovery reads it. The input is the sender's IPv4 address (4 bytes, network
// order), one byte of mode and the datagram. With bit 0 of the mode set, the datagram is an announcement's
// plain text, encrypted here as a station would, so that mutated JSON gets past the cipher.
#include "common/crypto/aes.h"
#include "vlm/Neipc/NeipcDiscover.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {
const QByteArray kKey("valmoradiscovery");
const QHostAddress kOwn(QStringLiteral("10.0.0.1"));
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const QHostAddress source(qFromBigEndian<quint32>(data));
    QByteArray datagram(reinterpret_cast<const char *>(data) + 5, int(size) - 5);
    if (data[4] & 1)
        datagram = aesEncrypt(datagram, kKey);
    QByteArray ckey;
    const bool taken = NeipcDiscover::readAnnouncement(datagram, source, kOwn, kKey, &ckey);
    if (taken && (source == kOwn || source.isLoopback() || source.isLinkLocal()))
        std::abort();
    return 0;
}
