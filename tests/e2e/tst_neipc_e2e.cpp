#include "support/ClientProcess.h"
#include "support/HeadlessStation.h"
#include "support/NetPair.h"
#include "support/StandIn.h"
#include "support/TestHttpServer.h"
#include "support/X11Tools.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {
// What the pages in the client's tab say about themselves. The client runs in its own process and namespace,
// so the test cannot look into its tabs; instead every page it loads sends a beacon to the test's server, from
// the namespace's own loopback: which page it is, its address, whether it is the page on screen, and (for the
// emergency page, once the script bridge is up and at every change) the emergency state the page was given.
class PageReports
{
public:
    // A script that reports `page` to `base`; the emergency page also reports what the bridge tells it.
    static QByteArray probe(const QString &base, const QByteArray &page)
    {
        return "<script>(function () {\n"
               "  function report(fields) {\n"
               "    var query = Object.keys(fields).map(function (k) {\n"
               "      return k + '=' + encodeURIComponent(fields[k]);\n"
               "    });\n"
               "    new Image().src = '" +
               base.toUtf8() +
               "/seen?' + query.join('&');\n"
               "  }\n"
               "  report({page: '" +
               page +
               "', href: location.href, visibility: document.visibilityState});\n"
               "  if (window.Valmora)\n"
               "    Valmora.connect(function (bridge) {\n"
               "      function tell() { report({page: '" +
               page +
               "', emergency: bridge.emergency}); }\n"
               "      tell();\n"
               "      bridge.emergencyChanged.connect(tell);\n"
               "    });\n"
               "})();</script>\n";
    }

    explicit PageReports(const TestHttpServer &server) : m_server(server) {}

    QList<QUrlQuery> all() const
    {
        QList<QUrlQuery> reports;
        const QList<TestHttpRequest> requests = m_server.requests();
        for (const TestHttpRequest &r : requests) {
            if (r.path.startsWith("/seen?"))
                reports << QUrlQuery(QString::fromUtf8(r.path.mid(int(qstrlen("/seen?")))));
        }
        return reports;
    }
    int count() const { return int(all().size()); }
    static QUrl url(const QUrlQuery &report)
    {
        return QUrl(report.queryItemValue(QStringLiteral("href"), QUrl::FullyDecoded));
    }

    // The first report of `page` from `from` on that carries `key`; an empty query if none has come yet.
    QUrlQuery find(const QString &page, const QString &key, int from) const
    {
        const QList<QUrlQuery> reports = all();
        for (int i = from; i < reports.size(); ++i) {
            const QUrlQuery &r = reports.at(i);
            if (r.queryItemValue(QStringLiteral("page")) == page && r.hasQueryItem(key))
                return r;
        }
        return QUrlQuery();
    }

private:
    const TestHttpServer &m_server;
};

// The colour in the middle of the screen: the page in front.
QColor centrePixel()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect r = screen->geometry();
    return screen->grabWindow(0, r.center().x(), r.center().y(), 1, 1).toImage().pixelColor(0, 0);
}

// What the exam page's answer field held at its last report.
QString lastTyped(const PageReports &reports)
{
    QString typed;
    const QList<QUrlQuery> all = reports.all();
    for (const QUrlQuery &r : all) {
        if (r.hasQueryItem(QStringLiteral("typed")))
            typed = r.queryItemValue(QStringLiteral("typed"), QUrl::FullyDecoded);
    }
    return typed;
}

// The browser's own line for a switch it made (the channel's line for the command ends with the station).
bool browserSwitched(const QString &log, bool enable)
{
    const QRegularExpression line(
        QStringLiteral("\\[0xMain\\].* Emergency %1$").arg(QLatin1String(enable ? "on" : "off")),
        QRegularExpression::MultilineOption);
    return line.match(log).hasMatch();
}
} // namespace

// An exam room of two network namespaces: the client's, with the exam site on its loopback (and its beacon
// "/seen" answered), and the station's.
struct Room
{
    NetPair pair;
    ClientProcess client;
    TestHttpServer server;
    QString clientIp;
    QString stationIp;
    QString error;

    // False, with `error`, when the room cannot be made.
    bool setUp()
    {
        if (!pair.ok()) {
            error = pair.error();
            return false;
        }
        clientIp = pair.address(NetPair::A);
        stationIp = pair.address(NetPair::B);
        client.setLauncher(pair.launcher(NetPair::A));
        bool listening = false;
        pair.in(NetPair::A, [&] { listening = server.start(); });
        if (!listening) {
            error = QStringLiteral("the exam site did not start in the client's namespace");
            return false;
        }
        TestHttpResponse beacon;
        beacon.status = 204;
        server.route("/seen", beacon);
        return true;
    }
};

// The real client, unlocked on a display in one namespace, and the real station without a window in the other.
class TestNeipcE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("network namespaces need root");
    }

    void stationFindsClientAndCommandsIt()
    {
        Room room;
        QVERIFY2(room.setUp(), qPrintable(room.error));
        NetPair &pair = room.pair;
        ClientProcess &client = room.client;
        TestHttpServer &server = room.server;
        const QString &clientIp = room.clientIp;
        const QString &stationIp = room.stationIp;
        // Both pages report their loads to the exam site.
        const PageReports reports(server);
        // The exam page: green, so that the screen tells which page is in front, with an answer field that
        // reports what it holds twice a second.
        TestHttpResponse exam;
        exam.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>exam</title></head>"
                    "<body style=\"background: rgb(0, 128, 0)\"><input id=answer autofocus style=\"position: fixed;"
                    " left: 10%; top: 15%; width: 80%; height: 10%\">" +
                    PageReports::probe(server.baseUrl(), "main") +
                    "<script>setInterval(function () { new Image().src = '" + server.baseUrl().toUtf8() +
                    "/seen?page=main&typed=' + encodeURIComponent(document.getElementById('answer').value) +"
                    " '&t=' + Date.now(); }, 500);</script></body></html>";
        server.route("/exam.html", exam);
        // The bundled emergency page as installed, with the beacon as its last script.
        const QString localFile = client.path(QStringLiteral("html/index.html"));
        {
            QFile page(localFile);
            QVERIFY(page.open(QIODevice::ReadOnly));
            QByteArray html = page.readAll();
            page.close();
            QVERIFY(html.contains("</body>"));
            html.replace("</body>", PageReports::probe(server.baseUrl(), "local") + "</body>");
            QVERIFY(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(page.write(html), qint64(html.size()));
        }
        QUrl localUrl = QUrl::fromLocalFile(QFileInfo(localFile).canonicalFilePath());
        localUrl.setFragment(QStringLiteral("/uplineLogin"));
        const QUrl mainUrl(server.url(QStringLiteral("/exam.html")));

        HeadlessStation station(pair, client.dir());
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(isEvent(QStringLiteral("started"))).isEmpty(), 20000);
        QCOMPARE(station.find(isEvent(QStringLiteral("started"))).value(QStringLiteral("address")).toString(),
                 stationIp);

        client.start({QStringLiteral("--nohook"), QStringLiteral("--main"), mainUrl.toString()});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页"), 60000));
        QElapsedTimer sinceStart;
        sinceStart.start();
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(clientEvent(clientIp, QStringLiteral("online"), true)).isEmpty(), 20000);
        qInfo("the station listed the client %lld ms after the client opened its window", sinceStart.elapsed());
        const QJsonObject listed = station.find(clientEvent(clientIp, QStringLiteral("online"), true));
        QCOMPARE(listed.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.0-221103182620"));
        QCOMPARE(listed.value(QStringLiteral("emergency")).toBool(), false);
        // An unlocked client shows as one at the station, once it has told its state.
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(clientEvent(clientIp, QStringLiteral("locked"), false)).isEmpty(),
                                 20000);

        const QString href = QStringLiteral("href");
        const QString emergency = QStringLiteral("emergency");
        const QString main = QStringLiteral("main");
        const QString local = QStringLiteral("local");
        QTRY_VERIFY_WITH_TIMEOUT(!reports.find(main, href, 0).isEmpty(), 60000);
        QCOMPARE(PageReports::url(reports.find(main, href, 0)), mainUrl);
        // The client names itself to the sites it visits, unlocked as locked.
        QVERIFY(server.requests().constFirst().headers.value("user-agent").endsWith(" Valmora/1.2.0"));

        // The emergency page was loaded once, at the start, in the background; no command has come yet.
        QTRY_VERIFY_WITH_TIMEOUT(!reports.find(local, emergency, 0).isEmpty(), 60000);
        QCOMPARE(reports.find(local, emergency, 0).queryItemValue(emergency), QStringLiteral("false"));
        QCOMPARE(PageReports::url(reports.find(local, href, 0)), localUrl);

        // The candidate types an answer, and does not save it.
        QTRY_COMPARE_WITH_TIMEOUT(centrePixel(), QColor(0, 128, 0), 30000);
        const QString typed = QStringLiteral("answer 42");
        // A click into the field (the upper part of the screen), then the keys.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(screen.center().x()),
                           QString::number(screen.height() / 5), QStringLiteral("click"), QStringLiteral("1")});
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), typed});
        QTRY_VERIFY_WITH_TIMEOUT(
            !reports.find(main, QStringLiteral("typed"), 0).isEmpty() && lastTyped(reports) == typed, 20000);

        // On and off again: each seen by the client's link on its own thread, carried out by the browser on the
        // main thread, and reported back to the station by the next keep-alive.
        for (const bool enable : {true, false}) {
            const int from = station.count();
            const int reportsFrom = reports.count();
            station.command(enable ? R"({"cmd":"emergency","enable":true})" : R"({"cmd":"emergency","enable":false})");
            QTRY_VERIFY(!station.find(isEvent(QStringLiteral("sent")), from).isEmpty());
            const QJsonObject sent = station.find(isEvent(QStringLiteral("sent")), from);
            QCOMPARE(sent.value(QStringLiteral("clients")).toArray(), QJsonArray{clientIp});
            const QString line =
                QStringLiteral("Emergency %1 by %2").arg(QLatin1String(enable ? "on" : "off"), stationIp);
            QVERIFY2(client.waitForLog(line, 20000), qPrintable(line));
            QVERIFY(client.logText().contains(QStringLiteral("][0xNeipc]")));

            QTRY_VERIFY_WITH_TIMEOUT(!station.find(clientEvent(clientIp, emergency, enable), from).isEmpty(), 20000);
            QVERIFY(browserSwitched(client.logText(), enable));

            // The screen shows the emergency page over the exam, or the exam again; the emergency page hears the
            // command through the bridge.
            if (enable)
                QTRY_VERIFY_WITH_TIMEOUT(centrePixel() != QColor(0, 128, 0), 30000);
            else
                QTRY_COMPARE_WITH_TIMEOUT(centrePixel(), QColor(0, 128, 0), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!reports.find(local, emergency, reportsFrom).isEmpty(), 30000);
            QCOMPARE(reports.find(local, emergency, reportsFrom).queryItemValue(emergency),
                     QLatin1String(enable ? "true" : "false"));
        }
        // Nothing was loaded again: the exam page is the one the candidate typed into, the answer still there.
        const int settled = reports.count();
        QTRY_VERIFY_WITH_TIMEOUT(reports.count() > settled + 1, 10000);
        QCOMPARE(lastTyped(reports), typed);
        QCOMPARE(server.hits("/exam.html"), 1);
        const QList<QUrlQuery> all = reports.all();
        QCOMPARE(std::count_if(all.cbegin(), all.cend(),
                               [](const QUrlQuery &r) { return r.hasQueryItem(QStringLiteral("href")); }),
                 2); // the exam page and the emergency page, one load each

        station.command(R"({"cmd":"quit"})");
        QVERIFY(station.process().waitForFinished(10000));
        QCOMPARE(station.process().exitCode(), 0);
        QVERIFY(!station.find(isEvent(QStringLiteral("stopped"))).isEmpty());
    }

    // A locked client that a blocking check holds back: the station sees it locked and blocked, with the finding,
    // and the invigilator's release starts the exam on that one machine.
    void blockedClientIsReleasedFromTheStation()
    {
        Room room;
        QVERIFY2(room.setUp(), qPrintable(room.error));
        NetPair &pair = room.pair;
        ClientProcess &client = room.client;
        TestHttpServer &server = room.server;
        const QString &clientIp = room.clientIp;
        const QString &stationIp = room.stationIp;

        // A program of its own name stands for a forbidden one, so that nothing else on the machine matters.
        const QString name = QStringLiteral("vlmrel%1").arg(QCoreApplication::applicationPid() % 10000000);
        StandIn standIn(client.dir(), name);
        QVERIFY(standIn.running());
        // A locked run takes its exam site from the deployment's settings only.
        for (const QStringList &set :
             {QStringList{QStringLiteral("Common/MainPage"), server.url(QStringLiteral("/exam.html"))},
              QStringList{QStringLiteral("Check/Processes"), QStringLiteral("block")},
              QStringList{QStringLiteral("Check/ProcessList"), name},
              QStringList{QStringLiteral("Check/VirtualMachine"), QStringLiteral("off")}}) {
            QProcess admin;
            admin.start(QStringLiteral(VALMORA_ADMIN), QStringList{QStringLiteral("config"), QStringLiteral("set"),
                                                                   client.path(QStringLiteral("Setting.ini"))} +
                                                           set);
            QVERIFY(admin.waitForFinished(30000));
            QCOMPARE(admin.exitCode(), 0);
        }

        // The exam site records what the client's checks find, as an exam site would.
        const PageReports reports(server);
        TestHttpResponse exam;
        exam.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>exam</title></head><body>"
                    "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script><script>"
                    "new QWebChannel(qt.webChannelTransport, function (channel) {"
                    "  var bridge = channel.objects.qtbridge;"
                    "  function tell() { new Image().src = '" +
                    server.baseUrl().toUtf8() +
                    "/seen?page=main&checks=' + encodeURIComponent(JSON.stringify(bridge.checks)); }"
                    "  tell(); bridge.checksChanged.connect(tell);"
                    "});</script></body></html>";
        server.route("/exam.html", exam);

        HeadlessStation station(pair, client.dir());
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(isEvent(QStringLiteral("started"))).isEmpty(), 20000);
        client.start({});
        QVERIFY(client.waitForLog(QStringLiteral("The environment checks block the exam"), 60000));
        const auto blocked = [&](const QJsonObject &e) {
            if (!clientEvent(clientIp, QStringLiteral("locked"), true)(e))
                return false;
            const QJsonArray checks = e.value(QStringLiteral("checks")).toArray();
            return checks.size() == 1 &&
                   checks.first().toObject().value(QStringLiteral("id")).toString() == QLatin1String("processes") &&
                   checks.first().toObject().value(QStringLiteral("level")).toString() == QLatin1String("block") &&
                   checks.first().toObject().value(QStringLiteral("evidence")).toString().contains(name);
        };
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(blocked).isEmpty(), 30000);
        QVERIFY(!client.logText().contains(QStringLiteral("打开主页")));

        const int from = station.count();
        station.command(QStringLiteral(R"({"cmd":"release","clients":["%1"]})").arg(clientIp).toUtf8());
        QTRY_VERIFY(!station.find(isEvent(QStringLiteral("sent")), from).isEmpty());
        QVERIFY(client.waitForLog(QStringLiteral("Release by %1").arg(stationIp), 20000));
        QVERIFY(client.waitForLog(QStringLiteral("Released by the station %1").arg(stationIp), 20000));
        QVERIFY(client.waitForLog(QStringLiteral("打开主页"), 20000));
        // Once the exam runs, the same finding is only reported.
        QTRY_VERIFY_WITH_TIMEOUT(!station
                                      .find(
                                          [&](const QJsonObject &e) {
                                              const QJsonArray checks = e.value(QStringLiteral("checks")).toArray();
                                              return clientEvent(clientIp, QStringLiteral("locked"), true)(e) &&
                                                     checks.size() == 1 &&
                                                     checks.first().toObject().value(QStringLiteral("level")) ==
                                                         QLatin1String("flag");
                                          },
                                          from)
                                      .isEmpty(),
                                 20000);
        // The exam page reads the finding through the bridge, as a flag now that the exam runs.
        QTRY_VERIFY_WITH_TIMEOUT(!reports.find(QStringLiteral("main"), QStringLiteral("checks"), 0).isEmpty(), 60000);
        const QJsonArray seen =
            QJsonDocument::fromJson(reports.find(QStringLiteral("main"), QStringLiteral("checks"), 0)
                                        .queryItemValue(QStringLiteral("checks"), QUrl::FullyDecoded)
                                        .toUtf8())
                .array();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().toObject().value(QStringLiteral("id")).toString(), QStringLiteral("processes"));
        QCOMPARE(seen.first().toObject().value(QStringLiteral("level")).toString(), QStringLiteral("flag"));
        QVERIFY(seen.first().toObject().value(QStringLiteral("evidence")).toString().contains(name));
    }

    // A locked client on X11 whose screen another program covers with a pop-up of its own (override-redirect, so
    // that the window manager does not place it): the client puts it under its window within a second, logs it
    // with its owner, and the station hears of it, next to the debugging switch the client refused at start.
    void windowOverTheLockedClientIsReported()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the X11 display with its window manager");
        Room room;
        QVERIFY2(room.setUp(), qPrintable(room.error));
        ClientProcess &client = room.client;
        TestHttpServer &server = room.server;
        const QString &clientIp = room.clientIp;
        for (const QStringList &set :
             {QStringList{QStringLiteral("Common/MainPage"), server.url(QStringLiteral("/exam.html"))},
              QStringList{QStringLiteral("Check/VirtualMachine"), QStringLiteral("off")}}) {
            QProcess admin;
            admin.start(QStringLiteral(VALMORA_ADMIN), QStringList{QStringLiteral("config"), QStringLiteral("set"),
                                                                   client.path(QStringLiteral("Setting.ini"))} +
                                                           set);
            QVERIFY(admin.waitForFinished(30000));
            QCOMPARE(admin.exitCode(), 0);
        }
        TestHttpResponse exam;
        exam.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>exam</title></head><body>exam</body>"
                    "</html>";
        server.route("/exam.html", exam);

        HeadlessStation station(room.pair, client.dir());
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(isEvent(QStringLiteral("started"))).isEmpty(), 20000);
        client.env().insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                            QStringLiteral("--remote-debugging-port=9222 --disable-gpu"));
        client.start({});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页"), 60000));
        QTRY_VERIFY_WITH_TIMEOUT(!x11test::visibleWindows(QStringLiteral("^Valmora$")).isEmpty(), 30000);
        const QString examWindow = x11test::visibleWindows(QStringLiteral("^Valmora$")).constFirst();
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(clientEvent(clientIp, QStringLiteral("locked"), true)).isEmpty(), 30000);

        QProcess notes;
        notes.start(QStringLiteral(TESTWINDOW), {QStringLiteral("over"), QStringLiteral("notes")});
        QVERIFY(notes.waitForReadyRead(10000));
        const QString notesWindow = x11test::hex(notes.readAllStandardOutput().trimmed().toULongLong());
        QTRY_VERIFY_WITH_TIMEOUT(x11test::stackPlace(notesWindow) > x11test::stackPlace(examWindow), 1000);
        QVERIFY(client.waitForLog(QStringLiteral("came over the client and was put under it: %1 (override-redirect), "
                                                 "pid %2 (testwindow), WM_CLASS testwindow/Testwindow")
                                      .arg(notesWindow)
                                      .arg(notes.processId()),
                                  10000));

        // The station's event lists both, each with the time it happened.
        const auto reported = [&](const QJsonObject &e) {
            if (e.value(QStringLiteral("ip")).toString() != clientIp)
                return false;
            bool window = false;
            bool switches = false;
            const QJsonArray incidents = e.value(QStringLiteral("incidents")).toArray();
            for (const QJsonValue &v : incidents) {
                const QJsonObject i = v.toObject();
                if (!QDateTime::fromString(i.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs).isValid())
                    return false;
                const QString text = i.value(QStringLiteral("text")).toString();
                window = window || (i.value(QStringLiteral("id")).toString() == QLatin1String("windows") &&
                                    text.contains(notesWindow) && text.contains(QLatin1String("(testwindow)")));
                switches = switches || (i.value(QStringLiteral("id")).toString() == QLatin1String("engine-switch") &&
                                        text.contains(QLatin1String("remote-debugging-port")) &&
                                        !text.contains(QLatin1String("disable-gpu")));
            }
            return window && switches && e.value(QStringLiteral("checks")).toArray().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(reported).isEmpty(), 10000);
        notes.kill();
        notes.waitForFinished();
    }
};

QTEST_MAIN(TestNeipcE2E)
#include "tst_neipc_e2e.moc"
