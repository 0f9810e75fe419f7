/*
 * Checks the AES helpers against OpenSSL in three ways: a one-pass EVP AES-128-ECB encryption, the
 * openssl command line, and a decrypt back to the original. Every ciphertext is padded to the next
 * whole 16-byte block. Keys shorter than 16 bytes are zero-filled and longer ones are cut to 16.
 * Damaged or truncated ciphertext still decrypts as far as whole blocks allow, and the `ok` flag
 * tells whether the whole value came back.
 */
#include "common/crypto/aes.h"

#include <QBuffer>
#include <QProcess>
#include <QtTest>

#include <openssl/evp.h>

namespace {

const QByteArray kKey = QByteArrayLiteral("valmorasetting16");

// Gives repeatable bytes that differ from position to position, for example 7, 138 and 13 for i =
// 0, 1 and 2, so a block that is dropped or swapped changes the comparison.
QByteArray pattern(int n)
{
    QByteArray data(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        data[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return data;
}

// The same cipher in one pass, without the chunked loop, as the reference for every length.
QByteArray onePass(const QByteArray &data, const QByteArray &key16)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key16.constData()),
                       nullptr);
    // EVP's default padding adds between 1 and 16 bytes, so data.size() + 16 is always room enough
    // before the resize trims to what was written.
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int n = 0;
    int total = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(data.constData()), data.size());
    total = n;
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + total, &n);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(total + n);
    return out;
}

QByteArray opensslEnc(const QByteArray &data, const QByteArray &key16)
{
    QProcess p;
    // ECB takes no IV, so -K alone fixes the key. -nosalt stops the tool from prefixing a salt
    // header, leaving the output comparable byte for byte. If the tool is missing or times out,
    // the output is empty and the comparison fails.
    p.start(QStringLiteral("openssl"), {QStringLiteral("enc"), QStringLiteral("-aes-128-ecb"), QStringLiteral("-K"),
                                        QString::fromLatin1(key16.toHex()), QStringLiteral("-nosalt")});
    p.write(data);
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

} // namespace

class TestAes : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsEveryLength()
    {
        // Running up to 2100 crosses the 1024-byte boundary twice, at 1024 and at 2048, and covers
        // every remainder modulo 16 many times.
        for (int n = 0; n <= 2100; ++n) {
            const QByteArray plain = pattern(n);
            const QByteArray cipher = aesEncrypt(plain, kKey);
            // Padding always adds at least one byte, so n = 0 gives 16, n = 15 gives 16 and n = 16
            // gives 32.
            QCOMPARE(cipher.size(), 16 * (n / 16 + 1));
            // Inputs past 1024 bytes cross the chunk boundary; the result must not depend on it.
            QCOMPARE(cipher, onePass(plain, kKey));
            QCOMPARE(aesDecrypt(cipher, kKey), plain);
        }
    }

    void matchesOpensslCommandLine_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("empty") << QByteArray() << kKey;
        QTest::newRow("abc") << QByteArrayLiteral("abc") << kKey;
        QTest::newRow("one block") << QByteArrayLiteral("0123456789abcdef") << kKey;
        // This row and the 1500-byte row use their own keys, so a result that ignored the key
        // argument would not match.
        QTest::newRow("chinese text") << QStringLiteral("考场紧急通知").toUtf8()
                                      << QByteArrayLiteral("ValmoraFrameKeyz");
        QTest::newRow("1500 bytes") << pattern(1500) << QByteArrayLiteral("valmoradiscovery");
    }
    void matchesOpensslCommandLine()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, key);
        QCOMPARE(aesEncrypt(plain, key), opensslEnc(plain, key));
    }

    // Damaged input never fails the call; `ok` tells whether the whole of it decrypted.
    void decryptsDamagedInputWithoutError_data()
    {
        QTest::addColumn<QByteArray>("cipher");
        QTest::addColumn<int>("expectedSize");
        QTest::addColumn<bool>("whole");
        // Input shorter than one block yields nothing. The 24-byte row is cut from a 32-byte
        // ciphertext, so only its first full block decrypts, giving 16 bytes.
        QTest::newRow("empty") << QByteArray() << 0 << false;
        QTest::newRow("15 bytes") << pattern(15) << 0 << false;
        QTest::newRow("24 bytes") << aesEncrypt(pattern(20), kKey).left(24) << 16 << false;
        // Encrypting nothing gives one block made only of padding; it decrypts to zero bytes with
        // ok true.
        QTest::newRow("empty plain text") << aesEncrypt(QByteArray(), kKey) << 0 << true;
        QTest::newRow("intact") << aesEncrypt(pattern(40), kKey) << 40 << true;
        // The last block replaced: the blocks before it still come back, but the whole is no longer the value.
        QTest::newRow("bad padding after good blocks")
            << aesEncrypt(pattern(40), kKey).left(32) + aesEncrypt(pattern(16), kKey).right(16).replace(15, 1, "x")
            << 32 << false;
    }
    void decryptsDamagedInputWithoutError()
    {
        QFETCH(QByteArray, cipher);
        QFETCH(int, expectedSize);
        QFETCH(bool, whole);
        // Starts `ok` at the opposite of the expected answer, so the check passes only if
        // aesDecrypt writes it.
        bool ok = !whole;
        const QByteArray plain = aesDecrypt(cipher, kKey, &ok);
        QCOMPARE(plain.size(), expectedSize);
        QCOMPARE(ok, whole);
    }

    void wrongKeyYieldsMeaninglessBytes()
    {
        const QByteArray plain = pattern(40);
        const QByteArray cipher = aesEncrypt(plain, kKey);
        // Forty bytes encrypt to three blocks. With the wrong key the first two still decrypt to
        // 32 bytes of some kind, but not to the original.
        QCOMPARE(cipher.size(), 48);
        const QByteArray wrong = aesDecrypt(cipher, QByteArrayLiteral("another-key-1234"));
        QVERIFY(wrong.size() >= 32);
        QVERIFY(!wrong.startsWith(plain.left(32)));
    }

    void shortKeyIsZeroFilledBothWays_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("empty key") << QByteArray();
        QTest::newRow("5 bytes") << QByteArrayLiteral("short");
        QTest::newRow("15 bytes") << QByteArrayLiteral("fifteen-bytes!!");
    }
    void shortKeyIsZeroFilledBothWays()
    {
        QFETCH(QByteArray, key);
        QByteArray padded = key;
        // An empty key becomes 16 zero bytes and "short" gets 11 zeros appended, matching what the
        // openssl tool receives via -K.
        padded.append(QByteArray(16 - key.size(), '\0'));
        const QByteArray plain = pattern(100);
        const QByteArray cipher = aesEncrypt(plain, key);
        QCOMPARE(cipher, opensslEnc(plain, padded));
        QCOMPARE(aesDecrypt(cipher, key), plain);
    }

    void longKeyUsesFirstSixteenBytes()
    {
        const QByteArray plain = pattern(33);
        // kKey is already 16 bytes, so the appended suffix lies wholly past the part that is used.
        QCOMPARE(aesEncrypt(plain, kKey + QByteArrayLiteral("-ignored")), aesEncrypt(plain, kKey));
    }

    void cipherReportsFailure()
    {
        QByteArray input = pattern(24);
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        QByteArray output;
        QBuffer out(&output);
        out.open(QIODevice::WriteOnly);
        // With a final argument of 0 the call decrypts, as the second half shows. Twenty-four
        // bytes of plain pattern are not a valid ciphertext, so the call returns false.
        QVERIFY(!aesCipher(&in, &out, kKey.constData(), 0));

        QByteArray good = aesEncrypt(pattern(24), kKey);
        QBuffer in2(&good);
        in2.open(QIODevice::ReadOnly);
        QByteArray output2;
        QBuffer out2(&output2);
        out2.open(QIODevice::WriteOnly);
        QVERIFY(aesCipher(&in2, &out2, kKey.constData(), 0));
        QCOMPARE(output2, pattern(24));
    }
};

QTEST_APPLESS_MAIN(TestAes)
#include "tst_aes.moc"
