/*
 * Runs AES-128-ECB over byte arrays through one streaming routine. The byte-array helpers wrap
 * input and output in QBuffers, widen the key to 16 bytes and call aesCipher, which feeds an
 * OpenSSL cipher context chunk by chunk.
 */
#include "common/crypto/aes.h"

#include <QBuffer>

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace {

constexpr int kKeySize = 16;
constexpr int kChunk = 1024;

struct CtxDeleter
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The channel key is empty until a station sends one, and a hand-made key may be short: pad with zeros
// so that both sides of the link agree and the cipher never reads past the caller's array.
std::array<char, kKeySize> fullKey(const QByteArray &key)
{
    // Zero-initialised, so a 5-byte key becomes those 5 bytes followed by 11 zeros; bytes past the
    // 16th are dropped.
    std::array<char, kKeySize> bytes{};
    std::copy_n(key.constData(), std::min<int>(key.size(), kKeySize), bytes.begin());
    return bytes;
}

QByteArray runCipher(const QByteArray &data, const QByteArray &key, int enc, bool *ok = nullptr)
{
    QByteArray input(data);
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);
    const auto k = fullKey(key);
    const bool done = aesCipher(&in, &out, k.data(), enc);
    if (ok)
        *ok = done;
    in.close();
    out.close();
    return output;
}

} // namespace

bool aesCipher(QIODevice *in, QIODevice *out, const char *key, int enc)
{
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key), nullptr,
                          enc) != 1)
        return false;
    // With padding on, encryption always adds 1 to 16 bytes: an empty input gives one 16-byte
    // block, and a 16-byte input gives 32.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

    std::array<unsigned char, kChunk> inBuf{};
    // One update may emit up to a block more than it was fed, so the output buffer has spare room
    // beyond the chunk size.
    std::array<unsigned char, kChunk + 32> outBuf{};
    int outLen = 0;
    for (;;) {
        const qint64 n = in->read(reinterpret_cast<char *>(inBuf.data()), kChunk);
        if (n <= 0)
            break;
        if (EVP_CipherUpdate(ctx.get(), outBuf.data(), &outLen, inBuf.data(), static_cast<int>(n)) != 1)
            return false;
        out->write(reinterpret_cast<const char *>(outBuf.data()), outLen);
    }
    // On decryption bad padding shows up here, after every earlier block has already gone to out.
    if (EVP_CipherFinal_ex(ctx.get(), outBuf.data(), &outLen) != 1)
        return false;
    out->write(reinterpret_cast<const char *>(outBuf.data()), outLen);
    return true;
}

QByteArray aesEncrypt(const QByteArray &data, const QByteArray &key)
{
    return runCipher(data, key, 1);
}

QByteArray aesDecrypt(const QByteArray &data, const QByteArray &key, bool *ok)
{
    return runCipher(data, key, 0, ok);
}
