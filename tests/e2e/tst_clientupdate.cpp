/*
 * End-to-end test of the client's update path. It uses valmora-admin to make a key pair and a
 * signed description of a stub installer, serves both from an in-process HTTPS server with a
 * self-signed certificate, writes the client's encrypted settings to point at that server with
 * that key, and starts the real client. The three rows vary whether the certificate's SHA-256 is
 * pinned and whether the version is rewritten after signing. Only the pinned, unaltered row
 * reaches the update prompt, which the test accepts through xdotool before checking that the
 * installer ran and the client exited cleanly.
 */
#include "common/Setting/CSetting.h"
#include "common/crypto/aes.h"
#include "support/ClientProcess.h"
#include "support/TestHttpServer.h"

#include <QSettings>
#include <QtTest>

namespace {

// Runs a program, waits up to 10 s and returns its trimmed standard output, whatever came out even
// on time-out or failure; empty output is what the prompt poll treats as no window yet.
QString x11(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Writes deployment settings the way the client stores them: each value encrypted under the build's key.
void writeSettings(const QString &file, const QMap<QString, QVariant> &values)
{
    // The INI file is flushed when this QSettings is destroyed at the end of the function, so the
    // settings are on disk before the client starts.
    QSettings ini(file, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini.setValue(it.key(), QString::fromLatin1(
                                   aesEncrypt(CSetting::encodeValue(it.value()), CSetting::storeKey()).toBase64()));
}

struct Run
{
    // Stays -1 when the process times out or crashes, so a check against 0 fails instead of
    // reading an exit code that was never set.
    int code = -1;
    QByteArray out;
};

Run admin(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(VALMORA_ADMIN), args);
    Run r;
    if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    // Read even on failure; keygen's standard output is the public key handed to the client as
    // Update/PublicKey.
    r.out = p.readAllStandardOutput();
    return r;
}

} // namespace

// A release published with valmora-admin, served over HTTPS with a pinned self-signed certificate, offered by
// the real client at start.
class TestClientUpdate : public QObject
{
    Q_OBJECT

private slots:
    void publishedUpdateIsInstalled_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QByteArray>("raisedTo"); // a version written over the signed one on the server
        QTest::newRow("pinned server: the installer runs, the client ends") << true << QByteArray();
        QTest::newRow("unpinned self-signed server: nothing is offered") << false << QByteArray();
        // The description is edited after signing, so its signature must no longer verify against
        // the release key.
        QTest::newRow("version raised after signing: nothing is offered") << true << QByteArray("9.1.0");
    }
    void publishedUpdateIsInstalled()
    {
        QFETCH(bool, pinned);
        QFETCH(QByteArray, raisedTo);
        QTemporaryDir release;
        const TestCertificate cert = makeSelfSignedCertificate(release.path());
        QVERIFY(!cert.isNull());
        TestHttpServer server;
        server.setTls(cert.certificate, cert.key);
        QVERIFY(server.start());

        // The administrator's side: a key pair, an installer, its signed description.
        const Run keygen =
            admin({QStringLiteral("keygen"), QStringLiteral("--out"), QStringLiteral("release.key")}, release.path());
        QCOMPARE(keygen.code, 0);
        const QString marker = release.filePath(QStringLiteral("installed"));
        const QString installer = release.filePath(QStringLiteral("Valmora-9.0.0.sh"));
        {
            QFile f(installer);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The installer only writes the marker file; the marker appearing later is the proof
            // that the client ran it. The path is single-quoted for the shell.
            f.write("#!/bin/sh\necho installed > '" + marker.toUtf8() + "'\n");
        }
        const QString url = server.url(QStringLiteral("/files/Valmora-9.0.0.sh"));
        const Run published =
            admin({QStringLiteral("release"), QStringLiteral("--installer"), installer, QStringLiteral("--version"),
                   QStringLiteral("9.0.0"), QStringLiteral("--low-version"), QStringLiteral("1.0.0"),
                   QStringLiteral("--url"), url, QStringLiteral("--key"), QStringLiteral("release.key")},
                  release.path());
        QCOMPARE(published.code, 0);
        auto fileBody = [](const QString &path) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            TestHttpResponse r;
            r.body = f.readAll();
            return r;
        };
        // The description that the release command left in its working directory; fileBody ignores
        // an open failure and then serves an empty body.
        TestHttpResponse description = fileBody(release.filePath(QStringLiteral("vlm-version.json")));
        if (!raisedTo.isEmpty()) {
            // Makes sure the quoted version is present, so the replacement really changes the
            // signed bytes.
            QVERIFY(description.body.contains("\"9.0.0\""));
            description.body.replace("\"9.0.0\"", "\"" + raisedTo + '"');
        }
        server.route("/static/vlm-version.json", description);
        server.route("/files/Valmora-9.0.0.sh", fileBody(installer));
        TestHttpResponse log;
        log.body = "# 9.0.0\n";
        server.route("/static/vlm-updlog.md", log);
        TestHttpResponse page;
        page.body = "<html><body>exam</body></html>";
        server.route("/exam.html", page);

        // The exam room's side: a client that trusts the server's certificate and the release key.
        ClientProcess client;
        writeSettings(client.path(QStringLiteral("Setting.ini")),
                      {{QStringLiteral("Common/UpdateServer"), QStringLiteral("127.0.0.1:%1").arg(server.serverPort())},
                       {QStringLiteral("Common/SslEnable"), 1},
                       {QStringLiteral("Common/TrustedCerts"), pinned ? cert.sha256 : QString()},
                       {QStringLiteral("Update/PublicKey"), QString::fromLatin1(keygen.out.trimmed())}});
        QProcess *p = client.start(
            {QStringLiteral("--nohook"), QStringLiteral("--main=") + server.url(QStringLiteral("/exam.html"))});

        if (!pinned) {
            QVERIFY(client.waitForLog(QStringLiteral("Version check failed: SslHandshakeFailedError")));
            QVERIFY(client.logText().contains(QStringLiteral("TLS verification failed for 127.0.0.1")));
            // The handshake fails before any request is made, so the description route is never
            // hit.
            QCOMPARE(server.hits("/static/vlm-version.json"), 0);
            QCOMPARE(p->state(), QProcess::Running);
            QVERIFY(!client.logText().contains(QStringLiteral("Found new version")));
            return;
        }
        if (!raisedTo.isEmpty()) {
            QVERIFY(client.waitForLog(
                QStringLiteral("Version description refused: the version description's signature does not verify")));
            // The description was fetched once and then refused, so no installer download follows.
            QCOMPARE(server.hits("/static/vlm-version.json"), 1);
            QCOMPARE(p->state(), QProcess::Running);
            QVERIFY(!client.logText().contains(QStringLiteral("Found new version")));
            QCOMPARE(server.hits("/files/Valmora-9.0.0.sh"), 0);
            return;
        }

        QString prompt;
        // Polls for up to 30 s for a visible window whose name matches the anchored pattern
        // exactly.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(prompt = x11(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--name"), QStringLiteral("^检查更新$")}))
                 .isEmpty(),
            30000);
        x11(QStringLiteral("xdotool"),
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), prompt.split(QLatin1Char('\n')).first()});
        // Return goes to the activated prompt; the checks that follow expect it to start the
        // update and end the client.
        x11(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});

        // The server lives in this process: wait with the event loop running, so that it serves the download.
        QTRY_VERIFY_WITH_TIMEOUT(p->state() == QProcess::NotRunning, 30000);
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        // The installer can still be running after the client has exited, so the marker is polled
        // instead of checked once.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
        const QString text = client.logText();
        QVERIFY(text.contains(QStringLiteral("Found new version 9.0.0")));
        QVERIFY(text.contains(QStringLiteral("Try update, exit")));
        QVERIFY(text.contains(QStringLiteral("Exit 0")));
        QCOMPARE(server.hits("/files/Valmora-9.0.0.sh"), 1);
    }
};

// The test process creates no widgets of its own; the client runs as a separate process.
QTEST_GUILESS_MAIN(TestClientUpdate)
#include "tst_clientupdate.moc"
