#include "common/SysInfo/SysInfo.h"
#include "gui/BrowserFixture.h"
#include "support/ModalAnswer.h"
#include "support/TestHttpServer.h"
#include "support/WebTest.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/App/EmergencyControl.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Startup.h"
#include "vlm/WebView/CWebBridge.h"
#include "vlm/WebView/CWebBrowser.h"
#include "vlm/WebView/CWebChannel.h"
#include "vlm/WebView/CWebEnginePage.h"
#include "vlm/WebView/WebEngineSetup.h"

#include <QCompleter>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QtTest>

namespace {

TestHttpResponse html(const QByteArray &head, const QByteArray &body)
{
    TestHttpResponse response;
    response.body =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + head + "</head><body>" + body + "</body></html>";
    return response;
}

// A page that connects to the bridge and records every notification it gets, in order.
const QByteArray kBridgePage =
    "<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>\n"
    "<script>\n"
    "window.events = [];\n"
    "new QWebChannel(qt.webChannelTransport, function (channel) {\n"
    "  window.channel = channel;\n"
    "  window.bridge = channel.objects.qtbridge;\n"
    "  bridge.neipcsChanged.connect(function () { events.push('neipcs:' + JSON.stringify(bridge.neipcs)); });\n"
    "  bridge.emergencyChanged.connect(function () { events.push('emergency:' + bridge.emergency); });\n"
    "  window.ready = true;\n"
    "});\n"
    "</script>\n";

QJsonArray stations(const QStringList &ips)
{
    QJsonArray list;
    for (const QString &ip : ips)
        list.append(QJsonObject{{QStringLiteral("ip"), ip},
                                {QStringLiteral("port"), 54080},
                                {QStringLiteral("version"), QStringLiteral("2.0.1")},
                                {QStringLiteral("auth"), QStringLiteral("room 3")},
                                {QStringLiteral("time"), 1667470000}});
    return list;
}

CWebBridge *theBridge()
{
    return qobject_cast<CWebBridge *>(CWebChannel::instance()->registeredObjects().value(QStringLiteral("qtbridge")));
}

QStringList jsStrings(const QVariant &value)
{
    return value.toStringList();
}

// Answers every message box with its only button and keeps what each one said.
class BoxRecorder : public QObject
{
public:
    BoxRecorder()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            titles << box->windowTitle();
            texts << box->text();
            icons << box->icon();
            box->buttons().constFirst()->click();
        });
        m_timer.start(10);
    }
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;

private:
    QTimer m_timer;
};

// Takes the URLs that the client would hand to the system's programs (a mail program, the settings), for as
// long as it lives.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    explicit UrlRecorder(QStringList *urls) : m_urls(urls)
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "take");
    }
    ~UrlRecorder() override
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

public slots:
    void take(const QUrl &url) { *m_urls << url.toString(); }

private:
    static constexpr const char *kSchemes[] = {"mailto", "ms-settings", "http", "https", "file"};
    QStringList *m_urls;
};

} // namespace

class TestWebPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        webengine::applyGlobalSettings(false);
        webengine::addUserAgentToken(QStringLiteral("1.2.0"));
        webengine::usePolyfills(true);
        CAppConfig::instance()->init(m_dir.filePath(QStringLiteral("Setting.ini")), true, 0);
        QVERIFY(m_exam.start());
        QVERIFY(m_other.start());
        for (TestHttpServer *server : {&m_exam, &m_other}) {
            server->route("/bridge.html", html("<title>bridge</title>", kBridgePage));
            server->route("/perm.html", html("<title>perm</title>", ""));
        }
        m_exam.route("/main.html", html("<title>主页</title>", "exam"));

        TestHttpResponse notes;
        notes.body = "第一题答案：B\n";
        notes.contentType = "text/plain; charset=utf-8";
        notes.headers.append(
            qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=notes.txt")));
        m_exam.route("/notes.txt", notes);
        m_other.route("/notes.txt", notes);
        TestHttpResponse slow = notes;
        slow.body = QByteArray(4 * 1024 * 1024, 'x');
        slow.chunkSize = 4096;
        slow.chunkIntervalMs = 50;
        slow.headers = {qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=slow.bin"))};
        m_exam.route("/slow.bin", slow);

        AppState *state = AppState::instance();
        state->ip = QStringLiteral("10.213.0.6");
        state->mac = QStringLiteral("52:54:00:12:34:56");
        state->mainPage = m_exam.url(QStringLiteral("/main.html"));
        state->localPage = startup::localPageUrl(QStringLiteral(VALMORA_BIN_DIR));
    }

    void init()
    {
        AppState *state = AppState::instance();
        state->emergency = false;
        state->emerLock = false;
        state->emerRequest = false;
        state->hook = false;
        CAppConfig::instance()->setValue(QStringLiteral("Common/MainDomain"),
                                         QString::fromLatin1(CAppConfig::kProductionHost));
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), QString());
        // The test servers all listen on this address, each on a port of its own: another site, yet allowed.
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowedHosts"), QStringLiteral("127.0.0.1"));
    }

    void cleanup()
    {
        // Back to a quiet bridge for the next test.
        emit AppEvent::instance()->emergency(false);
        emit AppEvent::instance()->neipcsUpdated(QJsonArray());
        emit AppEvent::instance()->emerlock(false);
    }

    void scriptReadsTheMachineAndFollowsTheLink()
    {
        CWebBrowser browser;
        QWebEngineView *view = openBridgePage(browser);
        QVERIFY(view);

        QCOMPARE(runJs(view, QStringLiteral("bridge.ip")).toString(), QStringLiteral("10.213.0.6"));
        QCOMPARE(runJs(view, QStringLiteral("bridge.mac")).toString(), QStringLiteral("52:54:00:12:34:56"));
        QJsonObject info =
            QJsonDocument::fromJson(runJs(view, QStringLiteral("JSON.stringify(bridge.sysinfo)")).toString().toUtf8())
                .object();
        // The engine's version, so that a site can tell what it may use: the one the page's own engine states.
        const QJsonObject engine = info.take(QStringLiteral("engine")).toObject();
        QCOMPARE(engine.value(QStringLiteral("name")).toString(), QStringLiteral("Chromium"));
        const QString userAgentVersion =
            runJs(view, QStringLiteral("navigator.userAgent.match(/Chrome\\/([0-9.]+)/)[1]")).toString();
        QVERIFY(!userAgentVersion.isEmpty());
        QCOMPARE(engine.value(QStringLiteral("version")).toString(), userAgentVersion);
        QCOMPARE(info, SysInfo::instance().toJson());
        QCOMPARE(runJs(view, QStringLiteral("JSON.stringify(bridge.neipcs)")).toString(), QStringLiteral("[]"));
        QCOMPARE(runJs(view, QStringLiteral("bridge.emergency")).toBool(), false);

        CWebBridge *bridge = theBridge();
        QVERIFY(bridge);
        QSignalSpy neipcsChanged(bridge, &CWebBridge::neipcsChanged);
        QSignalSpy emergencyChanged(bridge, &CWebBridge::emergencyChanged);
        const QJsonArray two = stations({QStringLiteral("10.213.0.1"), QStringLiteral("10.213.0.5")});
        const QString twoText = QString::fromUtf8(QJsonDocument(two).toJson(QJsonDocument::Compact));

        // The manager sends its list every second, changed or not; the page hears only of changes. The channel
        // sends notifications in batches, so each step ends with a change the page must see before the next.
        emit AppEvent::instance()->neipcsUpdated(two);
        QVERIFY(waitForJs(view, QStringLiteral("events.length >= 1")));
        emit AppEvent::instance()->neipcsUpdated(
            stations({QStringLiteral("10.213.0.1"), QStringLiteral("10.213.0.5")}));
        emit AppEvent::instance()->emerlock(true); // keeps this page in place for the emergency below
        emit AppEvent::instance()->emergency(true);
        QVERIFY(waitForJs(view, QStringLiteral("events.length >= 2")));
        emit AppEvent::instance()->emergency(true);
        emit AppEvent::instance()->neipcsUpdated(QJsonArray());
        QVERIFY(waitForJs(view, QStringLiteral("events.length >= 3")));
        QCOMPARE(neipcsChanged.count(), 2);
        QCOMPARE(emergencyChanged.count(), 1);

        const QStringList expected{QStringLiteral("neipcs:") + twoText, QStringLiteral("emergency:true"),
                                   QStringLiteral("neipcs:[]")};
        QCOMPARE(jsStrings(runJs(view, QStringLiteral("events"))), expected);
        QCOMPARE(runJs(view, QStringLiteral("bridge.emergency")).toBool(), true);
        // The browser held its page while the lock was set; the bridge still followed the command.
        QCOMPARE(view->url(), QUrl(m_exam.url(QStringLiteral("/bridge.html"))));
        QVERIFY(!AppState::instance()->emergency);
    }

    void privateSlotsAreOutOfReach()
    {
        CWebBrowser browser;
        QWebEngineView *view = openBridgePage(browser);
        QVERIFY(view);

        QCOMPARE(runJs(view, QStringLiteral("typeof bridge.setNeipcs")).toString(), QStringLiteral("undefined"));
        QCOMPARE(runJs(view, QStringLiteral("typeof bridge.setEmergency")).toString(), QStringLiteral("undefined"));
        QCOMPARE(runJs(view, QStringLiteral("typeof bridge.setTopLevel")).toString(), QStringLiteral("function"));
        QCOMPARE(runJs(view, QStringLiteral("typeof bridge.setEmerLock")).toString(), QStringLiteral("function"));

        // A hand-made call by method index does not reach them either. The public call after it travels the same
        // way, so once it has arrived the forged ones have been handled.
        const QMetaObject &meta = CWebBridge::staticMetaObject;
        const int setNeipcs = meta.indexOfMethod("setNeipcs(QJsonArray)");
        const int setEmergency = meta.indexOfMethod("setEmergency(bool)");
        QVERIFY(setNeipcs >= 0 && setEmergency >= 0);
        QSignalSpy topLevel(AppEvent::instance(), &AppEvent::setTopLevel);
        runJs(view, QStringLiteral("channel.exec({type: QWebChannelMessageTypes.invokeMethod, object: 'qtbridge',"
                                   " method: %1, args: [[{ip: '6.6.6.6'}]]}, function () {});"
                                   "channel.exec({type: QWebChannelMessageTypes.invokeMethod, object: 'qtbridge',"
                                   " method: %2, args: [true]}, function () {});"
                                   "bridge.setTopLevel(false);")
                        .arg(setNeipcs)
                        .arg(setEmergency));
        QTRY_COMPARE_WITH_TIMEOUT(topLevel.count(), 1, 30000);
        QCOMPARE(theBridge()->neipcs(), QJsonArray());
        QCOMPARE(theBridge()->emergency(), false);
    }

    // The bridge is the exam site's: a page of another site, reached any way, finds no channel at all, and an exam
    // page has it again when the candidate comes back.
    void bridgeBelongsToTheExamSite_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("other site opened directly") << QStringLiteral("direct");
        QTest::newRow("link from the exam page") << QStringLiteral("link");
        QTest::newRow("new window from the exam page") << QStringLiteral("window");
        QTest::newRow("frame inside the exam page") << QStringLiteral("frame");
    }
    void bridgeBelongsToTheExamSite()
    {
        QFETCH(QString, how);
        const QString other = m_other.url(QStringLiteral("/bridge.html"));
        m_exam.route("/frame.html",
                     html("<title>frame</title>", "<iframe id=f src=\"" + other.toUtf8() + "\"></iframe>"));
        const QString probe = QStringLiteral("typeof qt === 'undefined' ? 'none' : typeof qt.webChannelTransport");

        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        QWebEngineView *view = nullptr;
        if (how == QLatin1String("direct")) {
            browser.openUrl(other);
            view = viewAt(browser, 0);
            QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("bridge"), 30000);
        } else if (how == QLatin1String("frame")) {
            browser.openUrl(m_exam.url(QStringLiteral("/frame.html")));
            QWebEngineView *exam = viewAt(browser, 0);
            QVERIFY(waitForJs(exam, QStringLiteral("document.getElementById('f').contentDocument === null && "
                                                   "performance.getEntriesByType('resource').length > 0")));
            QTest::qWait(1000);
            // The frame cannot be read from the page (another origin): it tells the page what it found.
            m_other.route("/bridge.html", html("<title>bridge</title>",
                                               "<script>parent.postMessage(" + probe.toUtf8() + ", '*');</script>"));
            runJs(exam, QStringLiteral("window.found = null; window.onmessage = function (e) { found = e.data; };"
                                       "document.getElementById('f').src = '%1?again';")
                            .arg(other));
            QVERIFY(waitForJs(exam, QStringLiteral("window.found !== null")));
            const QString found = runJs(exam, QStringLiteral("window.found")).toString();
            m_other.route("/bridge.html", html("<title>bridge</title>", kBridgePage));
            QCOMPARE(found, QStringLiteral("none"));
            return;
        } else {
            QWebEngineView *exam = openBridgePage(browser);
            QVERIFY(exam);
            QVERIFY(!runJs(exam, probe).toString().startsWith(QLatin1String("none")));
            if (how == QLatin1String("link")) {
                runJs(exam, QStringLiteral("location.href = '%1';").arg(other));
                view = exam;
            } else {
                runJs(exam, QStringLiteral("window.open('%1');").arg(other));
                QTRY_COMPARE_WITH_TIMEOUT(tabsOf(browser)->count(), 2, 30000);
                view = viewAt(browser, 1);
            }
            QTRY_COMPARE_WITH_TIMEOUT(view->url(), QUrl(other), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("bridge"), 30000);
        }
        QCOMPARE(runJs(view, probe).toString(), QStringLiteral("none"));
        QVERIFY(!CWebChannel::instance()->pages().contains(view->page()));

        // Back on the exam site, the page has its bridge again.
        view->load(QUrl(m_exam.url(QStringLiteral("/bridge.html"))));
        QVERIFY(waitForJs(view, QStringLiteral("window.ready")));
        QCOMPARE(runJs(view, QStringLiteral("bridge.ip")).toString(), QStringLiteral("10.213.0.6"));
    }

    // Should a page of another site hold the channel for a moment (its document and an exam navigation side by
    // side), the calls that act on the client are refused until it is gone.
    void callsRefusedWhileAnotherSiteHoldsTheChannel()
    {
        CWebBrowser browser;
        QWebEngineView *view = openBridgePage(browser);
        QVERIFY(view);
        QWebEnginePage stranger(QWebEngineProfile::defaultProfile());
        stranger.load(QUrl(m_other.url(QStringLiteral("/perm.html"))));
        QTRY_COMPARE_WITH_TIMEOUT(stranger.title(), QStringLiteral("perm"), 30000);
        CWebChannel::instance()->attach(&stranger);

        QSignalSpy topLevel(AppEvent::instance(), &AppEvent::setTopLevel);
        LogCapture capture;
        runJs(view, QStringLiteral("bridge.setTopLevel(false); bridge.setEmerLock(true);"));
        QTRY_COMPARE_WITH_TIMEOUT(capture.messages(QtWarningMsg, QStringLiteral("- refused")).size(), 2, 30000);
        QCOMPARE(topLevel.count(), 0);
        QVERIFY(!AppState::instance()->emerLock);

        CWebChannel::instance()->detach(&stranger);
        runJs(view, QStringLiteral("bridge.setTopLevel(false);"));
        QTRY_COMPARE_WITH_TIMEOUT(topLevel.count(), 1, 30000);
    }

    // The bridge goes with the document that is on the page, not with where the page asked to go: a page of an
    // allowed host that heads for the exam site has no transport while it waits, and none when the exam server
    // answers with no content and the navigation never happens. The exam page that does arrive has its bridge.
    void bridgeFollowsTheCommittedPage_data()
    {
        QTest::addColumn<QString>("target"); // on the exam server
        QTest::addColumn<bool>("newWindow"); // opened by the allowed page, which can reach into its first document
        QTest::addColumn<bool>("arrives");
        QTest::newRow("exam address with no content") << QStringLiteral("/nocontent") << false << false;
        QTest::newRow("exam page") << QStringLiteral("/bridge.html") << false << true;
        QTest::newRow("exam page, slow to answer") << QStringLiteral("/slowbridge.html") << false << true;
        QTest::newRow("exam page using the bridge in its first script")
            << QStringLiteral("/inlinebridge.html") << false << true;
        QTest::newRow("new window, exam address with no content") << QStringLiteral("/nocontent") << true << false;
        QTest::newRow("new window, exam page") << QStringLiteral("/slowbridge.html") << true << true;
    }
    void bridgeFollowsTheCommittedPage()
    {
        QFETCH(QString, target);
        QFETCH(bool, newWindow);
        QFETCH(bool, arrives);
        TestHttpResponse nothing;
        nothing.status = 204;
        m_exam.route("/nocontent", nothing);
        // The exam server takes its time, as a real one does: the allowed page is on screen all the while.
        m_exam.route("/slowbridge.html", [](const TestHttpRequest &) {
            TestHttpResponse response = html("<title>bridge</title>", kBridgePage);
            response.chunkSize = 64;
            response.chunkIntervalMs = 20;
            return response;
        });
        // The page's own copy of the channel's client script, inline: the bridge is used before anything else
        // has loaded.
        QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(client.open(QIODevice::ReadOnly));
        QByteArray inlinePage = kBridgePage;
        inlinePage.replace("<script src=\"qrc:///qtwebchannel/qwebchannel.js\"></script>",
                           "<script>" + client.readAll() + "</script>");
        QVERIFY(!inlinePage.contains("qrc:"));
        m_exam.route("/inlinebridge.html", html("<title>bridge</title>", inlinePage));
        // The allowed page looks for the transport as often as it can, and tells its server the moment it sees it:
        // the report outlives the page.
        m_other.route(
            "/probe.html",
            html("<title>probe</title>",
                 "<script>window.polls = 0;"
                 "function look(w) { try {"
                 "  return typeof w.qt === 'undefined' ? 'undefined' : typeof w.qt.webChannelTransport;"
                 "} catch (e) { return 'undefined'; } }"
                 "function probe() { polls++;"
                 "  var t = look(window);"
                 "  if (t === 'undefined' && window.opened) t = look(opened);"
                 "  if (t !== 'undefined' && !window.told) { told = true; navigator.sendBeacon('/seen?' + t); }"
                 "}"
                 "probe(); setInterval(probe, 1);</script>"));
        m_other.route("/seen", TestHttpResponse());

        const int earlier = m_other.requests().size();
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(m_other.url(QStringLiteral("/probe.html")));
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("probe"), 30000);

        const int hits = m_exam.hits(target.toUtf8());
        QWebEngineView *exam = view;
        if (newWindow) {
            runJs(view, QStringLiteral("window.opened = window.open('%1');").arg(m_exam.url(target)));
            QTRY_COMPARE_WITH_TIMEOUT(tabsOf(browser)->count(), 2, 30000);
            exam = viewAt(browser, 1);
            // The opener in front again, where its timers run at full pace.
            tabsOf(browser)->setCurrentIndex(0);
        } else {
            runJs(view, QStringLiteral("location.href = '%1';").arg(m_exam.url(target)));
        }
        if (arrives) {
            QVERIFY(waitForJs(exam, QStringLiteral("window.ready")));
            QCOMPARE(runJs(exam, QStringLiteral("bridge.ip")).toString(), QStringLiteral("10.213.0.6"));
            QVERIFY(CWebChannel::instance()->pages().contains(exam->page()));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_exam.hits(target.toUtf8()) == hits + 1, 30000);
            // Long after the answer the allowed page is still there and still looking.
            const int polls = runJs(view, QStringLiteral("polls")).toInt();
            QVERIFY(waitForJs(view, QStringLiteral("polls > %1").arg(polls + 200)));
            QCOMPARE(view->url(), QUrl(m_other.url(QStringLiteral("/probe.html"))));
            QVERIFY(!CWebChannel::instance()->pages().contains(exam->page()));
        }
        if (newWindow)
            QVERIFY(!CWebChannel::instance()->pages().contains(view->page()));
        QStringList seen;
        for (const TestHttpRequest &request : m_other.requests().mid(earlier)) {
            if (request.path.startsWith("/seen"))
                seen << QString::fromUtf8(request.path);
        }
        QCOMPARE(seen, QStringList());
    }

    // The station list is the invigilator link's: a page that writes it changes nothing and hears the real list.
    void pageCannotWriteTheStationList()
    {
        CWebBrowser browser;
        QWebEngineView *view = openBridgePage(browser);
        QVERIFY(view);
        const QJsonArray real = stations({QStringLiteral("10.213.0.1")});
        emit AppEvent::instance()->neipcsUpdated(real);
        QVERIFY(waitForJs(view, QStringLiteral("bridge.neipcs.length === 1")));
        runJs(view, QStringLiteral("bridge.neipcs = [{ip: '6.6.6.6', port: 1}];"));
        QVERIFY(waitForJs(view, QStringLiteral("events.length >= 2 && bridge.neipcs[0].ip === '10.213.0.1'")));
        QCOMPARE(theBridge()->neipcs(), real);
    }

    // The exam site reads what the environment checks find, follows every change, and cannot rewrite it.
    void pageReadsTheCheckFindings()
    {
        AppState::instance()->checks = QJsonArray();
        CWebBrowser browser;
        QWebEngineView *view = openBridgePage(browser);
        QVERIFY(view);
        runJs(view, QStringLiteral("window.checkEvents = 0;"
                                   "bridge.checksChanged.connect(function () { checkEvents++; });"));
        QVERIFY(waitForJs(view, QStringLiteral("Array.isArray(bridge.checks) && bridge.checks.length === 0")));
        const QJsonArray found{QJsonObject{{QStringLiteral("id"), QStringLiteral("vm")},
                                           {QStringLiteral("level"), QStringLiteral("flag")},
                                           {QStringLiteral("title"), QStringLiteral("检测到虚拟机（KVM）")},
                                           {QStringLiteral("evidence"), QStringLiteral("CPUID")}}};
        AppState::instance()->checks = found;
        emit AppEvent::instance()->checksUpdated(found);
        QVERIFY(waitForJs(view, QStringLiteral("checkEvents >= 1 && bridge.checks.length === 1 && "
                                               "bridge.checks[0].id === 'vm' && bridge.checks[0].level === 'flag'")));
        runJs(view, QStringLiteral("bridge.checks = [];"));
        QVERIFY(waitForJs(view, QStringLiteral("checkEvents >= 2 && bridge.checks.length === 1")));
        QCOMPARE(AppState::instance()->checks, found);
        AppState::instance()->checks = QJsonArray();
    }

    // Navigation keeps to the exam site and the allowed hosts, in every frame and window; nothing goes to an
    // outside program. The candidate is told, and the exam page stays.
    void navigationKeepsToAllowedSites_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("allowedHosts");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("notice");
        const QString other = QStringLiteral("OTHER");
        QTest::newRow("link to another site")
            << QStringLiteral("location.href = 'OTHER';") << QString() << false << QStringLiteral("此网址：127.0.0.1");
        QTest::newRow("link to an allowed host")
            << QStringLiteral("location.href = 'OTHER';") << QStringLiteral("127.0.0.1") << true << QString();
        QTest::newRow("new window to another site")
            << QStringLiteral("window.open('OTHER');") << QString() << false << QStringLiteral("此网址：127.0.0.1");
        QTest::newRow("blank target to another site")
            << QStringLiteral("var a = document.createElement('a'); a.href = 'OTHER'; a.target = '_blank';"
                              "document.body.appendChild(a); a.click();")
            << QString() << false << QStringLiteral("此网址：127.0.0.1");
        QTest::newRow("frame of another site")
            << QStringLiteral("var f = document.createElement('iframe'); f.src = 'OTHER';"
                              "document.body.appendChild(f);")
            << QString() << false << QStringLiteral("此网址：127.0.0.1");
        QTest::newRow("mail link") << QStringLiteral("location.href = 'mailto:someone@example.org';") << QString()
                                   << false << QStringLiteral("（mailto:）");
        QTest::newRow("Windows settings link") << QStringLiteral("location.href = 'ms-settings:display';") << QString()
                                               << false << QStringLiteral("（ms-settings:）");
    }
    void navigationKeepsToAllowedSites()
    {
        QFETCH(QString, script);
        QFETCH(QString, allowedHosts);
        QFETCH(bool, loads);
        QFETCH(QString, notice);
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowedHosts"), allowedHosts);
        // What would have gone to an outside program comes here instead.
        QStringList handedOut;
        UrlRecorder recorder(&handedOut);

        // The candidate's click starts it: the engine hands a link to an outside program only after a gesture.
        m_exam.route("/nav.html",
                     html("<title>主页</title>", "<button onclick='go()' style='position:fixed;left:0;top:0;width:100%;"
                                                 "height:100%'>go</button>"));
        CWebBrowser browser;
        QWebEngineView *view = openShown(browser, QStringLiteral("/nav.html"), QStringLiteral("主页"));
        QVERIFY(view);
        auto *label = browser.findChild<QLabel *>(QStringLiteral("notice"));
        QVERIFY(label);

        LogCapture capture;
        runJs(view, QStringLiteral("window.go = function () { %1 };")
                        .arg(script.replace(QLatin1String("OTHER"), m_other.url(QStringLiteral("/perm.html")))));
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
        if (loads) {
            QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("perm"), 30000);
            QVERIFY(label->isHidden());
            QVERIFY(capture.messages(QtInfoMsg, QStringLiteral("Navigation refused")).isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!capture.messages(QtInfoMsg, QStringLiteral("Navigation refused")).isEmpty(), 30000);
        QTRY_VERIFY(label->isVisible());
        QVERIFY2(label->text().contains(notice), qPrintable(label->text()));
        // A refused window goes again; the exam page is where it was.
        QTRY_COMPARE(tabsOf(browser)->count(), 1);
        QTest::qWait(300);
        QCOMPARE(view->url(), QUrl(m_exam.url(QStringLiteral("/nav.html"))));
        QCOMPARE(view->title(), QStringLiteral("主页"));
        QCOMPARE(handedOut, QStringList());
    }

    // A page that repeats a refused navigation as fast as it can, now and then with an address of two million
    // characters, leaves a few short lines a second in the log and a count of the rest: it cannot fill the log
    // and rotate the earlier lines away. (A mail link without the candidate's click never reaches the client:
    // the engine drops it in the page.)
    void refusedNavigationsKeepTheLogShort()
    {
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowedHosts"), QString());
        m_exam.route(
            "/flood.html",
            html("<title>flood</title>",
                 "<script>var long = 'http://refused.invalid/' + 'x'.repeat(2e6); window.tries = 0;"
                 "window.flood = setInterval(function () {"
                 "  location.href = tries++ % 10 ? 'http://refused.invalid/' + tries : long; }, 0);</script>"));
        LogCapture capture;
        QElapsedTimer elapsed;
        elapsed.start();
        CWebBrowser browser;
        QWebEngineView *view = openShown(browser, QStringLiteral("/flood.html"), QStringLiteral("flood"));
        QVERIFY(view);
        const QString leftOut = QStringLiteral("more lines left out");
        // Two counts: the flood has run through more than one full second.
        QTRY_VERIFY_WITH_TIMEOUT(capture.messages(QtInfoMsg, leftOut).size() >= 2, 60000);
        runJs(view, QStringLiteral("clearInterval(window.flood)"));
        const qint64 seconds = elapsed.elapsed() / 1000 + 1;
        const int tries = runJs(view, QStringLiteral("tries")).toInt();

        const QStringList refused = capture.messages(QtInfoMsg, QStringLiteral("Navigation refused, "));
        QVERIFY2(refused.size() <= CWebEnginePage::kRefusedLinesPerSecond * (seconds + 1),
                 qPrintable(QStringLiteral("%1 lines in %2 s").arg(refused.size()).arg(seconds)));
        bool cut = false;
        for (const QString &line : refused) {
            QVERIFY2(line.size() <= 250, qPrintable(line.left(250)));
            cut = cut || line.endsWith(QStringLiteral("x…"));
        }
        QVERIFY(cut);
        // What was not written was counted.
        int counted = refused.size();
        for (const QString &line : capture.messages(QtInfoMsg, leftOut))
            counted += line.section(QLatin1Char(' '), 2, 2).toInt();
        QVERIFY2(counted > refused.size() && counted <= tries, qPrintable(QString::number(counted)));
    }

    // The emergency state is the invigilator's: a page that writes the property changes nothing in the client
    // and is told the real value again.
    void pageCannotSetTheEmergencyState()
    {
        CWebBrowser browser;
        QWebEngineView *view = openBridgePage(browser);
        QVERIFY(view);

        QSignalSpy shown(AppEvent::instance(), &AppEvent::emergencyShown);
        QSignalSpy emergencyChanged(theBridge(), &CWebBridge::emergencyChanged);
        runJs(view, QStringLiteral("bridge.emergency = true;"));
        QTRY_COMPARE_WITH_TIMEOUT(emergencyChanged.count(), 1, 30000);
        QVERIFY(waitForJs(view, QStringLiteral("bridge.emergency === false")));
        QVERIFY(!theBridge()->emergency());
        QVERIFY(!AppState::instance()->emerRequest && !AppState::instance()->emergency);
        QCOMPARE(shown.count(), 0);
        QCOMPARE(view->url(), QUrl(m_exam.url(QStringLiteral("/bridge.html"))));
    }

    // What a page writes to its console reaches the log from the exam site only, cut short; another site's
    // console stays out of it.
    void consoleReachesTheLogFromExamPagesOnly_data()
    {
        QTest::addColumn<bool>("exam");
        QTest::newRow("exam page") << true;
        QTest::newRow("another site") << false;
    }
    void consoleReachesTheLogFromExamPagesOnly()
    {
        QFETCH(bool, exam);
        TestHttpServer &server = exam ? m_exam : m_other;
        server.route("/console.html", html("<title>console</title>",
                                           "<script>console.error('said:\\n[2030-01-01 00:00:00.000][v1][INFO]"
                                           "[0xMain]forged ' + 'x'.repeat(600)); document.title = 'done';</script>"));
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        LogCapture capture;
        browser.openUrl(server.url(QStringLiteral("/console.html")));
        // The script has written its message once it has changed the title.
        QTRY_COMPARE_WITH_TIMEOUT(viewAt(browser, 0)->title(), QStringLiteral("done"), 30000);
        if (!exam) {
            QTest::qWait(500);
            for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
                const QStringList said = capture.messages(type, QStringLiteral("said:"));
                QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('|'))));
            }
            return;
        }
        QTRY_COMPARE(capture.messages(QtWarningMsg, QStringLiteral("said:")).size(), 1);
        const QStringList said = capture.messages(QtWarningMsg, QStringLiteral("said:"));
        const QString text = said.first().mid(said.first().indexOf(QStringLiteral("said:")));
        QCOMPARE(text.size(), CWebEnginePage::kConsoleLimit + 1);
        QVERIFY(text.endsWith(QStringLiteral("x…")));
        QVERIFY(said.first().startsWith(QStringLiteral("js ") + server.url(QStringLiteral("/console.html"))));
    }

    // A locked run shows no native file dialog: on Windows it is an Explorer view that can start programs. Where
    // the deployment allows uploads, the client's own dialog shows the upload folder and nothing else.
    void fileInputWhenLocked_data()
    {
        QTest::addColumn<bool>("allowUpload");
        QTest::addColumn<QString>("choice"); // a name in the upload folder, or a path typed into the dialog
        QTest::addColumn<QString>("uploaded");
        QTest::newRow("uploads off: no dialog") << false << QString() << QString();
        QTest::newRow("file in the upload folder")
            << true << QStringLiteral("answer.txt") << QStringLiteral("answer.txt");
        QTest::newRow("path typed to a file outside") << true << QStringLiteral("OUTSIDE") << QString();
        QTest::newRow("path typed to a folder outside") << true << QStringLiteral("OUTSIDE_DIR") << QString();
    }
    void fileInputWhenLocked()
    {
        QFETCH(bool, allowUpload);
        QFETCH(QString, choice);
        QFETCH(QString, uploaded);
        QTemporaryDir files;
        const QDir root(files.path());
        QVERIFY(root.mkpath(QStringLiteral("uploads")));
        for (const char *name : {"uploads/answer.txt", "secret.txt"}) {
            QFile f(root.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        }
        const QString folder = QFileInfo(root.filePath(QStringLiteral("uploads"))).canonicalFilePath();
        choice.replace(QLatin1String("OUTSIDE_DIR"), root.path());
        choice.replace(QLatin1String("OUTSIDE"), root.filePath(QStringLiteral("secret.txt")));
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowUpload"), allowUpload ? 1 : 0);
        CAppConfig::instance()->setValue(QStringLiteral("Common/UploadDir"), folder);

        m_exam.route("/file.html",
                     html("<title>file</title>", "<input type=file style='position:fixed;left:0;top:0;width:100%;"
                                                 "height:100%'>"));
        CWebBrowser browser;
        QWebEngineView *view = openShown(browser, QStringLiteral("/file.html"), QStringLiteral("file"));
        QVERIFY(view);

        // Whatever dialog opens is looked at and answered, never left waiting for a person.
        QStringList seen;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog) {
                seen << QStringLiteral("other dialog");
                modal->close();
                return;
            }
            // Still open after the choice: the dialog did not take it. The candidate gives up.
            if (dialog->property("tried").toBool()) {
                seen << QStringLiteral("still open in %1").arg(dialog->directory().canonicalPath());
                dialog->reject();
                return;
            }
            dialog->setProperty("tried", true);
            seen << QStringLiteral("%1 %2 %3")
                        .arg(dialog->objectName(), dialog->directory().canonicalPath())
                        .arg(dialog->testOption(QFileDialog::DontUseNativeDialog));
            // Typed into the name field, as the candidate would.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(choice);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        watch.start(50);
        AppState::instance()->hook = true;
        LogCapture capture;
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
        if (!allowUpload) {
            QTRY_VERIFY_WITH_TIMEOUT(!capture.messages(QtInfoMsg, QStringLiteral("File chooser refused")).isEmpty(),
                                     30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty() && !QApplication::activeModalWidget(), 30000);
        }
        AppState::instance()->hook = false;
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowUpload"), 0);
        CAppConfig::instance()->setValue(QStringLiteral("Common/UploadDir"), QString());
        QTest::qWait(300);
        if (!allowUpload) {
            QCOMPARE(seen, QStringList());
        } else {
            // Our own dialog, in the upload folder; should it stay open after a choice, it is still there.
            QVERIFY(!seen.isEmpty());
            QCOMPARE(seen.takeFirst(), QStringLiteral("uploadDialog %1 1").arg(folder));
            for (const QString &later : qAsConst(seen))
                QCOMPARE(later, QStringLiteral("still open in %1").arg(folder));
        }
        QCOMPARE(runJs(view, QStringLiteral("var i = document.querySelector('input');"
                                            "i.files.length ? i.files[0].name : ''"))
                     .toString(),
                 uploaded);
    }

    // The upload dialog's name field completes names inside the upload folder only: a path typed to anywhere
    // else lists nothing, and the dialog's own list shows the folder's files alone.
    void uploadDialogListsOnlyItsFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("outside"); // the folder the typed path names, which must load first
        QTest::addColumn<QStringList>("completions");
        QTest::newRow("a name in the folder")
            << QStringLiteral("an") << QString() << QStringList{QStringLiteral("answer.txt")};
        QTest::newRow("a folder in the folder")
            << QStringLiteral("sub/") << QString() << QStringList{QStringLiteral("sub/inner.txt")};
        QTest::newRow("absolute path") << QStringLiteral("OUTSIDE/") << QStringLiteral("OUTSIDE") << QStringList();
        QTest::newRow("the folder above") << QStringLiteral("../") << QStringLiteral("OUTSIDE") << QStringList();
        QTest::newRow("home") << QStringLiteral("~/") << QStringLiteral("HOME") << QStringList();
        QTest::newRow("the system's folders") << QStringLiteral("/etc/") << QStringLiteral("/etc") << QStringList();
    }
    void uploadDialogListsOnlyItsFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, outside);
        QFETCH(QStringList, completions);
        QTemporaryDir files;
        const QDir root(files.path());
        QVERIFY(root.mkpath(QStringLiteral("uploads/sub")));
        QFile beside(QDir::home().filePath(QStringLiteral("private.txt")));
        QVERIFY(beside.open(QIODevice::WriteOnly) && beside.write("x") == 1);
        beside.close();
        for (const char *name : {"uploads/answer.txt", "uploads/sub/inner.txt", "secret.txt", "another.txt"}) {
            QFile f(root.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        }
        const QString folder = QFileInfo(root.filePath(QStringLiteral("uploads"))).canonicalFilePath();
        const QString outsideDir = QString(outside)
                                       .replace(QLatin1String("OUTSIDE"), QFileInfo(root.path()).canonicalFilePath())
                                       .replace(QLatin1String("HOME"), QDir::homePath());
        typed.replace(QLatin1String("OUTSIDE"), QFileInfo(root.path()).canonicalFilePath());
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowUpload"), 1);
        CAppConfig::instance()->setValue(QStringLiteral("Common/UploadDir"), folder);
        m_exam.route("/file.html",
                     html("<title>file</title>", "<input type=file style='position:fixed;left:0;top:0;width:100%;"
                                                 "height:100%'>"));
        CWebBrowser browser;
        QWebEngineView *view = openShown(browser, QStringLiteral("/file.html"), QStringLiteral("file"));
        QVERIFY(view);

        // The dialog runs its own loop: it is typed into and read from here, as the candidate would see it.
        QStringList seen;
        QStringList listed;
        bool done = false;
        QElapsedTimer waiting;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || done)
                return;
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *files = dialog->findChild<QFileSystemModel *>();
            auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
            if (!name || !files || !list || !name->completer()) {
                done = true;
                dialog->reject();
                return;
            }
            if (!waiting.isValid()) {
                waiting.start();
                name->setFocus();
                QTest::keyClicks(name, typed);
                return;
            }
            // A folder outside is only known to list nothing once the file system has been read there.
            if (!outsideDir.isEmpty()) {
                const QModelIndex there = files->index(outsideDir);
                if (files->rowCount(there) == 0 && waiting.elapsed() < 20000) {
                    files->fetchMore(there);
                    return;
                }
                name->completer()->setCompletionPrefix(name->text());
            }
            QStringList now;
            for (int i = 0; name->completer()->setCurrentRow(i); ++i)
                now << name->completer()->currentCompletion();
            now.sort();
            if (now != completions && waiting.elapsed() < 20000)
                return;
            seen = now;
            for (int i = 0; i < list->model()->rowCount(list->rootIndex()); ++i)
                listed << list->model()->index(i, 0, list->rootIndex()).data(QFileSystemModel::FilePathRole).toString();
            done = true;
            dialog->reject();
        });
        watch.start(50);
        AppState::instance()->hook = true;
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
        QTRY_VERIFY_WITH_TIMEOUT(done && !QApplication::activeModalWidget(), 60000);
        AppState::instance()->hook = false;
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowUpload"), 0);
        CAppConfig::instance()->setValue(QStringLiteral("Common/UploadDir"), QString());
        beside.remove();
        QCOMPARE(seen, completions);
        listed.sort();
        QCOMPARE(listed, QStringList({folder + QStringLiteral("/answer.txt"), folder + QStringLiteral("/sub")}));
    }

    void scriptCallsReachTheClient()
    {
        CWebBrowser browser;
        QWebEngineView *view = openBridgePage(browser);
        QVERIFY(view);

        QSignalSpy topLevel(AppEvent::instance(), &AppEvent::setTopLevel);
        runJs(view, QStringLiteral("bridge.setTopLevel(true); bridge.setTopLevel(false);"));
        QTRY_COMPARE_WITH_TIMEOUT(topLevel.count(), 2, 30000);
        QCOMPARE(topLevel.at(0).at(0).toBool(), true);
        QCOMPARE(topLevel.at(1).at(0).toBool(), false);

        // The lock holds the page through an emergency command; releasing it from script switches at once.
        LogCapture capture;
        runJs(view, QStringLiteral("bridge.setEmerLock(true);"));
        QTRY_VERIFY_WITH_TIMEOUT(AppState::instance()->emerLock, 30000);
        emit AppEvent::instance()->emergency(true);
        QVERIFY(!AppState::instance()->emergency);
        QVERIFY(waitForJs(view, QStringLiteral("bridge.emergency === true")));
        QCOMPARE(view->url(), QUrl(m_exam.url(QStringLiteral("/bridge.html"))));

        runJs(view, QStringLiteral("bridge.setEmerLock(false);"));
        QTRY_VERIFY_WITH_TIMEOUT(browser.emergencyView()->isEnabled(), 30000);
        QCOMPARE(view->url(), QUrl(m_exam.url(QStringLiteral("/bridge.html"))));
        QVERIFY(AppState::instance()->emergency);
        QVERIFY(!AppState::instance()->emerLock);
        QCOMPARE(capture.messages(QtInfoMsg, QStringLiteral("mergency")),
                 QStringList({QStringLiteral("emergency lock"), QStringLiteral("Emergency is locked"),
                              QStringLiteral("emergency unlock"), QStringLiteral("Emergency on")}));
    }

    void demoPageShowsTheBridgeLive()
    {
        CWebBrowser browser;
        browser.resize(1200, 800);
        browser.show();
        browser.openUrl(QStringLiteral(VALMORA_BIN_DIR "/html/demo/index.html"));
        QWebEngineView *view = viewAt(browser, 0);
        QVERIFY(
            waitForJs(view, QStringLiteral("document.getElementById('bridge-state').textContent == '客户端已连接'")));
        auto text = [&view](const char *id) {
            return runJs(view, QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(id)))
                .toString();
        };
        QCOMPARE(text("ip"), QStringLiteral("10.213.0.6"));
        QCOMPARE(text("mac"), QStringLiteral("52:54:00:12:34:56"));
        QCOMPARE(text("neipc-count"), QStringLiteral("0 台在线"));
        QCOMPARE(text("emergency-state"), QStringLiteral("正常考试"));
        // Every part of the system description, or a dash where the client offers none.
        const QJsonObject info = theBridge()->property("sysinfo").toJsonObject();
        auto shown = [&info](const char *key) {
            const QJsonValue value = info.value(QLatin1String(key));
            QStringList parts;
            for (const QJsonValue &part : value.isArray() ? value.toArray() : QJsonArray{value})
                parts << part.toString();
            const QString joined = parts.join(QLatin1Char('\n'));
            return joined.isEmpty() ? QStringLiteral("—") : joined;
        };
        for (const char *key : {"host", "os", "cpu", "mem", "gpus", "eths"})
            QCOMPARE(text(QByteArray("sys-" + QByteArray(key)).constData()), shown(key));
        // The browser check: the engine, and every built-in it tries works, as start-up's polyfills make it.
        QCOMPARE(text("engine"), QStringLiteral("Chromium ") + webengine::chromiumVersion());
        const QStringList builtins =
            runJs(view, QStringLiteral("Array.from(document.querySelectorAll('#browser-check tr')).filter(function (r) "
                                       "{ return r.cells[1].textContent == '内置函数'; }).map(function (r) "
                                       "{ return r.cells[0].textContent + ': ' + r.cells[2].textContent; })"))
                .toStringList();
        QVERIFY(builtins.size() >= 5);
        for (const QString &row : builtins)
            QVERIFY2(row.endsWith(QStringLiteral(": 支持")), qPrintable(row));

        emit AppEvent::instance()->neipcsUpdated(
            stations({QStringLiteral("10.213.0.1"), QStringLiteral("10.213.0.5")}));
        QVERIFY(waitForJs(view, QStringLiteral("document.querySelectorAll('#neipc-list tr.station').length == 2")));
        QCOMPARE(text("neipc-count"), QStringLiteral("2 台在线"));
        QVERIFY(text("neipc-list").contains(QStringLiteral("10.213.0.5")));

        QSignalSpy topLevel(AppEvent::instance(), &AppEvent::setTopLevel);
        runJs(view, QStringLiteral("document.getElementById('btn-top-on').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(topLevel.count(), 1, 30000);
        QCOMPARE(topLevel.at(0).at(0).toBool(), true);

        runJs(view, QStringLiteral("document.getElementById('btn-lock').click()"));
        QTRY_VERIFY_WITH_TIMEOUT(AppState::instance()->emerLock, 30000);
        emit AppEvent::instance()->emergency(true);
        QVERIFY(waitForJs(view, QStringLiteral("(document.getElementById('emergency-state') || {}).textContent == "
                                               "'应急模式已启动'")));

        // Unlocking lets the command through: the local emergency page comes up, with the same live data.
        runJs(view, QStringLiteral("document.getElementById('btn-unlock').click()"));
        QTRY_VERIFY_WITH_TIMEOUT(browser.emergencyView()->isEnabled(), 30000);
        view = browser.emergencyView();
        QCOMPARE(view->url(), QUrl(AppState::instance()->localPage));
        QVERIFY(waitForJs(view, QStringLiteral("(document.getElementById('ip') || {}).textContent == '10.213.0.6'")));
        QCOMPARE(text("mac"), QStringLiteral("52:54:00:12:34:56"));
        QCOMPARE(text("emergency-state"), QStringLiteral("应急中"));
        QVERIFY(waitForJs(view, QStringLiteral("document.querySelectorAll('#neipc-list tr.station').length == 2")));
        emit AppEvent::instance()->neipcsUpdated(stations({QStringLiteral("10.213.0.9")}));
        QVERIFY(waitForJs(view, QStringLiteral("document.querySelectorAll('#neipc-list tr.station').length == 1")));
        QVERIFY(text("neipc-list").contains(QStringLiteral("10.213.0.9")));
        QVERIFY(runJs(view, QStringLiteral("document.body.innerText")).toString().contains(QStringLiteral("应急模式")));
    }

    // An http script inside an https exam page runs only where the deployment allows mixed content: on the exam
    // room's network anyone can answer an http request.
    void insecureContentFollowsTheSetting_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("blocked by default") << false;
        QTest::newRow("allowed by the setting") << true;
    }
    void insecureContentFollowsTheSetting()
    {
        QFETCH(bool, allowed);
        const QString dir = m_dir.filePath(QStringLiteral("mixed-%1").arg(allowed));
        QDir().mkpath(dir);
        const TestCertificate cert = makeSelfSignedCertificate(dir);
        QVERIFY(!cert.isNull());
        // Off the loopback interface: the engine trusts plain http from 127.0.0.1 as it trusts https.
        QHostAddress lan;
        for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal())
                lan = a;
        }
        if (lan.isNull())
            QSKIP("this machine has no network address but the loopback one");
        TestHttpServer insecure;
        TestHttpResponse script;
        script.body = "document.title = 'mixed ran';";
        script.contentType = "application/javascript";
        insecure.route("/mixed.js", script);
        QVERIFY(insecure.startOn(lan));
        TestHttpServer secure;
        secure.setTls(cert.certificate, cert.key);
        secure.route("/mixed.html",
                     html("<title>mixed</title>", "<script src='" + insecure.url(QStringLiteral("/mixed.js")).toUtf8() +
                                                      "' onerror=\"document.title = 'blocked'\"></script>"));
        QVERIFY(secure.start());
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), cert.sha256);

        webengine::applyGlobalSettings(allowed);
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(secure.url(QStringLiteral("/mixed.html")));
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            view->title() == QLatin1String("mixed ran") || view->title() == QLatin1String("blocked"), 30000);
        webengine::applyGlobalSettings(false);
        QCOMPARE(view->title(), allowed ? QStringLiteral("mixed ran") : QStringLiteral("blocked"));
        QCOMPARE(insecure.hits("/mixed.js"), allowed ? 1 : 0);
    }

    void certificates_data()
    {
        QTest::addColumn<QString>("pin"); // %1 is this server's fingerprint, %2 another certificate's
        QTest::addColumn<bool>("loads");
        QTest::newRow("nothing pinned") << QString() << false;
        QTest::newRow("another certificate pinned") << QStringLiteral("%2") << false;
        QTest::newRow("this certificate pinned") << QStringLiteral("%1") << true;
        QTest::newRow("pinned among others, openssl notation") << QStringLiteral("%2, %1:colons") << true;
    }
    void certificates()
    {
        QFETCH(QString, pin);
        QFETCH(bool, loads);
        // A fresh certificate per row: the engine remembers certificates it was told to accept.
        const QString dir =
            m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QDir().mkpath(dir);
        const TestCertificate cert = makeSelfSignedCertificate(dir);
        const TestCertificate another = makeSelfSignedCertificate(dir, QStringLiteral("another"));
        QVERIFY(!cert.isNull() && !another.isNull());
        TestHttpServer server;
        server.setTls(cert.certificate, cert.key);
        server.route("/secure.html", html("<title>安全页面</title>", "ok"));
        QVERIFY(server.start());

        QString fingerprint = cert.sha256;
        if (pin.contains(QLatin1String(":colons"))) {
            QStringList pairs;
            for (int i = 0; i < fingerprint.size(); i += 2)
                pairs << fingerprint.mid(i, 2).toUpper();
            fingerprint = pairs.join(QLatin1Char(':'));
            pin.remove(QLatin1String(":colons"));
        }
        pin.replace(QLatin1String("%1"), fingerprint).replace(QLatin1String("%2"), another.sha256);
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), pin);

        LogCapture capture;
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(server.url(QStringLiteral("/secure.html")));
        QWebEngineView *view = viewAt(browser, 0);
        QSignalSpy finished(view, &QWebEngineView::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        QCOMPARE(finished.constLast().at(0).toBool(), loads);
        QCOMPARE(server.hits("/secure.html"), loads ? 1 : 0);
        if (loads)
            QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("安全页面"), 30000);
        // Either way the error is in the log.
        QVERIFY(!capture.messages(QtWarningMsg, server.url(QStringLiteral("/secure.html"))).isEmpty());
    }

    void permissions_data()
    {
        QTest::addColumn<QString>("origin"); // exam, other, domain
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("granted");

        const QString notification =
            QStringLiteral("Notification.requestPermission().then(function (r) { window.result = r; });");
        const QString camera = QStringLiteral(
            "navigator.mediaDevices.getUserMedia({video: true}).then(function () { window.result = 'stream'; },"
            " function (e) { window.result = e.name; });");
        const QString microphone = QString(camera).replace(QLatin1String("video"), QLatin1String("audio"));
        // Granted, the request reaches the machine, which has no position to give (code 2); denied, code 1.
        const QString geolocation =
            QStringLiteral("navigator.geolocation.getCurrentPosition(function () { window.result = 'position'; },"
                           " function (e) { window.result = 'error ' + e.code; });");
        const QString stream = QStringLiteral("stream");
        const QString notAllowed = QStringLiteral("NotAllowedError");
        const QString exam = QStringLiteral("exam");
        const QString other = QStringLiteral("other");
        QTest::newRow("camera, exam site") << exam << camera << stream << true;
        QTest::newRow("camera, other site") << other << camera << notAllowed << false;
        QTest::newRow("camera, host of the main domain") << QStringLiteral("domain") << camera << stream << true;
        QTest::newRow("microphone, exam site") << exam << microphone << stream << true;
        QTest::newRow("microphone, other site") << other << microphone << notAllowed << false;
        QTest::newRow("notifications, exam site") << exam << notification << QStringLiteral("granted") << true;
        QTest::newRow("notifications, other site") << other << notification << QStringLiteral("denied") << false;
        QTest::newRow("geolocation, exam site") << exam << geolocation << QStringLiteral("error 2") << true;
        QTest::newRow("geolocation, other site") << other << geolocation << QStringLiteral("error 1") << false;
    }
    void permissions()
    {
        QFETCH(QString, origin);
        QFETCH(QString, request);
        QFETCH(QString, result);
        QFETCH(bool, granted);

        QString url = (origin == QLatin1String("exam") ? m_exam : m_other).url(QStringLiteral("/perm.html"));
        if (origin == QLatin1String("domain")) {
            CAppConfig::instance()->setValue(QStringLiteral("Common/MainDomain"), QStringLiteral("localhost"));
            url.replace(QLatin1String("127.0.0.1"), QLatin1String("localhost"));
        }
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(url);
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("perm"), 30000);

        LogCapture capture;
        runJs(view, request);
        QVERIFY(waitForJs(view, QStringLiteral("window.result !== undefined")));
        QCOMPARE(runJs(view, QStringLiteral("window.result")).toString(), result);
        const QStringList lines = capture.messages(QtInfoMsg, QStringLiteral("Request permission"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(granted ? QStringLiteral("granted") : QStringLiteral("denied")),
                 qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(QUrl(url).host()), qPrintable(lines.first()));
    }

    void downloads_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("saved");
        QTest::newRow("completed") << QByteArray("/notes.txt") << false << QStringLiteral("notes.txt 已保存到桌面")
                                   << true;
        QTest::newRow("cancelled") << QByteArray("/slow.bin") << true << QStringLiteral("slow.bin 下载已取消，未保存")
                                   << false;
        QTest::newRow("desktop unusable")
            << QByteArray("/notes.txt") << false << QStringLiteral("notes.txt 下载失败，未保存") << false;
        QTest::newRow("server refuses") << QByteArray("/missing.bin") << false
                                        << QStringLiteral("missing.bin 下载失败，未保存") << false;
    }
    void downloads()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, cancel);
        QFETCH(QString, text);
        QFETCH(bool, saved);

        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        QVERIFY2(desktop.startsWith(QDir::homePath()) && QDir::homePath() != QStringLiteral("/root"),
                 qPrintable(desktop));
        QDir(desktop).removeRecursively();
        QFile::remove(desktop);
        if (QByteArray(QTest::currentDataTag()) == "desktop unusable") {
            // A file where the desktop folder should be: the download cannot be written anywhere.
            QFile blocker(desktop);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        for (int i = 0; i < 3; ++i)
            browser.openUrl(m_exam.url(QStringLiteral("/main.html")));
        QWebEngineView *view = viewAt(browser, 1);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("主页"), 30000);

        // Connected after the three pages, so this runs after them for the same item and sees what they did.
        QPointer<QWebEngineDownloadItem> item;
        bool finishedHandled = false;
        QMetaObject::Connection requested =
            connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, this,
                    [&](QWebEngineDownloadItem *download) {
                        item = download;
                        connect(download, &QWebEngineDownloadItem::finished, this, [&] { finishedHandled = true; });
                        if (cancel)
                            download->cancel();
                    });
        BoxRecorder boxes;
        runJs(view, QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.download = '';"
                                   "document.body.appendChild(a); a.click();")
                        .arg(QString::fromLatin1(path)));
        QTRY_VERIFY_WITH_TIMEOUT(finishedHandled, 60000);
        disconnect(requested);

        QVERIFY(item);
        QCOMPARE(item->downloadDirectory(), desktop);
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("文件下载结束")});
        QCOMPARE(boxes.texts, QStringList{text});
        QCOMPARE(boxes.icons.constFirst(), saved ? QMessageBox::Information : QMessageBox::Warning);
        const QString file = QDir(desktop).filePath(QString::fromLatin1(path.mid(1)));
        // Nothing half-written is left on the desktop.
        QTRY_COMPARE(QDir(desktop).entryList(QDir::Files | QDir::Hidden),
                     saved ? QStringList{QStringLiteral("notes.txt")} : QStringList{});
        QFile::remove(desktop);
        if (saved) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("第一题答案：B\n"));
        }
    }

    // Local files reach the network only as the client's own pages (the folder of its local pages); any other
    // local file does not even load.
    void localFilesReachTheNetworkAsOwnPagesOnly()
    {
        QVERIFY(
            !QWebEngineSettings::defaultSettings()->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
        QTemporaryDir own;
        QTemporaryDir foreign;
        const QByteArray probe = "<!DOCTYPE html><title>probe</title><script>fetch('" +
                                 m_exam.url(QStringLiteral("/perm.html")).toUtf8() +
                                 "').then(function () { document.title = 'reached'; },"
                                 " function () { document.title = 'blocked'; });</script>";
        for (const QTemporaryDir *dir : {&own, &foreign}) {
            QFile f(QDir(dir->path()).filePath(QStringLiteral("probe.html")));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(probe) == probe.size());
        }
        AppState *state = AppState::instance();
        const QString localPage = state->localPage;
        QUrl ownPage = QUrl::fromLocalFile(QDir(own.path()).filePath(QStringLiteral("index.html")));
        ownPage.setFragment(QStringLiteral("/uplineLogin"));
        state->localPage = ownPage.toString();

        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        LogCapture capture;
        browser.openUrl(QDir(foreign.path()).filePath(QStringLiteral("probe.html")));
        QTRY_VERIFY_WITH_TIMEOUT(!capture.messages(QtInfoMsg, QStringLiteral("Navigation refused")).isEmpty(), 30000);
        browser.openUrl(QDir(own.path()).filePath(QStringLiteral("probe.html")));
        QWebEngineView *view = viewAt(browser, 1);
        QTRY_VERIFY_WITH_TIMEOUT(view->title() == QLatin1String("reached") || view->title() == QLatin1String("blocked"),
                                 30000);
        state->localPage = localPage;
        QCOMPARE(view->title(), QStringLiteral("reached"));
    }

    // A locked client proves itself to the exam server: each request to the exam site, sub-resources included,
    // carries the hash of its URL (without the fragment) and the exam key; requests to merely allowed hosts do
    // not, and an unlocked client sends none.
    void requestHashGoesToTheExamSiteOnly_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("extraHeader");
        QTest::newRow("locked") << true << QString();
        QTest::newRow("locked, with an extra header") << true << QStringLiteral("X-Exam-Browser-Hash");
        QTest::newRow("unlocked") << false << QString();
    }
    void requestHashGoesToTheExamSiteOnly()
    {
        QFETCH(bool, locked);
        QFETCH(QString, extraHeader);
        const QString key = QStringLiteral("6b9c5e0d1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e2d3c4b5a697887");
        const QString dir =
            m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QDir().mkpath(dir);
        const TestCertificate cert = makeSelfSignedCertificate(dir);
        QVERIFY(!cert.isNull());
        TestHttpServer server;
        server.setTls(cert.certificate, cert.key);
        QVERIFY(server.start());
        TestHttpResponse script;
        script.body = "document.title = 'hashed';";
        script.contentType = "text/javascript";
        server.route("/a.js", script);
        server.route("/exam.html",
                     html("<title>exam</title>", "<img src=\"" + m_other.url(QStringLiteral("/perm.html")).toUtf8() +
                                                     "?img\"><script src=\"/a.js?v=2\"></script>"));
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), cert.sha256);
        AppState *state = AppState::instance();
        const QString mainPage = state->mainPage;
        state->mainPage = server.url(QStringLiteral("/exam.html"));
        webengine::sendRequestHash(locked, key, extraHeader);

        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        const QString page = server.url(QStringLiteral("/exam.html")) + QStringLiteral("#/question/3");
        browser.openUrl(page);
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("hashed"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_other.requests().isEmpty() && m_other.requests().constLast().path.startsWith("/perm.html?img"), 30000);
        webengine::sendRequestHash(false, QString(), QString());
        state->mainPage = mainPage;

        const QByteArray header = "x-valmora-request-hash";
        // The page and its script, and whatever else the engine asked for there (an icon): every one carries it.
        const QList<TestHttpRequest> requests = server.requests();
        QStringList paths;
        for (const TestHttpRequest &r : requests)
            paths << QString::fromUtf8(r.path);
        QVERIFY2(paths.contains(QStringLiteral("/exam.html")) && paths.contains(QStringLiteral("/a.js?v=2")),
                 qPrintable(paths.join(QLatin1Char(' '))));
        for (const TestHttpRequest &r : requests) {
            const QUrl url(server.baseUrl() + QString::fromUtf8(r.path));
            // What the server computes on its side, from the URL it was asked for.
            const QByteArray expected =
                QCryptographicHash::hash(url.toEncoded() + key.toUtf8(), QCryptographicHash::Sha256).toHex();
            QCOMPARE(r.headers.value(header), locked ? expected : QByteArray());
            QCOMPARE(r.headers.value(extraHeader.toLower().toLatin1()),
                     extraHeader.isEmpty() ? QByteArray() : expected);
            QVERIFY2(r.headers.value("user-agent").endsWith(" Valmora/1.2.0"),
                     r.headers.value("user-agent").constData());
        }
        QVERIFY(!m_other.requests().constLast().headers.contains(header));
    }

    // The exam key must not reach another site by way of a redirect: a navigation or a script's request of the
    // exam site that the server sends on to another origin arrives there without the hash, or not at all; one
    // that stays on the exam site carries the hash of the URL it ends on. (An image's or a script file's redirect
    // the engine follows before anything in the client can stop it: the README tells exam servers so.)
    void requestHashStopsAtARedirect_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("refused");
        QTest::newRow("frame") << QStringLiteral("<iframe src=\"/away?frame\"></iframe>") << QString() << true;
        // The engine asks the other site first whether the header may go, and that site's silence stops it.
        QTest::newRow("fetch") << QString() << QStringLiteral("fetch('/away?fetch').catch(function () {});") << false;
        QTest::newRow("navigation") << QString() << QStringLiteral("location = '/away?navigation';") << true;
    }
    void requestHashStopsAtARedirect()
    {
        QFETCH(QString, markup);
        QFETCH(QString, script);
        QFETCH(bool, refused);
        const QString key = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
        const QByteArray tag = QTest::currentDataTag();
        const QByteArray header = "x-valmora-request-hash";
        const QByteArray compat = "x-exam-browser-hash";
        TestHttpServer exam;
        QVERIFY(exam.start());
        TestHttpServer other;
        QVERIFY(other.start());
        const QString target = other.url(QStringLiteral("/landed?") + QString::fromLatin1(tag));
        exam.route("/away", [target](const TestHttpRequest &) {
            TestHttpResponse moved;
            moved.status = 302;
            moved.headers.append(qMakePair(QByteArray("Location"), target.toUtf8()));
            return moved;
        });
        exam.route("/home", [&exam](const TestHttpRequest &) {
            TestHttpResponse moved;
            moved.status = 302;
            moved.headers.append(qMakePair(QByteArray("Location"), exam.url(QStringLiteral("/here")).toUtf8()));
            return moved;
        });
        exam.route("/here", html("<title>here</title>", ""));
        other.setFallback([](const TestHttpRequest &) { return html("<title>landed</title>", ""); });
        const QString body = markup + QStringLiteral("<img src=\"/home\">") +
                             (script.isEmpty() ? QString() : QStringLiteral("<script>%1</script>").arg(script));
        exam.route("/exam.html", html("<title>exam</title>", body.toUtf8()));

        AppState *state = AppState::instance();
        const QString mainPage = state->mainPage;
        state->mainPage = exam.url(QStringLiteral("/exam.html"));
        webengine::sendRequestHash(true, key, QString::fromLatin1(compat));
        const auto landed = [&other] {
            const QList<TestHttpRequest> requests = other.requests();
            return std::any_of(requests.cbegin(), requests.cend(),
                               [](const TestHttpRequest &r) { return r.path.startsWith("/landed"); });
        };
        LogCapture capture;
        {
            CWebBrowser browser;
            browser.resize(900, 600);
            browser.show();
            browser.openUrl(exam.url(QStringLiteral("/exam.html")));
            // The other site sees the request, or the client refused to follow the redirect and said so.
            const auto refusal = [&capture] {
                return !capture.messages(QtInfoMsg, QStringLiteral("Redirect refused")).isEmpty();
            };
            const bool settled =
                QTest::qWaitFor([&] { return exam.hits("/here") > 0 && (landed() || refusal()); }, 30000);
            QTest::qWait(300);
            webengine::sendRequestHash(false, QString(), QString());
            state->mainPage = mainPage;
            QVERIFY(settled);
            QCOMPARE(refusal(), refused);
        }

        for (const TestHttpRequest &r : other.requests()) {
            QVERIFY2(!r.headers.contains(header), r.path.constData());
            QVERIFY2(!r.headers.contains(compat), r.path.constData());
        }
        // A redirect within the exam site is followed with the hash (the engine keeps the one of the address first
        // asked for).
        QVERIFY(!exam.requests().isEmpty());
        for (const TestHttpRequest &r : exam.requests()) {
            if (r.path == "/here")
                QVERIFY(!r.headers.value(header).isEmpty());
        }
    }

    // A file from a site outside the exam site and the allowed hosts is not saved, whoever links to it.
    void downloadsFromOtherSitesAreRefused()
    {
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowedHosts"), QString());
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        QDir(desktop).removeRecursively();
        CWebBrowser browser;
        QWebEngineView *view = openShown(browser, QStringLiteral("/main.html"), QStringLiteral("主页"));
        QVERIFY(view);

        LogCapture capture;
        BoxRecorder boxes;
        runJs(view, QStringLiteral("var a = document.createElement('a'); a.href = '%1'; a.download = '';"
                                   "document.body.appendChild(a); a.click();")
                        .arg(m_other.url(QStringLiteral("/notes.txt"))));
        // The engine makes a link to another site's file a navigation; the download check stands behind it.
        QTRY_VERIFY_WITH_TIMEOUT(!capture.messages(QtInfoMsg, QStringLiteral(" refused, not ")).isEmpty(), 30000);
        auto *label = browser.findChild<QLabel *>(QStringLiteral("notice"));
        QTRY_VERIFY(label->isVisible());
        QVERIFY2(label->text().contains(QStringLiteral("127.0.0.1")), qPrintable(label->text()));
        QTest::qWait(500);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(QDir(desktop).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

private:
    // The exam server's `path` in the first tab of `browser`, shown on screen; the view once the page has the
    // title `title`, null when it did not get it.
    QWebEngineView *openShown(CWebBrowser &browser, const QString &path, const QString &title)
    {
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(m_exam.url(path));
        QWebEngineView *view = viewAt(browser, 0);
        if (!QTest::qWaitFor([&] { return view->title() == title; }, 30000) || !QTest::qWaitForWindowExposed(&browser))
            return nullptr;
        return view;
    }

    // The bridge test page in the first tab of `browser`, shown; the view once the page's script has reached the
    // bridge, null when it did not.
    QWebEngineView *openBridgePage(CWebBrowser &browser)
    {
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(m_exam.url(QStringLiteral("/bridge.html")));
        QWebEngineView *view = viewAt(browser, 0);
        return waitForJs(view, QStringLiteral("window.ready")) ? view : nullptr;
    }

    QTemporaryDir m_dir;
    TestHttpServer m_exam;
    TestHttpServer m_other;
    // As start-up makes it: the one owner of the emergency state.
    EmergencyControl m_emergency{AppState::instance(), AppEvent::instance()};

private slots:
    // The test runs with an English system language: the engine's own texts are Chinese all the same, and the
    // page's boxes are titled in Chinese without the page's address.
    void pageSpeaksChinese_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QVariant>("result");
        QTest::newRow("alert") << QStringLiteral("alert('交卷成功')") << QStringLiteral("提示") << QVariant();
        QTest::newRow("confirm, first button")
            << QStringLiteral("confirm('确定交卷吗？')") << QStringLiteral("确认") << QVariant(true);
    }
    void pageSpeaksChinese()
    {
        QFETCH(QString, script);
        QFETCH(QString, title);
        QFETCH(QVariant, result);
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(m_exam.url(QStringLiteral("/main.html")));
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("主页"), 30000);
        const QString message = runJs(view, QStringLiteral("(() => { const i = document.createElement('input');"
                                                           "i.required = true; return i.validationMessage; })()"))
                                    .toString();
        QVERIFY2(message.startsWith(QStringLiteral("请")), qPrintable(message));

        BoxRecorder boxes;
        QCOMPARE(runJs(view, script), result);
        QCOMPARE(boxes.titles, QStringList{title});
        QCOMPARE(boxes.texts.size(), 1);
    }

    void pagePromptIsChinese()
    {
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(m_exam.url(QStringLiteral("/main.html")));
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("主页"), 30000);
        QString title;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            title = dialog->windowTitle();
            dialog->setTextValue(QStringLiteral("张三"));
            dialog->accept();
        });
        answer.start(10);
        QCOMPARE(runJs(view, QStringLiteral("prompt('姓名', '')")).toString(), QStringLiteral("张三"));
        QCOMPARE(title, QStringLiteral("输入"));
    }
};

VALMORA_WEB_TEST_MAIN(TestWebPage)
#include "tst_webpage.moc"
