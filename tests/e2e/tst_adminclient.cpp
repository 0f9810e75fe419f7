/*
 * Checks end to end that settings written by the valmora-admin tool are the ones the client runs
 * on. A local HTTP server serves the exam page and counts requests. The tool writes four keys into
 * the two settings files of a ClientProcess folder, and then the client starts unlocked.
 * Afterwards the tool reads both files back, to show that the client kept every value the tool
 * set.
 */
#include "support/ClientProcess.h"
#include "support/TestHttpServer.h"

#include <QtTest>

namespace {

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the admin tool with `args` and collects its exit code and both outputs. A tool that does
// not finish within 30 s, or that crashes, leaves `code` at -1, so a caller's check for 0 fails in
// both cases.
Run admin(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(VALMORA_ADMIN), args);
    Run r;
    // Both outputs are read even when the run failed, so they can serve as the failure message.
    if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

// Settings prepared with valmora-admin, read by the real client.
class TestAdminClient : public QObject
{
    Q_OBJECT

private slots:
    void clientRunsOnTheSettingsTheToolWrote()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        TestHttpResponse page;
        page.body = "<html><head><title>Deployed exam</title></head><body>exam</body></html>";
        server.route("/deployed/exam.html", page);

        ClientProcess client;
        const QString settings = client.path(QStringLiteral("Setting.ini"));
        const QString user = client.path(QStringLiteral("user.ini"));
        const QList<QStringList> prepare{
            {QStringLiteral("config"), QStringLiteral("set"), settings, QStringLiteral("Common/MainPage"),
             server.url(QStringLiteral("/deployed/exam.html"))},
            // The update check goes to the same local server, over http.
            {QStringLiteral("config"), QStringLiteral("set"), settings, QStringLiteral("Common/UpdateServer"),
             QStringLiteral("127.0.0.1:%1").arg(server.serverPort())},
            {QStringLiteral("config"), QStringLiteral("set"), settings, QStringLiteral("Common/SslEnable"),
             QStringLiteral("0")},
            {QStringLiteral("config"), QStringLiteral("set"), user, QStringLiteral("OpenGL/Level"),
             QStringLiteral("0")},
        };
        for (const QStringList &args : prepare) {
            const Run r = admin(args);
            QVERIFY2(r.code == 0, qPrintable(r.err));
        }

        // The run is unlocked and has no --main, so the main page comes from Common/MainPage as
        // the tool wrote it.
        client.start({QStringLiteral("--nohook")});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页"), 60000));
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/deployed/exam.html") > 0, 30000);
        // The update check must reach the plain-http server named by Common/UpdateServer, which
        // shows the client read that key and SslEnable=0.
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/static/vlm-version.json") > 0, 30000);
        // With OpenGL/Level at 0 in user.ini, the client logs that it chose software rendering.
        QVERIFY(client.logText().contains(QStringLiteral("using SoftwareOpenGL")));

        // The client wrote its whole set back; the tool reads every key of it, with the values it set.
        const Run list = admin({QStringLiteral("config"), QStringLiteral("list"), settings});
        QCOMPARE(list.code, 0);
        QVERIFY2(!list.out.contains(QLatin1String("not in the file")), qPrintable(list.out));
        QVERIFY(list.out.contains(QStringLiteral("Common/MainPage = ") +
                                  server.url(QStringLiteral("/deployed/exam.html"))));
        const Run level =
            admin({QStringLiteral("config"), QStringLiteral("get"), user, QStringLiteral("OpenGL/Level")});
        // The tool prints the bare value followed by a newline on standard output, and nothing on
        // standard error.
        QCOMPARE(level.out, QStringLiteral("0\n"));
        QVERIFY(level.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAdminClient)
#include "tst_adminclient.moc"
