/*
 * Checks CHttpDownloader and the util URL and TLS helpers against a local TestHttpServer, using a
 * self-signed certificate made once in initTestCase and reused by the TLS rows. Each download test
 * starts a transfer, which returns the target path while the body is still to arrive. It then
 * waits on the finish signal and inspects the progress, error and finish spies and the file on
 * disk. Rows cover streamed bodies with and without a length, HTTP and connection failures, an
 * unusable file name, missing directories, and transfers cut short by cancel, a second download or
 * destruction. The global util::sslEnabled switch is set back to false after use.
 */
#include "common/http/CHttpDownloader.h"
#include "common/http/HttpUtil.h"
#include "support/TestHttpServer.h"

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Fills size bytes with the repeating alphabet a..z, so a truncated or shifted file differs from
// it; body(30) ends in "zabcd".
QByteArray body(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + i % 26);
    return data;
}

// Returns an empty array when the file cannot be opened, so a missing file compares unequal to any
// non-empty body.
QByteArray fileContent(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestHttpDownloader : public QObject
{
    Q_OBJECT

private:
    // Declared before m_cert, so it is built first and destroyed last; the certificate files are
    // written under its path.
    QTemporaryDir m_certDir;
    TestCertificate m_cert;

private slots:
    void initTestCase()
    {
        // Made once for all rows. A null certificate fails here rather than in every TLS row.
        m_cert = makeSelfSignedCertificate(m_certDir.path());
        QVERIFY(!m_cert.isNull());
    }

    void makeUrlFollowsTheTlsSwitch_data()
    {
        QTest::addColumn<bool>("ssl");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("https") << true << "exam.valmora.example"
                               << "static/vlm-version.json"
                               << "https://exam.valmora.example/static/vlm-version.json";
        QTest::newRow("http") << false << "exam.valmora.example"
                              << "static/vlm-version.json"
                              << "http://exam.valmora.example/static/vlm-version.json";
        // makeUrl joins host and path with exactly one slash. "/a" and "//static/x.md" lose their
        // leading slashes, and an empty path still yields a trailing "/".
        QTest::newRow("one leading slash") << false << "h"
                                           << "/a"
                                           << "http://h/a";
        QTest::newRow("two leading slashes") << true << "h"
                                             << "//static/x.md"
                                             << "https://h/static/x.md";
        QTest::newRow("host with port") << true << "127.0.0.1:8443"
                                        << "x"
                                        << "https://127.0.0.1:8443/x";
        QTest::newRow("empty path") << false << "h"
                                    << ""
                                    << "http://h/";
    }
    void makeUrlFollowsTheTlsSwitch()
    {
        QFETCH(bool, ssl);
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(QString, url);
        // util::sslEnabled is global state read by makeUrl; it is put back to false so later tests
        // build http URLs.
        util::sslEnabled = ssl;
        QCOMPARE(util::makeUrl(host, path), url);
        util::sslEnabled = false;
    }

    void requestsKeepPeerVerification()
    {
        QNetworkRequest request(QUrl(QStringLiteral("https://h/x")));
        // applySslConfig leaves the protocol at AnyProtocol and keeps peer verification on.
        util::applySslConfig(request);
        QCOMPARE(request.sslConfiguration().protocol(), QSsl::AnyProtocol);
        QVERIFY(request.sslConfiguration().peerVerifyMode() != QSslSocket::VerifyNone);
    }

    void fileNameComesFromTheLastSegment_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        // fileNameOf takes the decoded last path segment and ignores the query. Encoded slashes
        // and backslashes split the segment too, so "..%2F..%2Fevil.exe" yields "evil.exe". A
        // segment that decodes to ".." or to nothing yields an empty name.
        QTest::newRow("plain") << "http://h/a/b/Valmora-1.2.1.exe"
                               << "Valmora-1.2.1.exe";
        QTest::newRow("percent-decoded") << "http://h/a/%E5%AE%89%E8%A3%85%20v2.exe"
                                         << "安装 v2.exe";
        QTest::newRow("query ignored") << "http://h/a/x.exe?token=1"
                                       << "x.exe";
        QTest::newRow("trailing slash") << "http://h/a/"
                                        << "";
        QTest::newRow("encoded slash") << "http://h/a/..%2F..%2Fevil.exe"
                                       << "evil.exe";
        QTest::newRow("encoded backslash") << "http://h/a/..%5C..%5Cevil.exe"
                                           << "evil.exe";
        QTest::newRow("dot dot") << "http://h/a/%2E%2E"
                                 << "";
        QTest::newRow("empty url") << ""
                                   << "";
    }
    void fileNameComesFromTheLastSegment()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(CHttpDownloader::fileNameOf(url), name);
    }

    // Progress reaches the total, the file holds the body, and an older, longer file of the same name is
    // replaced from the start.
    void downloadsWithAndWithoutLength_data()
    {
        QTest::addColumn<bool>("sendLength");
        QTest::addColumn<bool>("tls");
        QTest::newRow("with length") << true << false;
        QTest::newRow("without length") << false << false;
        // The TLS row serves over HTTPS with the self-signed certificate, and the downloader is
        // given that certificate's SHA-256 fingerprint to trust.
        QTest::newRow("pinned https") << true << true;
    }
    void downloadsWithAndWithoutLength()
    {
        QFETCH(bool, sendLength);
        QFETCH(bool, tls);
        // 200000 bytes sent in 40000-byte chunks gives five chunks 150 ms apart, so the transfer
        // spans several progress updates.
        const QByteArray data = body(200000);
        TestHttpServer server;
        if (tls)
            server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = data;
        r.sendLength = sendLength;
        // Slow enough to get past the framework's choke on progress signals.
        r.chunkSize = 40000;
        r.chunkIntervalMs = 150;
        // The route is the percent-encoded path; the downloader decodes its last segment into the
        // file name compared below.
        server.route("/files/%E5%AE%89%E8%A3%85.exe", r);
        QVERIFY(server.start());

        QTemporaryDir dir;
        const QString expected = dir.filePath(QStringLiteral("安装.exe"));
        {
            QFile old(expected);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(300000, 'x'));
        }
        CHttpDownloader downloader;
        // Set in every row; only the TLS row presents a certificate to compare it with.
        downloader.setTrustedCerts(m_cert.sha256);
        QSignalSpy progress(&downloader, &CHttpDownloader::progress);
        QSignalSpy finish(&downloader, &CHttpDownloader::finish);
        QSignalSpy error(&downloader, &CHttpDownloader::error);
        QCOMPARE(downloader.download(server.url(QStringLiteral("/files/%E5%AE%89%E8%A3%85.exe")), dir.path()),
                 expected);
        // download returns before the body has arrived, so the downloader is still busy here.
        QVERIFY(downloader.isDownloading());
        QVERIFY(finish.wait(20000));
        QCOMPARE(error.count(), 0);
        QVERIFY(!downloader.isDownloading());
        QCOMPARE(fileContent(expected), data);
        QVERIFY(!progress.isEmpty());
        // The last progress signal carries received and total bytes, and at the end both equal the
        // body size.
        QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(data.size()));
        QCOMPARE(progress.last().at(1).toLongLong(), qlonglong(data.size()));
        // Without a length the total is unknown until the body ends.
        QCOMPARE(progress.first().at(1).toLongLong(), sendLength ? qlonglong(data.size()) : qlonglong(-1));
    }

    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // Each kind expects exactly one error message with the bracketed code the downloader
        // produces for that failure.
        QTest::newRow("404") << "404"
                             << "连接失败[203]";
        QTest::newRow("500") << "500"
                             << "连接失败[401]";
        QTest::newRow("connection refused") << "refused"
                                            << "连接失败[1]";
        QTest::newRow("self-signed, not pinned") << "unpinned"
                                                 << "连接失败[6]";
    }
    void failuresLeaveNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        TestHttpServer server;
        if (kind == QLatin1String("unpinned"))
            server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        // A numeric kind becomes the response status. For "refused" and "unpinned", toInt gives 0
        // and the server answers 200.
        r.status = kind.toInt() ? kind.toInt() : 200;
        r.body = "not what was asked for";
        server.route("/x.exe", r);
        QVERIFY(server.start());
        // The URL is taken before close, so the refused row still points at the port the server
        // had used.
        QString url = server.url(QStringLiteral("/x.exe"));
        if (kind == QLatin1String("refused")) {
            server.close(); // nobody listens on the port any more
        }

        QTemporaryDir dir;
        CHttpDownloader downloader;
        downloader.setTrustedCerts(QStringLiteral("00").repeated(32));
        QSignalSpy finish(&downloader, &CHttpDownloader::finish);
        QSignalSpy error(&downloader, &CHttpDownloader::error);
        const QString path = downloader.download(url, dir.path());
        // Even a failing download returns the path it would write to, which the test uses to check
        // that no file remains.
        QVERIFY(!path.isEmpty());
        QVERIFY(finish.wait(20000));
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.first().first().toString(), message);
        QVERIFY(!QFileInfo::exists(path));
        // Reusable after a failure.
        QVERIFY(!downloader.isDownloading());
    }

    void emptyNameCannotBeCreated()
    {
        QTemporaryDir dir;
        CHttpDownloader downloader;
        QSignalSpy finish(&downloader, &CHttpDownloader::finish);
        QSignalSpy error(&downloader, &CHttpDownloader::error);
        // The URL ends in a slash, so the file name is empty and download fails at once. It
        // returns an empty path and emits error synchronously, and no finish follows even after 50
        // ms of event processing.
        QCOMPARE(downloader.download(QStringLiteral("http://127.0.0.1:9/dir/"), dir.path()), QString());
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.first().first().toString(), QStringLiteral("下载文件创建失败"));
        QVERIFY(!downloader.isDownloading());
        QTest::qWait(50);
        QCOMPARE(finish.count(), 0);
    }

    void createsMissingDirectories()
    {
        QTemporaryDir dir;
        TestHttpServer server;
        TestHttpResponse r;
        r.body = "abc";
        server.route("/x.exe", r);
        QVERIFY(server.start());
        CHttpDownloader downloader;
        QSignalSpy finish(&downloader, &CHttpDownloader::finish);
        // The target is two levels deep under a fresh temporary dir. download creates both
        // directories and returns the target plus the file name.
        const QString target = dir.filePath(QStringLiteral("a/b"));
        QCOMPARE(downloader.download(server.url(QStringLiteral("/x.exe")), target), target + QStringLiteral("/x.exe"));
        QVERIFY(finish.wait(20000));
        QCOMPARE(fileContent(target + QStringLiteral("/x.exe")), QByteArray("abc"));
    }

    // Cancel, a refused second download, and destruction all meet a transfer in the middle of its body.
    void interruptedTransfers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("second download refused") << "second";
        QTest::newRow("downloader destroyed") << "destroy";
    }
    void interruptedTransfers()
    {
        QFETCH(QString, how);
        TestHttpServer server;
        TestHttpResponse r;
        // 400000 bytes in 4000-byte chunks every 20 ms takes about two seconds, which leaves time
        // to interrupt in the middle of the body.
        r.body = body(400000);
        r.chunkSize = 4000;
        r.chunkIntervalMs = 20;
        server.route("/slow.exe", r);
        // A default response on a second route, requested only by the second row.
        server.route("/other.exe", TestHttpResponse{});
        QVERIFY(server.start());

        QTemporaryDir dir;
        // Allocated on the heap so the destroy row can delete it mid-transfer.
        auto *downloader = new CHttpDownloader;
        QSignalSpy progress(downloader, &CHttpDownloader::progress);
        QSignalSpy finish(downloader, &CHttpDownloader::finish);
        QSignalSpy error(downloader, &CHttpDownloader::error);
        const QString path = downloader->download(server.url(QStringLiteral("/slow.exe")), dir.path());
        // Waits until the file holds some bytes, that is, until the body has started arriving.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, 20000);

        if (how == QLatin1String("cancel")) {
            // cancel emits error and finish synchronously, as the counts checked right after it
            // show.
            downloader->cancel();
            QCOMPARE(error.count(), 1);
            QCOMPARE(error.first().first().toString(), QStringLiteral("连接失败[5]"));
            QCOMPARE(finish.count(), 1);
            QVERIFY(!downloader->isDownloading());
        } else if (how == QLatin1String("second")) {
            // The refused second download emits nothing and creates no file. The first download
            // then runs to completion with all 400000 bytes.
            const int signalsBefore = progress.count() + finish.count() + error.count();
            QCOMPARE(downloader->download(server.url(QStringLiteral("/other.exe")), dir.path()), QString());
            QCOMPARE(progress.count() + finish.count() + error.count(), signalsBefore);
            QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("other.exe"))));
            QVERIFY(finish.wait(30000));
            QCOMPARE(error.count(), 0);
            QCOMPARE(QFileInfo(path).size(), qint64(400000));
        } else {
            delete downloader;
            downloader = nullptr;
        }
        // After cancel or destruction the partial file is removed; in the second row the path
        // holds the finished download.
        if (how != QLatin1String("second"))
            QVERIFY(!QFileInfo::exists(path));
        // In the destroy row downloader is already null here, and deleting a null pointer does
        // nothing.
        delete downloader;
    }
};

QTEST_GUILESS_MAIN(TestHttpDownloader)
#include "tst_httpdownloader.moc"
