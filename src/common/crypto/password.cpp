/*
 * Builds and checks the one-line PBKDF2 hash text. hash draws a salt, derives a 32-byte key and
 * formats the line. isHash and verify both go through parse, which splits the line on '$' and
 * rejects any field out of range, and verify re-derives the key with the stored salt and
 * iterations.
 */
#include "common/crypto/password.h"

#include <QByteArray>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace password {

namespace {

const QLatin1String kScheme("pbkdf2-sha256");
constexpr int kSaltSize = 16;
constexpr int kKeySize = 32;
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

struct Parsed
{
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

bool parse(const QString &text, Parsed *out)
{
    // The text is trimmed first, so a value read with a trailing newline still parses; Base64
    // never contains '$', so exactly four parts are expected.
    const QStringList parts = text.trimmed().split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != kScheme)
        return false;
    bool ok = false;
    out->iterations = parts.at(1).toInt(&ok);
    // The bound also keeps a stored line from demanding unbounded work from verify.
    if (!ok || out->iterations < kMinIterations || out->iterations > kMaxIterations)
        return false;
    const auto decode = [](const QString &part, QByteArray *bytes) {
        // Aborting on bad characters keeps stray text from decoding to a shorter, wrong salt or
        // key.
        auto result = QByteArray::fromBase64Encoding(part.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        *bytes = result.decoded;
        return result.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    };
    return decode(parts.at(2), &out->salt) && !out->salt.isEmpty() && decode(parts.at(3), &out->key) &&
           out->key.size() == kKeySize;
}

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray key(kKeySize, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), utf8.size(), reinterpret_cast<const unsigned char *>(salt.constData()),
                          salt.size(), iterations, EVP_sha256(), key.size(),
                          reinterpret_cast<unsigned char *>(key.data())) != 1)
        return QByteArray();
    return key;
}

} // namespace

QString hash(const QString &password, int iterations)
{
    QByteArray salt(kSaltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), salt.size()) != 1)
        return QString();
    const QByteArray key = derive(password, salt, iterations);
    if (key.isEmpty())
        return QString();
    // With the default 200000 iterations the line reads pbkdf2-sha256$200000$ followed by a
    // 24-character salt and a 44-character key, the Base64 of 16 and 32 bytes.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool isHash(const QString &text)
{
    Parsed parsed;
    return parse(text, &parsed);
}

bool verify(const QString &password, const QString &stored)
{
    Parsed parsed;
    if (!parse(stored, &parsed))
        return false;
    const QByteArray key = derive(password, parsed.salt, parsed.iterations);
    // A failed derivation returns an empty key, so the size test fails before the constant-time
    // compare.
    return key.size() == parsed.key.size() && CRYPTO_memcmp(key.constData(), parsed.key.constData(), key.size()) == 0;
}

} // namespace password
