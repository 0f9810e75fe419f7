/*
 * Drives a real CWebBrowser window against a local HTTP test server and checks tab closing, the
 * exam tab, pop-up handling, emergency switching, the accessibility tree, the toolbar, keys,
 * developer tools and cache cleaning. initTestCase sets up the web engine, the app config and the
 * server's routes once, and points AppState at the main page and the installed local page. init
 * clears the shared AppState flags before every test function and data row, so a locked or
 * emergency state cannot carry into the next test. Each test builds its own browser, feeds it
 * AppEvent signals, clicks or keys, then waits on tab titles, server hit counts, log lines or
 * which widget is on top.
 */
#include "common/widgets/IPEditor.h"
#include "gui/BrowserFixture.h"
#include "support/ModalAnswer.h"
#include "support/TestHttpServer.h"
#include "support/WebTest.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/App/EmergencyControl.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/Startup.h"
#include "vlm/WebView/CWebBrowser.h"
#include "vlm/WebView/WebEngineSetup.h"

#include <QAccessible>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QThread>
#include <QWebEnginePage>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Encodes a 16x16 solid-colour image as PNG bytes in memory. It is used both as the served page
// icon (blue) and, decoded again, as the browser's window icon (red), so a tab's icon can be told
// apart by colour alone.
QByteArray pngOf(const QColor &color)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes straight into bytes; it must be open for writing before save, or nothing
    // is written and an empty array comes back.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Wraps a fragment into a whole UTF-8 document. Callers pass the title, the closing head tag and
// the opening body, and the parser closes the body itself. The charset meta makes the non-ASCII
// titles read the same whatever the engine's default encoding.
TestHttpResponse html(const QByteArray &body)
{
    TestHttpResponse response;
    response.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + body + "</html>";
    return response;
}

// Samples the pixel at (8, 8) of the icon drawn at 16x16. For the single-colour icons used here,
// that pixel is enough to say whether a tab shows the red window icon or the blue page icon.
QColor centreColour(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8);
}

// Every widget that a screen reader reaches from `root` through the accessibility interfaces (not into pages).
QList<QObject *> accessibleWidgets(QWidget *root)
{
    // found is also the visited set, so a widget reached twice is walked and listed only once.
    QList<QObject *> found;
    // The lambda takes itself as an argument, because a lambda cannot name itself. The walk stops
    // at any node whose object is not a widget, which keeps it out of a page's own content.
    const auto walk = [&found](QAccessibleInterface *node, const auto &self) -> void {
        if (!node || !node->object() || !node->object()->isWidgetType() || found.contains(node->object()))
            return;
        found << node->object();
        for (int i = 0; i < node->childCount(); ++i)
            self(node->child(i), self);
    };
    walk(QAccessible::queryAccessibleInterface(root), walk);
    return found;
}

// The view that shows at the middle of the browser: the emergency view when it is on top, otherwise a tab's.
QWidget *onTop(CWebBrowser &browser)
{
    // childAt gives the deepest visible widget at the centre, so the result can be an inner child
    // of a tab's view rather than the view itself.
    QWidget *hit = browser.childAt(browser.width() / 2, browser.height() / 2);
    QWidget *emergency = browser.emergencyView();
    // Anything inside the emergency view is reported as the view itself, so callers can compare
    // the result directly with browser.emergencyView().
    if (hit && (hit == emergency || emergency->isAncestorOf(hit)))
        return emergency;
    return hit;
}

// Puts every AppState flag that these tests change back to false. It is called from init, so it
// runs before each test function and each data row.
void resetState()
{
    AppState *state = AppState::instance();
    state->hook = false;
    state->devView = false;
    state->emergency = false;
    state->emerLock = false;
    state->emerRequest = false;
}

} // namespace

// Qt Test runs each private slot as a test: initTestCase once, init before every test and data
// row, and a slot named with _data supplies the rows for the slot of the same name. m_dir and
// m_server last for the whole run.
class TestWebBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The config files live in this temporary directory, so nothing below can work if it could
        // not be made.
        QVERIFY(m_dir.isValid());
        webengine::applyGlobalSettings(false);
        webengine::usePolyfills(true);
        // Set up once here, before any test builds a browser, so every browser sees the same
        // engine settings and config file.
        CAppConfig::instance()->init(m_dir.filePath(QStringLiteral("Setting.ini")), true, 0);
        QVERIFY(m_server.start());
        m_server.route("/main.html", html("<title>主页</title></head><body>exam"));
        m_server.route("/page2.html",
                       html("<title>第二页</title><link rel=\"icon\" href=\"/blue.png\"></head><body>two"));
        m_server.route("/sentinel.html", html("<title>sentinel</title></head><body>s"));
        TestHttpResponse icon;
        icon.body = pngOf(Qt::blue);
        icon.contentType = "image/png";
        m_server.route("/blue.png", icon);
        // One route serves both /cookie.html?set and /cookie.html; the handler adds the cookie
        // only when the request path contains "set". The page writes document.cookie into its
        // title, so a test reads the cookie from the title: "cookie:vlm=1" with it, "cookie:"
        // without it.
        m_server.route("/cookie.html", [](const TestHttpRequest &request) {
            TestHttpResponse response = html("</head><body><script>document.title = 'cookie:' + document.cookie;"
                                             "</script>");
            if (request.path.contains("set"))
                response.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("vlm=1; Max-Age=3600; Path=/")));
            return response;
        });
        // The emergency tests and the reopened exam tab load this URL, and their hit counts are
        // taken on /main.html.
        AppState::instance()->mainPage = m_server.url(QStringLiteral("/main.html"));
        // emergencySwitching expects this to be html/index.html under VALMORA_BIN_DIR, with the
        // fragment /uplineLogin.
        AppState::instance()->localPage = startup::localPageUrl(QStringLiteral(VALMORA_BIN_DIR));
    }

    void init() { resetState(); }

    // The red window icon shows on a tab that has no page icon of its own. The main page declares
    // no icon, so tab 0 stays red throughout, while page2's blue icon replaces the red one once it
    // loads.
    void firstTabCannotBeClosedLaterTabsCan()
    {
        CWebBrowser browser;
        browser.setWindowIcon(QIcon(QPixmap::fromImage(QImage::fromData(pngOf(Qt::red)))));
        browser.resize(900, 600);
        browser.show();
        QTabWidget *tabs = tabsOf(browser);

        browser.openUrl(m_server.url(QStringLiteral("/main.html")));
        QCOMPARE(tabs->count(), 1);
        // Checked straight after openUrl, before any wait, because the loading text only lasts
        // until the page's title arrives.
        QCOMPARE(tabs->tabText(0), QStringLiteral("正在加载.."));
        QCOMPARE(centreColour(tabs->tabIcon(0)), QColor(Qt::red));
        // The first tab opened has no close button at all; the later tab at index 1 does.
        QVERIFY(!closeButtonAt(browser, 0));
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(0), QStringLiteral("主页"), 30000);
        QCOMPARE(tabs->tabToolTip(0), QStringLiteral("主页"));

        browser.openUrl(m_server.url(QStringLiteral("/page2.html")));
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(tabs->tabText(1), QStringLiteral("正在加载.."));
        QWidget *close = closeButtonAt(browser, 1);
        QVERIFY(close);
        QCOMPARE(close->toolTip(), QStringLiteral("关闭当前页面"));
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(1), QStringLiteral("第二页"), 30000);
        // The page's own icon replaces the browser's once it has loaded.
        QTRY_COMPARE_WITH_TIMEOUT(centreColour(tabs->tabIcon(1)), QColor(Qt::blue), 30000);
        QCOMPARE(centreColour(tabs->tabIcon(0)), QColor(Qt::red));

        // The QPointer becomes null once the view is destroyed. QTRY_VERIFY allows for the view
        // going away after the click has returned, rather than during it.
        QPointer<QWebEngineView> closedView = viewAt(browser, 1);
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(tabs->tabText(0), QStringLiteral("主页"));
        QTRY_VERIFY(!closedView);

        // Indices past the end and negative indices must be ignored: the single tab stays.
        browser.removeTab(5);
        browser.removeTab(-1);
        QCOMPARE(tabs->count(), 1);
    }

    // The exam's tab has no close button, however the tabs came about: first, or second behind a check page that
    // then goes, with tabs of its own beside it. Closing every tab that can be closed leaves the exam.
    void examTabCannotBeClosed_data()
    {
        // When true, a sentinel page is opened first, so the exam starts at index 1 and moves to 0
        // when the sentinel tab is removed.
        QTest::addColumn<bool>("checkPageFirst");
        QTest::addColumn<int>("opened"); // tabs that the exam page opens
        QTest::newRow("exam alone") << false << 0;
        QTest::newRow("exam with tabs it opened") << false << 2;
        QTest::newRow("exam after a check page") << true << 0;
        QTest::newRow("exam after a check page, with tabs it opened") << true << 2;
    }
    void examTabCannotBeClosed()
    {
        QFETCH(bool, checkPageFirst);
        QFETCH(int, opened);
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        QTabWidget *tabs = tabsOf(browser);
        if (checkPageFirst)
            browser.openUrl(m_server.url(QStringLiteral("/sentinel.html")));
        browser.openExam(m_server.url(QStringLiteral("/main.html")));
        // openExam makes the exam tab current, so the current view is the exam's view.
        QWebEngineView *exam = currentView(browser);
        QVERIFY(exam);
        if (checkPageFirst) {
            QVERIFY(!closeButtonAt(browser, 1));
            // As the client does when the check page lets the exam go.
            browser.removeTab(0);
        }
        QCOMPARE(tabs->count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(0), QStringLiteral("主页"), 30000);
        for (int i = 0; i < opened; ++i)
            runJs(exam, QStringLiteral("window.open('/page2.html');"));
        QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), 1 + opened, 30000);

        // The view is not itself the tab page; its parent widget is, so the index is looked up
        // through the parent.
        const int examIndex = tabs->indexOf(exam->parentWidget());
        QCOMPARE(examIndex, 0);
        // Neither side of the exam's tab holds a button, so there is nothing to click.
        QCOMPARE(tabs->tabBar()->tabButton(examIndex, QTabBar::LeftSide), nullptr);
        QCOMPARE(tabs->tabBar()->tabButton(examIndex, QTabBar::RightSide), nullptr);
        // The candidate clicks every close button there is.
        for (int i = tabs->count() - 1; i >= 0; --i) {
            if (QWidget *close = closeButtonAt(browser, i))
                QTest::mouseClick(close, Qt::LeftButton);
        }
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(viewAt(browser, 0), exam);
    }

    // Should the exam tab go all the same, a locked client opens the main page again in a new exam tab.
    void lockedClientOpensTheExamAgain()
    {
        // hook stands for a locked client here; init resets it before the next test.
        AppState::instance()->hook = true;
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        QTabWidget *tabs = tabsOf(browser);
        browser.openUrl(m_server.url(QStringLiteral("/sentinel.html")));
        browser.openExam(m_server.url(QStringLiteral("/main.html")));
        // This removes the sentinel tab; the next removeTab(0) removes the exam tab itself, which
        // removeTab allows even though the exam tab has no button.
        browser.removeTab(0);
        // The capture starts only now, so exactly one warning about the exam tab is expected, from
        // the second removal.
        LogCapture capture;
        browser.removeTab(0);
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(capture.messages(QtWarningMsg, QStringLiteral("exam tab was closed")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(0), QStringLiteral("主页"), 30000);
        QVERIFY(!closeButtonAt(browser, 0));
        browser.openUrl(m_server.url(QStringLiteral("/page2.html")));
        // The tabs are [exam, page2]. Removing the exam leaves [page2], and the exam then reopens
        // after it, giving a count of 2 with the button-less exam at index 1.
        browser.removeTab(0);
        QCOMPARE(tabs->count(), 2);
        QVERIFY(!closeButtonAt(browser, 1));
        QTRY_COMPARE_WITH_TIMEOUT(viewAt(browser, 1)->url(), QUrl(m_server.url(QStringLiteral("/main.html"))), 30000);
    }

    // Both a plain window.open and a _blank link should become tabs, while a window.open with size
    // features, a pop-up, should open nothing.
    void pagesOpenTabsButNoPopups_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("opensTab");
        QTest::newRow("window.open") << QStringLiteral("window.open('/page2.html');") << true;
        QTest::newRow("link with target _blank")
            << QStringLiteral("var a = document.createElement('a'); a.href = '/page2.html'; a.target = '_blank';"
                              "document.body.appendChild(a); a.click();")
            << true;
        QTest::newRow("pop-up dialog window")
            << QStringLiteral("window.open('/page2.html', 'popup', 'width=300,height=200');") << false;
    }
    void pagesOpenTabsButNoPopups()
    {
        QFETCH(QString, script);
        QFETCH(bool, opensTab);
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(m_server.url(QStringLiteral("/main.html")));
        QTabWidget *tabs = tabsOf(browser);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(0), QStringLiteral("主页"), 30000);

        // A tab opened afterwards proves that the engine has handled the request under test.
        runJs(viewAt(browser, 0), script + QStringLiteral("window.open('/sentinel.html');"));
        // The expected count traces as main + page2 + sentinel = 3 when the script opens a tab,
        // and main + sentinel = 2 when it does not. A pop-up that did open a tab would push the
        // count to 3 and fail the check.
        const int expected = opensTab ? 3 : 2;
        QTRY_COMPARE_WITH_TIMEOUT(tabs->count(), expected, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(expected - 1), QStringLiteral("sentinel"), 30000);
        // A newly opened tab becomes the current one, so the sentinel, opened last, is current.
        QCOMPARE(tabs->currentIndex(), expected - 1);
        if (opensTab) {
            QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(1), QStringLiteral("第二页"), 30000);
            QVERIFY(closeButtonAt(browser, 1));
        }
    }

    // Each row gives a sequence of commands and the state and emergency log expected afterwards.
    // In the rows, "on" and "off" while locked only log that emergency is locked, and the last
    // such request is applied on unlock. So "on lock off unlock" ends with off, while in "lock on
    // off unlock" the final off meets no emergency to end and logs nothing. A repeated "on", or an
    // "off" with no emergency on, logs nothing.
    void emergencySwitching_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("showsLocalPage");
        QTest::addColumn<bool>("emergency");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QStringList>("log");

        const QString on = QStringLiteral("Emergency on");
        const QString off = QStringLiteral("Emergency off");
        const QString isLocked = QStringLiteral("Emergency is locked");
        const QString lock = QStringLiteral("emergency lock");
        const QString unlock = QStringLiteral("emergency unlock");
        // Splits a space-separated command list, so ev("lock on") gives {"lock", "on"}.
        auto ev = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };

        QTest::newRow("on") << ev("on") << true << true << false << QStringList{on};
        QTest::newRow("on, off") << ev("on off") << false << false << false << QStringList{on, off};
        QTest::newRow("on twice") << ev("on on") << true << true << false << QStringList{on};
        QTest::newRow("off at start") << ev("off") << false << false << false << QStringList{};
        QTest::newRow("on while locked") << ev("lock on") << false << false << true << QStringList{lock, isLocked};
        QTest::newRow("on while locked, then unlock")
            << ev("lock on unlock") << true << true << false << QStringList{lock, isLocked, unlock, on};
        QTest::newRow("on and off while locked, then unlock")
            << ev("lock on off unlock") << false << false << false << QStringList{lock, isLocked, isLocked, unlock};
        QTest::newRow("unlock before any command") << ev("unlock") << false << false << false << QStringList{unlock};
        QTest::newRow("off while locked in emergency")
            << ev("on lock off") << true << true << true << QStringList{on, lock, isLocked};
        QTest::newRow("off while locked in emergency, then unlock")
            << ev("on lock off unlock") << false << false << false << QStringList{on, lock, isLocked, unlock, off};
    }
    void emergencySwitching()
    {
        QFETCH(QStringList, events);
        QFETCH(bool, showsLocalPage);
        QFETCH(bool, emergency);
        QFETCH(bool, locked);
        QFETCH(QStringList, log);

        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(AppState::instance()->mainPage);
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("主页"), 30000);
        // Taken after the main page has loaded, so the later comparison shows whether any command
        // reloaded the exam.
        const int loadsBefore = m_server.hits("/main.html");

        LogCapture capture;
        for (const QString &event : qAsConst(events)) {
            // "on" and "off" go to the emergency signal, and every other word to emerlock, where
            // only "lock" means true.
            if (event == QLatin1String("on") || event == QLatin1String("off"))
                emit AppEvent::instance()->emergency(event == QLatin1String("on"));
            else
                emit AppEvent::instance()->emerlock(event == QLatin1String("lock"));
        }

        QStringList seen;
        const QStringList infos = capture.messages(QtInfoMsg);
        for (const QString &line : infos) {
            // Matching "mergency" catches both the capitalised "Emergency on/off/is locked" lines
            // and the lower-case "emergency lock/unlock" lines.
            if (line.contains(QLatin1String("mergency")))
                seen << line;
        }
        QCOMPARE(seen, log);
        QCOMPARE(bool(AppState::instance()->emergency), emergency);
        QCOMPARE(AppState::instance()->emerLock, locked);
        // Whatever the commands were, the refresh button is where the start put it.
        QVERIFY(buttonOf(browser, "btn_refresh")->isVisible());

        // Exactly the page installed beside the client, with its route, loaded once when the browser was made.
        const QUrl local(AppState::instance()->localPage);
        QCOMPARE(local.toLocalFile(), QStringLiteral(VALMORA_BIN_DIR "/html/index.html"));
        QCOMPARE(local.fragment(), QStringLiteral("/uplineLogin"));
        QWebEngineView *emergencyView = browser.emergencyView();
        // The emergency view loads its page when the browser is built, whatever the commands were,
        // so even the "off at start" row waits for its title here.
        QTRY_COMPARE_WITH_TIMEOUT(emergencyView->title(), QStringLiteral("应急模式 - Valmora"), 30000);
        QCOMPARE(emergencyView->url(), local);
        // Over the tabs, which keys and clicks cannot reach then, or under them.
        QCOMPARE(onTop(browser) == emergencyView, showsLocalPage);
        // The tab widget is disabled exactly while the emergency view is shown, so keys and clicks
        // cannot reach the exam under it.
        QCOMPARE(tabsOf(browser)->isEnabled(), !showsLocalPage);
        // The exam tab is never navigated for it: no load, the same page.
        QTest::qWait(300);
        QCOMPARE(m_server.hits("/main.html"), loadsBefore);
        QCOMPARE(view->url(), QUrl(AppState::instance()->mainPage));
        QCOMPARE(view->title(), QStringLiteral("主页"));
    }

    // A screen reader reads the page on screen only: the emergency page waiting under the exam, or the exam under
    // the emergency page, is out of its tree, and only the page on screen holds the focus.
    void screenReadersReadThePageOnScreen()
    {
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        QVERIFY(QTest::qWaitForWindowActive(&browser));
        browser.openUrl(AppState::instance()->mainPage);
        QWebEngineView *exam = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(exam->title(), QStringLiteral("主页"), 30000);
        QWebEngineView *emergency = browser.emergencyView();
        // True when the focused widget is the view or sits inside it, since the engine's input
        // widget is a child of the view.
        const auto focusIn = [](QWidget *view) {
            QWidget *focus = QApplication::focusWidget();
            return focus && (focus == view || view->isAncestorOf(focus));
        };

        for (const bool shown : {false, true, false}) {
            emit AppEvent::instance()->emergency(shown);
            QWebEngineView *onScreen = shown ? emergency : exam;
            QWebEngineView *covered = shown ? exam : emergency;
            QTRY_COMPARE_WITH_TIMEOUT(onTop(browser) == emergency, shown, 10000);
            const QList<QObject *> tree = accessibleWidgets(&browser);
            // The label passed to QVERIFY2 names the page that failed the check.
            QVERIFY2(tree.contains(onScreen), shown ? "emergency page" : "exam");
            QVERIFY2(!tree.contains(covered), shown ? "exam" : "emergency page");
            QTRY_VERIFY(focusIn(onScreen));
            QVERIFY(!focusIn(covered));
            // Tab and the toolbar stay within reach: the toolbar's buttons are in the tree either way.
            QVERIFY(tree.contains(browser.findChild<QWidget *>(QStringLiteral("btn_close"))));
        }
    }

    // The emergency page comes over every tab, whichever is current, and goes again; the tabs keep their pages.
    void emergencyCoversEveryTab()
    {
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(AppState::instance()->mainPage);
        browser.openUrl(m_server.url(QStringLiteral("/page2.html")));
        QTRY_COMPARE_WITH_TIMEOUT(viewAt(browser, 1)->title(), QStringLiteral("第二页"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(viewAt(browser, 0)->title(), QStringLiteral("主页"), 30000);

        // The invigilator link emits from its own thread; the switch still happens here.
        QThread *sender = QThread::create([] { emit AppEvent::instance()->emergency(true); });
        sender->start();
        // The thread must have finished before it is deleted.
        QVERIFY(sender->wait(10000));
        delete sender;

        // Page2 is current at this point, so this shows the emergency view covering a tab other
        // than the first.
        QTRY_COMPARE_WITH_TIMEOUT(onTop(browser), browser.emergencyView(), 30000);
        QVERIFY(AppState::instance()->emergency);
        // The tab bar too is under it: no tab can be chosen.
        QVERIFY(!tabsOf(browser)->tabBar()->isEnabled());
        emit AppEvent::instance()->emergency(false);
        QTRY_VERIFY(onTop(browser) != browser.emergencyView());
        // Turning the emergency off leaves the same current tab, and both tabs keep their URLs.
        QCOMPARE(tabsOf(browser)->currentIndex(), 1);
        QCOMPARE(viewAt(browser, 0)->url(), QUrl(AppState::instance()->mainPage));
        QCOMPARE(viewAt(browser, 1)->url(), QUrl(m_server.url(QStringLiteral("/page2.html"))));
    }

    // The ready page's renderer died: the page is loaded again at once, and a command meanwhile still shows it.
    void emergencyPageSurvivesItsRenderer()
    {
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        browser.openUrl(AppState::instance()->mainPage);
        QWebEngineView *emergencyView = browser.emergencyView();
        QTRY_COMPARE_WITH_TIMEOUT(emergencyView->title(), QStringLiteral("应急模式 - Valmora"), 30000);
        // The renderer's process id is taken so it can be killed directly and so a fresh renderer
        // can be told apart from the old one afterwards.
        const qint64 pid = emergencyView->page()->renderProcessPid();
        QVERIFY(pid > 0);
        LogCapture capture;
        QSignalSpy ended(emergencyView->page(), &QWebEnginePage::renderProcessTerminated);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        // The command arrives right after the renderer ended; the view must still come on top, and
        // a warning about the ended renderer must have been logged.
        emit AppEvent::instance()->emergency(true);
        QTRY_COMPARE(onTop(browser), emergencyView);
        QVERIFY(!capture.messages(QtWarningMsg, QStringLiteral("The emergency page's renderer ended")).isEmpty());
        // A new renderer shows as a positive process id different from the killed one.
        QTRY_VERIFY_WITH_TIMEOUT(
            emergencyView->page()->renderProcessPid() > 0 && emergencyView->page()->renderProcessPid() != pid, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(emergencyView->title(), QStringLiteral("应急模式 - Valmora"), 30000);
        QVERIFY(waitForJs(emergencyView, QStringLiteral("document.body.innerText.indexOf('应急模式') >= 0")));
        emit AppEvent::instance()->emergency(false);
    }

    void toolbarButtons()
    {
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));

        // The tool tip describes; the accessible name is what a screen reader calls the button by.
        struct Button
        {
            const char *object;
            QString toolTip;
            QString name;
        };
        const QList<Button> expected{{"btn_neipc", QStringLiteral("失去连接"), QStringLiteral("监考端连接：失去连接")},
                                     {"btn_update", QStringLiteral("检查更新"), QStringLiteral("检查更新")},
                                     {"btn_clean", QStringLiteral("清除缓存"), QStringLiteral("清除缓存")},
                                     {"btn_refresh", QStringLiteral("刷新"), QStringLiteral("刷新")},
                                     {"btn_close", QStringLiteral("退出"), QStringLiteral("退出")}};
        // Starting at -1 lets a button at x = 0 pass; each later button must lie strictly to the
        // right of the one before.
        int lastX = -1;
        for (const auto &button : expected) {
            QToolButton *b = buttonOf(browser, button.object);
            QVERIFY2(b && b->isVisible(), button.object);
            QCOMPARE(b->toolTip(), button.toolTip);
            QCOMPARE(b->accessibleName(), button.name);
            QCOMPARE(b->size(), QSize(24, 24));
            QVERIFY2(b->x() > lastX, button.object);
            lastX = b->x();
        }

        // Each button must emit only its own signal: close gives one closed and no updated, and
        // update then adds one updated without another closed.
        QSignalSpy closed(&browser, &CWebBrowser::closed);
        QSignalSpy updated(&browser, &CWebBrowser::updated);
        QTest::mouseClick(buttonOf(browser, "btn_close"), Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(updated.count(), 0);
        QTest::mouseClick(buttonOf(browser, "btn_update"), Qt::LeftButton);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(closed.count(), 1);
    }

    void linkIndicator_data()
    {
        // The connection changes sent in order; an empty list means no change was ever sent.
        QTest::addColumn<QList<bool>>("states");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("name"); // what a screen reader calls the button: the state in one line
        QTest::addColumn<int>("icon");
        // Connected, the tool tip puts the state and the address on two lines, while the
        // accessible name joins them on one line.
        QTest::newRow("connected") << QList<bool>{true} << QStringLiteral("连接中\n10.213.0.2")
                                   << QStringLiteral("监考端连接：已连接 10.213.0.2")
                                   << int(QStyle::SP_DialogYesButton);
        QTest::newRow("connection lost") << QList<bool>{true, false} << QStringLiteral("失去连接")
                                         << QStringLiteral("监考端连接：失去连接") << int(QStyle::SP_DialogNoButton);
        QTest::newRow("never connected") << QList<bool>{} << QStringLiteral("失去连接")
                                         << QStringLiteral("监考端连接：失去连接") << int(QStyle::SP_DialogNoButton);
    }
    void linkIndicator()
    {
        QFETCH(QList<bool>, states);
        QFETCH(QString, toolTip);
        QFETCH(QString, name);
        QFETCH(int, icon);
        // The browser is never shown, so the button's text and icon follow the signal whether or
        // not the window is visible.
        CWebBrowser browser;
        for (bool connected : qAsConst(states))
            emit AppEvent::instance()->neipcConnStateChanged(connected,
                                                             connected ? QStringLiteral("10.213.0.2") : QString());
        QToolButton *neipc = buttonOf(browser, "btn_neipc");
        QCOMPARE(neipc->toolTip(), toolTip);
        QCOMPARE(neipc->accessibleName(), name);
        // QIcon has no equality, so both icons are drawn at 16x16 and the images are compared.
        const QImage shown = neipc->icon().pixmap(16, 16).toImage();
        QCOMPARE(shown, browser.style()->standardIcon(QStyle::StandardPixmap(icon)).pixmap(16, 16).toImage());
    }

    // The invigilator button opens the address dialog over the browser, modal to it, without holding the click in
    // an event loop of its own; the dialog goes once it is answered.
    void invigilatorButtonRunsTheAddressDialog()
    {
        // The user config is set up before the browser is built, in the same temporary directory
        // as the app config.
        CUserConfig::instance()->init(m_dir.filePath(QStringLiteral("user.ini")), false, 0);
        CWebBrowser browser;
        browser.show();
        QVERIFY(QTest::qWaitForWindowActive(&browser));
        QPointer<QDialog> dialog;
        bool shown = false;
        QWidget *parent = nullptr;
        bool modal = false;
        QString address;
        QTimer poll;
        // Every 10 ms the poll looks for an active modal dialog named NeipcInput, records its
        // parent, modality and pre-filled address, then rejects it.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *active = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!active || active->objectName() != QLatin1String("NeipcInput"))
                return;
            poll.stop();
            shown = true;
            dialog = active;
            parent = active->parentWidget();
            modal = active->isModal();
            address = active->findChild<IPEditor *>(QStringLiteral("edit_ip"))->text();
            active->findChild<QPushButton *>(QStringLiteral("btn_reject"))->click();
        });
        poll.start(10);
        QTest::mouseClick(buttonOf(browser, "btn_neipc"), Qt::LeftButton);
        // Still false after the click returns: had the button run the dialog in a nested event
        // loop, the poll would have fired inside it, answered the dialog and set shown before
        // mouseClick returned.
        QVERIFY(!shown);
        QTRY_VERIFY(shown);
        QCOMPARE(parent, &browser);
        QVERIFY(modal);
        QCOMPARE(address, QStringLiteral("127.0.0.1"));
        // The QPointer becomes null once the rejected dialog is destroyed.
        QTRY_VERIFY(!dialog);
    }

    void toolbarStaysTopRight_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("800x600") << QSize(800, 600);
        QTest::newRow("1280x780") << QSize(1280, 780);
        QTest::newRow("narrow") << QSize(420, 500);
    }
    void toolbarStaysTopRight()
    {
        QFETCH(QSize, size);
        CWebBrowser browser;
        browser.show();
        // Eight tabs are more than the tab bar can show at the narrow size, so the check below
        // covers an overflowing tab bar.
        for (int i = 0; i < 8; ++i)
            browser.openUrl(QStringLiteral("about:blank"));
        browser.resize(size);
        QTRY_COMPARE(browser.size(), size);

        auto *bar = browser.findChild<QFrame *>(QStringLiteral("bar"));
        QTabWidget *tabs = tabsOf(browser);
        // The toolbar sits flush against the top-right corner, while the tab widget fills the
        // whole window under it.
        QCOMPARE(bar->geometry(), QRect(size.width() - bar->width(), 0, bar->width(), bar->height()));
        QCOMPARE(tabs->geometry(), QRect(QPoint(0, 0), size));
        // Many tabs and a narrow window: the tab bar still ends where the toolbar begins.
        const QRect tabBar(tabs->tabBar()->mapTo(&browser, QPoint(0, 0)), tabs->tabBar()->size());
        // On failure, the message shows the tab bar's right edge against the toolbar's left edge.
        QVERIFY2(tabBar.right() < bar->x(), qPrintable(QStringLiteral("%1 >= %2").arg(tabBar.right()).arg(bar->x())));
    }

    void refreshKey_data()
    {
        QTest::addColumn<bool>("hook");
        QTest::addColumn<int>("reloads");
        QTest::newRow("unlocked: F5 reloads") << false << 1;
        QTest::newRow("locked: no refresh button, F5 does nothing") << true << 0;
    }
    void refreshKey()
    {
        QFETCH(bool, hook);
        QFETCH(int, reloads);
        AppState::instance()->hook = hook;
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        QVERIFY(QTest::qWaitForWindowActive(&browser));
        browser.openUrl(m_server.url(QStringLiteral("/main.html")));
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("主页"), 30000);
        // With the client locked the refresh button does not exist at all, so buttonOf gives null;
        // that leaves 4 visible buttons instead of 5.
        QTRY_COMPARE(buttonOf(browser, "btn_refresh") == nullptr, hook);
        int visibleButtons = 0;
        for (QToolButton *b : browser.findChild<QFrame *>(QStringLiteral("bar"))->findChildren<QToolButton *>())
            visibleButtons += b->isVisible() ? 1 : 0;
        QCOMPARE(visibleButtons, hook ? 4 : 5);

        const int before = m_server.hits("/main.html");
        // The load spy is created just before F5, so it counts only reloads from the keys that
        // follow.
        QSignalSpy loads(view, &QWebEngineView::loadStarted);
        QTest::keyClick(&browser, Qt::Key_F5);
        // Ctrl+F5 asks about the cache; once that question is up, a pending F5 has been handled.
        // Wiping is never the answer a stray Enter or Esc gives.
        QString defaultAnswer, escapeAnswer;
        // ModalAnswer answers the question with its "no" button and records the box's default and
        // escape buttons first.
        ModalAnswer no(QStringLiteral("否"), [&](QMessageBox *b) {
            defaultAnswer = b->defaultButton()->text();
            escapeAnswer = b->escapeButton()->text();
        });
        // Key events are handled in order, so once the Ctrl+F5 question has been answered, the
        // earlier F5 has been handled too. The question is answered no, which adds no reload of
        // its own; the hit difference then counts F5 alone: 1 unlocked, 0 locked.
        QTest::keyClick(&browser, Qt::Key_F5, Qt::ControlModifier);
        QTRY_VERIFY(no.answered());
        QCOMPARE(no.text(), QStringLiteral("是否清理所有缓存？"));
        QCOMPARE(defaultAnswer, QStringLiteral("否"));
        QCOMPARE(escapeAnswer, QStringLiteral("否"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.hits("/main.html") - before, reloads, 30000);
        QCOMPARE(loads.count(), reloads);
        // Emergency switching still works without the button.
        emit AppEvent::instance()->emergency(true);
        QTRY_COMPARE_WITH_TIMEOUT(onTop(browser), browser.emergencyView(), 30000);
    }

    void developerViewOnF12_data()
    {
        QTest::addColumn<bool>("devView");
        QTest::newRow("developer view on") << true;
        QTest::newRow("developer view off") << false;
    }
    void developerViewOnF12()
    {
        QFETCH(bool, devView);
        AppState::instance()->devView = devView;
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        QVERIFY(QTest::qWaitForWindowActive(&browser));
        browser.openUrl(m_server.url(QStringLiteral("/main.html")));
        QWebEngineView *view = viewAt(browser, 0);
        QSplitter *container = containerAt(browser, 0);
        // With developer view on, the tab's splitter holds the page and a second, hidden tools
        // view; with it off, it holds only the page.
        QCOMPARE(container->count(), devView ? 2 : 1);
        // With developer view off there is no second widget, so tools is null and is used only on
        // the devView branch.
        auto *tools = qobject_cast<QWebEngineView *>(container->widget(1));
        if (devView) {
            QVERIFY(tools);
            QVERIFY(!tools->isVisible());
        }

        // The first F12 shows the tools and attaches them to the page; the second hides them and
        // detaches them again.
        QTest::keyClick(&browser, Qt::Key_F12);
        QCOMPARE(container->count(), devView ? 2 : 1);
        if (!devView) {
            QVERIFY(!view->page()->devToolsPage());
            return;
        }
        QVERIFY(tools->isVisible());
        QCOMPARE(view->page()->devToolsPage(), tools->page());
        // The tools sit to the right of the page in the splitter.
        QVERIFY(tools->x() > view->x());
        // The page polyfills are for the sites: the engine's own tools run on the engine as it is.
        QVERIFY(waitForJs(view, QStringLiteral("typeof [].at == 'function'")));
        QVERIFY(
            waitForJs(tools, QStringLiteral("location.protocol == 'devtools:' && document.readyState == 'complete'")));
        // Both views run on the same engine, so "undefined" here shows the engine itself lacks
        // [].at, and the "function" seen in the page came from the polyfills.
        QCOMPARE(runJs(tools, QStringLiteral("typeof [].at")).toString(), QStringLiteral("undefined"));

        QTest::keyClick(&browser, Qt::Key_F12);
        QVERIFY(!tools->isVisible());
        QVERIFY(!view->page()->devToolsPage());
    }

    void rightClickShowsNoMenu()
    {
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        QVERIFY(QTest::qWaitForWindowActive(&browser));
        browser.openUrl(m_server.url(QStringLiteral("/main.html")));
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("主页"), 30000);
        // The click goes to the focus proxy, the engine's input widget, which exists only once the
        // page has rendered.
        QTRY_VERIFY(view->focusProxy());

        // The engine answers a right click with a menu request; the view takes it and shows nothing.
        QSignalSpy requests(view, &QWidget::customContextMenuRequested);
        const QPoint inside(view->width() / 2, view->height() / 2);
        QTest::mouseClick(view->focusProxy(), Qt::RightButton, Qt::NoModifier, inside);
        // The spy proves the right click reached the view as a menu request; no popup or QMenu
        // must follow it.
        QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 30000);
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(view->findChildren<QMenu *>().isEmpty());
    }

    void cleaningCache_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("cleaned");
        QTest::newRow("yes removes the cookie and reloads") << QStringLiteral("是") << true;
        QTest::newRow("no leaves everything") << QStringLiteral("否") << false;
    }
    void cleaningCache()
    {
        QFETCH(QString, answer);
        QFETCH(bool, cleaned);
        CWebBrowser browser;
        browser.resize(900, 600);
        browser.show();
        // The ?set load stores the cookie. The plain load that follows makes the current URL one
        // that does not set it again, so any later reload shows whether the cookie is still there.
        browser.openUrl(m_server.url(QStringLiteral("/cookie.html?set")));
        QWebEngineView *view = viewAt(browser, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("cookie:vlm=1"), 30000);
        view->load(QUrl(m_server.url(QStringLiteral("/cookie.html"))));
        QTRY_COMPARE_WITH_TIMEOUT(view->url(), QUrl(m_server.url(QStringLiteral("/cookie.html"))), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("cookie:vlm=1"), 30000);
        // Hits on /cookie.html are counted from here, so the check below sees only the reload that
        // follows the cleaning.
        const int before = m_server.hits("/cookie.html");

        LogCapture capture;
        bool sawWaitCursor = false;
        QTimer cursorWatch;
        // Every 20 ms the watch notes whether a wait cursor has been set; only a yes answer, which
        // cleans, is expected to show one.
        connect(&cursorWatch, &QTimer::timeout, this, [&sawWaitCursor] {
            const QCursor *cursor = QApplication::overrideCursor();
            sawWaitCursor = sawWaitCursor || (cursor && cursor->shape() == Qt::WaitCursor);
        });
        cursorWatch.start(20);
        // ModalAnswer answers the cache question with this row's button.
        ModalAnswer box(answer);
        QTest::mouseClick(buttonOf(browser, "btn_clean"), Qt::LeftButton);
        // The click has returned: the question waits without an event loop of its own.
        QVERIFY(!box.answered());
        QTRY_VERIFY(box.answered());
        QCOMPARE(box.title(), QStringLiteral("警告"));
        QCOMPARE(box.buttons(), QStringList({QStringLiteral("是"), QStringLiteral("否")}));
        // The override cursor must be gone again once the question is settled, whichever answer
        // was given.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::overrideCursor(), 10000);
        QCOMPARE(sawWaitCursor, cleaned);
        QCOMPARE(capture.messages(QtInfoMsg, QStringLiteral("清除所有缓存")).size(), cleaned ? 1 : 0);

        if (cleaned) {
            // The cleaning ends with a reload, which the server sees without the cookie.
            QTRY_COMPARE_WITH_TIMEOUT(m_server.hits("/cookie.html"), before + 1, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("cookie:"), 30000);
            // The last request the server saw is the reload, and it must carry no cookie header.
            QVERIFY(!m_server.requests().constLast().headers.contains("cookie"));
        } else {
            QCOMPARE(m_server.hits("/cookie.html"), before);
            // With no cleaning, a manual reload must still send the cookie stored by the ?set
            // load.
            view->reload();
            QTRY_COMPARE_WITH_TIMEOUT(m_server.hits("/cookie.html"), before + 1, 30000);
            QCOMPARE(m_server.requests().constLast().headers.value("cookie"), QByteArray("vlm=1"));
        }
    }

private:
    // Holds Setting.ini and user.ini for the run.
    QTemporaryDir m_dir;
    // Started in initTestCase and serving every route the tests load; its hit counts and request
    // log are what the tests check.
    TestHttpServer m_server;
    // As start-up makes them: the owner of the emergency state, and the engine's settings.
    EmergencyControl m_emergency{AppState::instance(), AppEvent::instance()};
};

VALMORA_WEB_TEST_MAIN(TestWebBrowser)
#include "tst_webbrowser.moc"
