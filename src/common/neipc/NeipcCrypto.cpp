#include "common/neipc/NeipcCrypto.h"

#include "common/crypto/aes.h"
#include "common/neipc/NeipcMessages.h"

namespace neipc {

namespace {
QByteArray marker()
{
    return QByteArray::fromRawData(kKeyMarker, kKeyMarkerSize);
}
} // namespace

QByteArray makeKeyFrame(const QByteArray &channelKey, const QByteArray &frameKey)
{
    return marker() + aesEncrypt(channelKey, frameKey);
}

bool isKeyFrame(const QByteArray &payload)
{
    return payload.startsWith(marker());
}

QByteArray readKeyFrame(const QByteArray &payload, const QByteArray &frameKey)
{
    if (!isKeyFrame(payload))
        return QByteArray();
    // Whatever decrypts is not yet a key: a frame under another key, or cut short, still yields bytes.
    bool ok = false;
    const QByteArray key = aesDecrypt(payload.mid(kKeyMarkerSize), frameKey, &ok);
    return ok && key.size() == kChannelKeySize ? key : QByteArray();
}

QByteArray encryptMessage(const QByteArray &json, const QByteArray &key)
{
    return aesEncrypt(json, key);
}

QByteArray decryptMessage(const QByteArray &payload, const QByteArray &key, bool *ok)
{
    return aesDecrypt(payload, key, ok);
}

} // namespace neipc
