#include "common/crypto/ed25519.h"
#include "common/http/HttpUtil.h"
#include "support/TestHttpServer.h"
#include "vlm/Update/FormatSize.h"
#include "vlm/Update/InstallerCheck.h"
#include "vlm/Update/UpdateDecision.h"
#include "vlm/Update/Updater.h"

#include <QCryptographicHash>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(UpdateAction)
Q_DECLARE_METATYPE(InstallerVerdict)

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// JSON written with single quotes, for legibility.
QByteArray json(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

QByteArray versionJson(const QByteArray &version, const QByteArray &low = QByteArray())
{
    QByteArray text = json("{'version':'") + version + json("','fileurl':'https://h/Valmora.exe'");
    if (!low.isEmpty())
        text += json(",'lowversion':'") + low + '"';
    return text + json(",'sha256':'ab12','signature':'c2ln'}");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestCertificate m_cert;
    QString m_trustedCerts;

    Updater::StUpdateInfo runCheck(TestHttpServer &server, bool manual, const QString &ignore = QString())
    {
        Updater updater;
        updater.setTrustedCerts(m_trustedCerts);
        updater.setIgnoreVersion(ignore);
        QSignalSpy finish(&updater, &Updater::finish);
        updater.check(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), manual);
        if (!finish.wait(20000))
            return {};
        return finish.first().first().value<Updater::StUpdateInfo>();
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
        m_cert = makeSelfSignedCertificate(m_dir.path());
        QVERIFY(!m_cert.isNull());
        util::sslEnabled = true;
    }

    void init() { m_trustedCerts = m_cert.sha256; }

    // What the main window does after one check against a real (pinned, self-signed) HTTPS server.
    void decisionTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("ignore");
        QTest::addColumn<UpdateAction>("action");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("ignored");

        const QString requestFailed = QStringLiteral("请求失败，请联系管理员");
        const QString noVersion = QStringLiteral("获取版本信息失败，请联系管理员");
        const QString none;
        const QByteArray newerOptional = versionJson("1.2.1", "1.0.0");
        // clang-format off
        QTest::newRow("auto, server error") << 404 << QByteArray() << false << none << UpdateAction::Silent << requestFailed << false << false;
        QTest::newRow("manual, server error") << 500 << QByteArray() << true << none << UpdateAction::ShowFailure << requestFailed << false << false;
        QTest::newRow("auto, not JSON") << 200 << QByteArray("<html>") << false << none << UpdateAction::Silent << noVersion << false << false;
        QTest::newRow("manual, not JSON") << 200 << QByteArray("<html>") << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("manual, no version") << 200 << json("{'fileurl':'x'}") << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("manual, version not dotted numbers") << 200 << json("{'version':'v2'}") << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("manual, a field of the wrong type") << 200 << json("{'version':'1.2.1','fileurl':5}") << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("auto, same version") << 200 << versionJson("1.2.0", "1.0") << false << none << UpdateAction::Silent << none << false << false;
        QTest::newRow("manual, same version") << 200 << versionJson("1.2.0", "1.0") << true << none << UpdateAction::ShowLatest << none << false << false;
        QTest::newRow("manual, 1.2 is below 1.2.0") << 200 << versionJson("1.2", "1.0") << true << none << UpdateAction::ShowLatest << none << false << false;
        QTest::newRow("manual, older") << 200 << versionJson("1.1.9", "1.0") << true << none << UpdateAction::ShowLatest << none << false << false;
        QTest::newRow("auto, newer without lowversion: forced") << 200 << versionJson("1.2.1") << false << none << UpdateAction::Offer << none << true << false;
        QTest::newRow("auto, newer above lowversion: optional") << 200 << newerOptional << false << none << UpdateAction::Offer << none << false << false;
        QTest::newRow("auto, client below lowversion: forced") << 200 << versionJson("1.3.0", "1.2.1") << false << none << UpdateAction::Offer << none << true << false;
        QTest::newRow("auto, 1.2.0.1 is above 1.2.0") << 200 << versionJson("1.2.0.1", "1.0") << false << none << UpdateAction::Offer << none << false << false;
        QTest::newRow("auto, build suffix ignored") << 200 << versionJson("1.2.1-230101000000", "1.0") << false << none << UpdateAction::Offer << none << false << false;
        QTest::newRow("auto, optional and ignored") << 200 << newerOptional << false << "1.2.1" << UpdateAction::LogIgnored << none << false << true;
        QTest::newRow("manual, optional and ignored") << 200 << newerOptional << true << "1.2.1" << UpdateAction::Offer << none << false << true;
        QTest::newRow("auto, forced and ignored") << 200 << versionJson("1.2.1") << false << "1.2.1" << UpdateAction::Offer << none << true << true;
        QTest::newRow("auto, newer than the ignored one") << 200 << versionJson("1.2.2", "1.0") << false << "1.2.1" << UpdateAction::Offer << none << false << false;
        QTest::newRow("manual, description over 1 MiB") << 200 << QByteArray(newerOptional + QByteArray(kMiB, ' ')) << true << none << UpdateAction::ShowFailure << noVersion << false << false;
        QTest::newRow("auto, exactly 1 MiB is read") << 200 << QByteArray(newerOptional + QByteArray(kMiB - newerOptional.size(), ' ')) << false << none << UpdateAction::Offer << none << false << false;
        // clang-format on
    }
    void decisionTable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, manual);
        QFETCH(QString, ignore);
        QFETCH(UpdateAction, action);
        QFETCH(QString, msg);
        QFETCH(bool, force);
        QFETCH(bool, ignored);

        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.status = status;
        r.body = body;
        r.contentType = "application/json";
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());

        const Updater::StUpdateInfo info = runCheck(server, manual, ignore);
        QCOMPARE(server.hits("/static/vlm-version.json"), 1);
        QCOMPARE(info.manual, manual);
        QCOMPARE(info.msg, msg);
        QCOMPARE(info.force, force);
        QCOMPARE(info.ignored, ignored);
        QCOMPARE(decideUpdate(info), action);
        if (msg.isEmpty()) {
            QCOMPARE(info.fileurl, QStringLiteral("https://h/Valmora.exe"));
            QCOMPARE(info.sha256, QStringLiteral("ab12"));
            QCOMPARE(info.signature, QStringLiteral("c2ln"));
        } else {
            QVERIFY(!info.newer);
        }
    }

    // A server that streams an endless description without a length is cut off, not read into memory.
    void oversizedDescriptionWithoutLengthIsCutOff()
    {
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = versionJson("1.2.1") + QByteArray(3 * kMiB, ' ');
        r.sendLength = false;
        r.chunkSize = 256 * 1024;
        r.chunkIntervalMs = 1;
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("larger than 1048576 bytes")));
        const Updater::StUpdateInfo info = runCheck(server, true);
        QCOMPARE(info.msg, QStringLiteral("获取版本信息失败，请联系管理员"));
        QCOMPARE(decideUpdate(info), UpdateAction::ShowFailure);
    }

    void unpinnedSelfSignedServerIsRefused()
    {
        m_trustedCerts = QStringLiteral("00").repeated(32);
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = versionJson("9.0.0");
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        const Updater::StUpdateInfo info = runCheck(server, true);
        QCOMPARE(info.msg, QStringLiteral("请求失败，请联系管理员"));
        QVERIFY(!info.newer);
        QCOMPARE(server.hits("/static/vlm-version.json"), 0);
    }

    void concurrentChecksKeepTheirOwnMark()
    {
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = versionJson("1.2.0", "1.0");
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        Updater updater;
        QSignalSpy finish(&updater, &Updater::finish);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
        updater.check(host, true);
        updater.check(host, false);
        QTRY_COMPARE_WITH_TIMEOUT(finish.count(), 2, 20000);
        const bool first = finish.at(0).first().value<Updater::StUpdateInfo>().manual;
        const bool second = finish.at(1).first().value<Updater::StUpdateInfo>().manual;
        QVERIFY(first != second);
    }

    void isIgnored_data()
    {
        QTest::addColumn<QString>("ignore");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("nothing skipped") << ""
                                         << "1.2.1" << false;
        QTest::newRow("no version at all") << ""
                                           << "" << true;
        QTest::newRow("not a version") << ""
                                       << "abc" << true;
        QTest::newRow("the skipped one") << "1.2.1"
                                         << "1.2.1" << true;
        QTest::newRow("below the skipped one") << "1.2.1"
                                               << "1.2.0" << true;
        QTest::newRow("prefix is below") << "1.2.1"
                                         << "1.2" << true;
        QTest::newRow("above the skipped one") << "1.2.1"
                                               << "1.2.2" << false;
        QTest::newRow("longer is above") << "1.2.1"
                                         << "1.2.1.1" << false;
        QTest::newRow("numbers, not text") << "1.9.0"
                                           << "1.10.0" << false;
    }
    void isIgnored()
    {
        QFETCH(QString, ignore);
        QFETCH(QString, version);
        QFETCH(bool, ignored);
        Updater updater;
        updater.setTrustedCerts(m_trustedCerts);
        updater.setIgnoreVersion(ignore);
        QCOMPARE(updater.isIgnored(version), ignored);
    }

    void skippedVersionOnlyMovesUp()
    {
        Updater updater;
        updater.setIgnoreVersion(QStringLiteral("1.2.1"));
        for (const char *lower : {"", "1.2.0", "1.2", "garbage", "1.2.1"}) {
            updater.setIgnoreVersion(QString::fromLatin1(lower));
            QCOMPARE(updater.ignoreVersion(), QStringLiteral("1.2.1"));
        }
        updater.setIgnoreVersion(QStringLiteral("1.3"));
        QCOMPARE(updater.ignoreVersion(), QStringLiteral("1.3"));
    }

    void installerCheck_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("publicKey");
        QTest::addColumn<InstallerVerdict>("verdict");

        const QByteArray installer = "#!/bin/sh\necho installed\n";
        const ed25519::KeyPair key = ed25519::generate();
        const ed25519::KeyPair other = ed25519::generate();
        QVERIFY(!key.privatePem.isEmpty() && !other.privatePem.isEmpty());
        const QString sha =
            QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
        const QString sig = QString::fromLatin1(ed25519::sign(key.privatePem, installer).toBase64());
        const QString otherSig = QString::fromLatin1(ed25519::sign(key.privatePem, "something else").toBase64());
        const QString pub = QString::fromLatin1(key.publicKey.toBase64());
        const QString otherPub = QString::fromLatin1(other.publicKey.toBase64());
        QByteArray flipped = installer;
        flipped[3] = static_cast<char>(flipped[3] ^ 1);

        // clang-format off
        QTest::newRow("digest only, no key set") << installer << sha << QString() << QString() << InstallerVerdict::Ok;
        QTest::newRow("digest in upper case") << installer << sha.toUpper() << QString() << QString() << InstallerVerdict::Ok;
        QTest::newRow("digest and signature") << installer << sha << sig << pub << InstallerVerdict::Ok;
        QTest::newRow("missing sha256") << installer << QString() << sig << pub << InstallerVerdict::NoDigest;
        QTest::newRow("tampered: one bit") << flipped << sha << sig << pub << InstallerVerdict::DigestMismatch;
        QTest::newRow("tampered, no key set") << flipped << sha << QString() << QString() << InstallerVerdict::DigestMismatch;
        QTest::newRow("signature over other bytes") << installer << sha << otherSig << pub << InstallerVerdict::SignatureMismatch;
        QTest::newRow("signed by another key") << installer << sha << sig << otherPub << InstallerVerdict::SignatureMismatch;
        QTest::newRow("missing signature") << installer << sha << QString() << pub << InstallerVerdict::NoSignature;
        QTest::newRow("signature not Base64") << installer << sha << QStringLiteral("!!") << pub << InstallerVerdict::NoSignature;
        QTest::newRow("key not Base64 of 32 bytes") << installer << sha << sig << QStringLiteral("c2hvcnQ=") << InstallerVerdict::BadPublicKey;
        // clang-format on
    }
    void installerCheck()
    {
        QFETCH(QByteArray, served);
        QFETCH(QString, sha256);
        QFETCH(QString, signature);
        QFETCH(QString, publicKey);
        QFETCH(InstallerVerdict, verdict);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("setup.exe"));
        writeFile(path, served);
        QCOMPARE(checkInstaller(path, sha256, signature, publicKey), verdict);
    }

    void missingInstallerIsUnreadable()
    {
        QCOMPARE(checkInstaller(m_dir.filePath(QStringLiteral("none.exe")), QStringLiteral("ab"), QString(), QString()),
                 InstallerVerdict::Unreadable);
    }

    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("one") << qint64(1) << "1.00 B";
        QTest::newRow("below a KB") << qint64(1023) << "1023.00 B";
        QTest::newRow("one KB") << qint64(1024) << "1.00 KB";
        QTest::newRow("a KB and a half") << qint64(1536) << "1.50 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1.00 MB";
        QTest::newRow("rounded") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("one GB") << (qint64(1) << 30) << "1.00 GB";
        QTest::newRow("1024 TB stays in TB") << (qint64(1) << 50) << "1024.00 TB";
        QTest::newRow("unknown length") << qint64(-1) << "-1.00 B";
        QTest::newRow("negative KB") << qint64(-1536) << "-1.50 KB";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(util::formatSize(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
