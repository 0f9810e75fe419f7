#include "common/station/CStationConfig.h"

#include <QHostAddress>

namespace {
// The cipher takes exactly 16 key bytes: a key of another length would be cut or padded, and the clients
// would hear nothing but noise.
bool isKey16(const QVariant &value)
{
    return value.toString().toUtf8().size() == 16;
}

bool isAddressOrEmpty(const QVariant &value)
{
    const QString text = value.toString();
    return text.isEmpty() || QHostAddress(text).protocol() == QAbstractSocket::IPv4Protocol;
}
} // namespace

void CStationConfig::loadKeys()
{
    load(QStringLiteral("Neipc/DiscoverKey"), QStringLiteral("valmoradiscovery"), isKey16, Logged::Hidden);
    load(QStringLiteral("Neipc/FrameKey"), QStringLiteral("ValmoraFrameKeyz"), isKey16, Logged::Hidden);
    load(QStringLiteral("Station/Auth"), QStringLiteral("Valmora Station"));
    load(QStringLiteral("Station/Address"), QString(), isAddressOrEmpty);
    // Base64 of the raw 32-byte Ed25519 private key that signs commands ("valmora-admin station-keygen"); empty:
    // commands go unsigned. No validator: a damaged key must stop the station, not let it run unsigned.
    load(QStringLiteral("Station/SigningKey"), QString(), Validator(), Logged::Hidden);
}
