#pragma once

#include <QByteArray>

class QIODevice;

// AES-128-ECB with PKCS#7 padding: the one cipher of the client, shared by the encrypted settings file and the
// invigilator link. Stateless; callable from any thread.
//
// The key is the first 16 bytes of `key`; a shorter key is filled up with zero bytes, the same way in both
// directions, and nothing past the end of the key array is ever read.

QByteArray aesEncrypt(const QByteArray &data, const QByteArray &key);
// Whatever decrypts is returned even when the whole does not: a last block with bad padding still yields the
// blocks before it. Callers that take a key or a stored value from the result pass `ok`, which is true only
// when every block decrypted and the padding checked out.
QByteArray aesDecrypt(const QByteArray &data, const QByteArray &key, bool *ok = nullptr);

// Streams `in` through the cipher into `out` in chunks of 1024 bytes. `key` points to 16 key bytes;
// `enc` is 1 to encrypt, 0 to decrypt. Returns true when the whole input was processed and the final block
// written; on failure whatever was produced before stays in `out`.
bool aesCipher(QIODevice *in, QIODevice *out, const char *key, int enc);
