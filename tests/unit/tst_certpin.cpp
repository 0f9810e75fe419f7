/*
 * Tests the certificate pinning helpers. parseFingerprints turns a comma-separated setting into
 * normalised SHA-256 fingerprints and drops malformed entries. In an sslErrors handler, isPinned
 * decides whether a reply may ignore its TLS errors. A self-signed certificate made once in
 * initTestCase serves a local TLS test server, so the request succeeds only when that
 * certificate's fingerprint is in the setting.
 */
#include "common/http/CertPin.h"
#include "support/TestHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestCertPin : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestCertificate m_cert;

private slots:
    void initTestCase()
    {
        m_cert = makeSelfSignedCertificate(m_dir.path());
        QVERIFY(!m_cert.isNull());
    }

    void parsesFingerprintLists_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("count");
        // A SHA-256 fingerprint is 32 bytes, so 64 hex characters without separators or 95 with
        // colons.
        const QString hex = QStringLiteral("ab").repeated(32);
        QString colons;
        for (int i = 0; i < 32; ++i)
            colons += (i ? QStringLiteral(":") : QString()) + QStringLiteral("AB");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("one") << hex << 1;
        QTest::newRow("openssl style with colons, upper case") << colons << 1;
        QTest::newRow("two with spaces") << QStringLiteral(" %1 , %1 ").arg(hex) << 2;
        QTest::newRow("too short dropped") << QStringLiteral("abcd,%1").arg(hex) << 1;
        QTest::newRow("not hex dropped") << QStringLiteral("zz").repeated(32) << 0;
    }
    void parsesFingerprintLists()
    {
        QFETCH(QString, setting);
        QFETCH(int, count);
        const QStringList list = util::parseFingerprints(setting);
        QCOMPARE(list.size(), count);
        // Every accepted form, with upper case, colons or spaces, must come back as the same 64
        // lower-case hex characters.
        for (const QString &f : list)
            QCOMPARE(f, QStringLiteral("ab").repeated(32));
    }

    // A TLS client that accepts the server only when its certificate is pinned.
    void pinnedSelfSignedServerIsAccepted_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("pinned") << true;
        QTest::newRow("not pinned") << false;
    }
    void pinnedSelfSignedServerIsAccepted()
    {
        QFETCH(bool, pinned);
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse ok;
        ok.body = "hello";
        server.route("/x", ok);
        QVERIFY(server.start());

        // The pinned case passes the fingerprint upper-cased, so the match must ignore case.
        const QString setting = pinned ? m_cert.sha256.toUpper() : QStringLiteral("00").repeated(32);
        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/x")))));
        // Without ignoreSslErrors the self-signed certificate ends the request with an error and
        // an empty body. Calling it from inside the handler lets the same request go on.
        connect(reply, &QNetworkReply::sslErrors, reply, [reply, setting](const QList<QSslError> &) {
            if (util::isPinned(reply->sslConfiguration().peerCertificateChain(), setting))
                reply->ignoreSslErrors();
        });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(reply->error() == QNetworkReply::NoError, pinned);
        QCOMPARE(reply->readAll(), pinned ? QByteArray("hello") : QByteArray());
        reply->deleteLater();
    }
};

QTEST_GUILESS_MAIN(TestCertPin)
#include "tst_certpin.moc"
