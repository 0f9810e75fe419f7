#include "common/crypto/aes.h"
#include "common/crypto/ed25519.h"
#include "service/Ed25519Verify.h"
#include "vlm/Config/CAppConfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The Windows service checks installers on its own, without the framework: its Ed25519 check must agree with the
// client's signatures, and it must find the release key where the client's settings store writes it.
class TestServiceVerify : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithTheClientsSignatures_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as signed") << "" << true;
        QTest::newRow("installer changed") << "message" << false;
        QTest::newRow("signature changed") << "signature" << false;
        QTest::newRow("another release key") << "key" << false;
        QTest::newRow("empty installer signed") << "empty" << true;
    }

    void agreesWithTheClientsSignatures()
    {
        QFETCH(QString, change);
        QFETCH(bool, valid);
        const ed25519::KeyPair key = ed25519::generate();
        QByteArray message = change == QLatin1String("empty") ? QByteArray() : QByteArray("MZ installer bytes");
        QByteArray signature = ed25519::sign(key.privatePem, message);
        QByteArray publicKey = key.publicKey;
        QCOMPARE(signature.size(), ed25519::kSignatureSize);
        if (change == QLatin1String("message"))
            message[0] = 'X';
        else if (change == QLatin1String("signature"))
            signature[10] = static_cast<char>(signature[10] ^ 1);
        else if (change == QLatin1String("key"))
            publicKey = ed25519::generate().publicKey;
        QCOMPARE(service::verifyEd25519(reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                        reinterpret_cast<const unsigned char *>(signature.constData()),
                                        reinterpret_cast<const unsigned char *>(message.constData()),
                                        static_cast<std::size_t>(message.size())),
                 valid);
    }

    // The service reads the key with the system's profile functions: a plain "PublicKey=<Base64>" line under
    // "[Update]", the Base64 of the store's cipher of the key's own Base64 text.
    void releaseKeyLineIsWhatTheServiceReads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        const QString key = QString::fromLatin1(ed25519::generate().publicKey.toBase64());
        {
            CAppConfig config;
            config.init(path, true, 0);
            config.setValue(QStringLiteral("Update/PublicKey"), key);
            QVERIFY(config.sync());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromLatin1(file.readAll());
        const QRegularExpressionMatch line =
            QRegularExpression(QStringLiteral("\\[Update\\][^\\[]*\\nPublicKey=([A-Za-z0-9+/=]+)\\n")).match(text);
        QVERIFY2(line.hasMatch(), qPrintable(text));
        bool ok = false;
        const QByteArray plain =
            aesDecrypt(QByteArray::fromBase64(line.captured(1).toLatin1()), CSetting::storeKey(), &ok);
        QVERIFY(ok);
        QCOMPARE(QString::fromLatin1(plain), key);
    }
};

QTEST_GUILESS_MAIN(TestServiceVerify)
#include "tst_serviceverify.moc"
