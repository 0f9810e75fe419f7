#pragma once

#include <QByteArray>

// How the link's payloads are encrypted, the same at both ends: the station's announcements and messages and the
// client's keep-alive messages under one cipher, and the key frame that hands a client its channel key.
namespace neipc {

// A key frame's payload: the key marker, then `channelKey` encrypted under the key-frame key.
QByteArray makeKeyFrame(const QByteArray &channelKey, const QByteArray &frameKey);

// True when `payload` carries the key marker, whether or not the rest decrypts.
bool isKeyFrame(const QByteArray &payload);

inline constexpr int kChannelKeySize = 16;

// The channel key of a key frame's payload; empty unless it is a key frame whose rest decrypts completely under
// `frameKey` to exactly kChannelKeySize bytes.
QByteArray readKeyFrame(const QByteArray &payload, const QByteArray &frameKey);

// A message (or an announcement) as it travels, and back; empty when it does not decrypt under `key`. A key
// shorter than 16 bytes is filled up with zero bytes, the same way at both ends.
QByteArray encryptMessage(const QByteArray &json, const QByteArray &key);
// `ok` (optional) is true only when all of the payload decrypted.
QByteArray decryptMessage(const QByteArray &payload, const QByteArray &key, bool *ok = nullptr);

} // namespace neipc
