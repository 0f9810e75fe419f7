#include "common/crypto/password.h"
#include "support/AccessibleTree.h"
#include "support/ModalAnswer.h"
#include "support/WebTest.h"
#include "vlm/App/AppState.h"
#include "vlm/CMainWindow.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/WebView/CWebBrowser.h"

#include <QDesktopServices>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QtTest>

#include <algorithm>

// Receives the URLs that the window asks the desktop to open.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// Keys typed on the test's display from outside (XTest), so that the window manager sees them as it would a
// keyboard's: "alt+F4", "Return".
static void typeOnDisplay(const QStringList &keys)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys), 0);
}

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Valmora"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
        // The window reads its settings when it is built; the files live as long as the test.
        CUserConfig::instance()->init(m_dir.filePath(QStringLiteral("user.ini")), false, 0);
        CAppConfig::instance()->init(m_dir.filePath(QStringLiteral("Setting.ini")), true, 0);
        // Its automatic update check goes to a port where nothing listens.
        CAppConfig::instance()->setValue(QStringLiteral("Common/UpdateServer"), QStringLiteral("127.0.0.1:9"));
    }

    // The settings objects outlive the test object: with nothing left to write at exit, they do not bring
    // the removed temporary directory back.
    void cleanupTestCase()
    {
        CAppConfig::instance()->sync();
        CUserConfig::instance()->sync();
    }

    void unlockedWindowIsFramelessMaximizedWithVersion()
    {
        CMainWindow window;
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(window.windowTitle(), QStringLiteral("Valmora"));
        auto *version = window.statusBar()->findChild<QLabel *>(QStringLiteral("version"));
        QVERIFY(version);
        QCOMPARE(version->text(), QStringLiteral("版本 1.2.0-221103182620"));
        // Read out as a version, not as bare digits.
        QCOMPARE(accessibleName(version), QStringLiteral("版本 1.2.0-221103182620"));
        window.showMax();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.isMaximized());
        QVERIFY(!window.isFullScreen());
        QVERIFY(window.testAttribute(Qt::WA_Mapped));
    }

    // Every control a screen reader meets in the window has a name to be called by.
    void everyControlHasAName()
    {
        CMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(unnamedControls(&window), QStringList());
    }

    void showMaxBringsBackAMinimizedWindow()
    {
        CMainWindow window;
        window.showMax();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        window.showMax();
        QTRY_VERIFY(window.isMaximized() && !window.isMinimized());
    }

    void browserFillsTheWindowAndOpensTheMainPage()
    {
        QTemporaryDir dir;
        const QString page = dir.filePath(QStringLiteral("exam.html"));
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE html><title>exam</title>");
        file.close();
        AppState::instance()->mainPage = page;
        const QIcon icon(QPixmap(16, 16));
        QApplication::setWindowIcon(icon);

        LogCapture log;
        CMainWindow window;
        auto *browser = window.findChild<CWebBrowser *>(QStringLiteral("browser"));
        QVERIFY(browser);
        QCOMPARE(browser->windowIcon().cacheKey(), window.windowIcon().cacheKey());
        auto *layout = qobject_cast<QVBoxLayout *>(window.centralWidget()->layout());
        QVERIFY(layout);
        QCOMPARE(layout->count(), 1);
        QCOMPARE(layout->itemAt(0)->widget(), browser);
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->contentsMargins(), QMargins());

        // The main page opens once the event loop runs, not in the constructor.
        auto *tabs = browser->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        QCOMPARE(tabs->count(), 0);
        window.showMax();
        QTRY_COMPARE(tabs->count(), 1);
        QCOMPARE(log.messages(QtInfoMsg, QStringLiteral("打开主页")).size(), 1);
        auto *view = tabs->widget(0)->findChild<QWebEngineView *>();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->url(), QUrl::fromLocalFile(page), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(0), QStringLiteral("exam"), 30000);
        QApplication::setWindowIcon(QIcon());
        AppState::instance()->mainPage.clear();
    }

    void closeAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("quitButton");
        QTest::addColumn<bool>("closed");
        QTest::newRow("yes closes") << QStringLiteral("是") << false << true;
        QTest::newRow("no keeps the window") << QStringLiteral("否") << false << false;
        QTest::newRow("quit button, yes") << QStringLiteral("是") << true << true;
        QTest::newRow("quit button, no") << QStringLiteral("否") << true << false;
    }
    void closeAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, quitButton);
        QFETCH(bool, closed);
        CMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ModalAnswer box(answer);
        if (closed)
            QTest::ignoreMessage(QtInfoMsg, "User quit");
        if (quitButton)
            QTest::mouseClick(window.findChild<QToolButton *>(QStringLiteral("btn_close")), Qt::LeftButton);
        else
            window.close();
        // Asked without an event loop of its own: the request has returned, the window still shows.
        QVERIFY(!box.answered());
        QVERIFY(window.isVisible());
        QTRY_VERIFY(box.answered());
        QCOMPARE(box.title(), QStringLiteral("退出"));
        QCOMPARE(box.text(), QStringLiteral("是否退出程序？"));
        QCOMPARE(box.buttons(), QStringList({QStringLiteral("是"), QStringLiteral("否")}));
        QTRY_COMPARE(window.isVisible(), !closed);
        // Asked once, however often the window is asked to close meanwhile.
        if (!closed) {
            window.close();
            window.close();
            const QWidgetList windows = QApplication::topLevelWidgets();
            QCOMPARE(std::count_if(windows.begin(), windows.end(),
                                   [](QWidget *w) { return w->isVisible() && qobject_cast<QMessageBox *>(w); }),
                     1);
        }
    }

    // With a quit password deployed, a locked client ends only with it; wrong tries are logged without the text.
    void lockedCloseAsksForTheQuitPassword_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QStringList>("tries");
        QTest::addColumn<bool>("closed");
        QTest::newRow("right password") << true << QStringList{QStringLiteral("监考 2026")} << true;
        QTest::newRow("wrong, then right")
            << true << QStringList{QStringLiteral("guess"), QStringLiteral("监考 2026")} << true;
        QTest::newRow("wrong twice") << true << QStringList{QStringLiteral("guess"), QString()} << false;
        QTest::newRow("cancelled") << true << QStringList{QStringLiteral("<cancel>")} << false;
        QTest::newRow("unlocked run asks yes/no") << false << QStringList() << true;
    }
    void lockedCloseAsksForTheQuitPassword()
    {
        QFETCH(bool, locked);
        QFETCH(QStringList, tries);
        QFETCH(bool, closed);
        CAppConfig::instance()->setValue(QStringLiteral("Common/QuitPassword"),
                                         password::hash(QStringLiteral("监考 2026"), 1000));
        CMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Built unlocked, so that the test locks nothing of the desktop; only the close sees a locked run.
        AppState::instance()->hook = locked;
        LogCapture capture;
        if (!locked) {
            ModalAnswer box(QStringLiteral("是"));
            window.close();
            QTRY_VERIFY(box.answered());
        }
        for (const QString &attempt : qAsConst(tries)) {
            window.close();
            QInputDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = window.findChild<QInputDialog *>(QStringLiteral("quitPassword"))) &&
                        dialog->isVisible());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("退出"));
            QCOMPARE(dialog->labelText(), QStringLiteral("请输入退出密码："));
            QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
            if (attempt == QLatin1String("<cancel>")) {
                dialog->reject();
            } else {
                dialog->setTextValue(attempt);
                dialog->accept();
            }
            QTRY_VERIFY(!window.findChild<QInputDialog *>(QStringLiteral("quitPassword")));
        }
        AppState::instance()->hook = false;
        CAppConfig::instance()->setValue(QStringLiteral("Common/QuitPassword"), QString());
        QTRY_COMPARE(window.isVisible(), !closed);
        const QStringList wrong = capture.messages(QtWarningMsg, QStringLiteral("Wrong quit password"));
        QCOMPARE(wrong.size(), int(std::count_if(tries.cbegin(), tries.cend(), [](const QString &t) {
                     return t != QStringLiteral("监考 2026") && t != QLatin1String("<cancel>");
                 })));
        for (const QString &line : wrong)
            QVERIFY2(!line.contains(QStringLiteral("guess")), qPrintable(line));
    }

    // Keys typed on the real display, as a candidate would: the window manager's Alt+F4 asks, and only a
    // deliberate 是 ends the client; Enter and Esc right after Alt+F4 keep it running.
    void closeQuestionFromTheKeyboard_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("yesByDefault");
        QTest::addColumn<bool>("closed");
        QTest::newRow("Alt+F4, Enter") << QStringList{QStringLiteral("Return")} << false << false;
        QTest::newRow("Alt+F4, Esc") << QStringList{QStringLiteral("Escape")} << false << false;
        QTest::newRow("Alt+F4, space") << QStringList{QStringLiteral("space")} << false << false;
        QTest::newRow("Alt+F4, Alt+N") << QStringList{QStringLiteral("alt+n")} << false << false;
        QTest::newRow("Alt+F4, Tab, Enter")
            << QStringList{QStringLiteral("Tab"), QStringLiteral("Return")} << false << true;
        QTest::newRow("Alt+F4, Alt+Y") << QStringList{QStringLiteral("alt+y")} << false << true;
        // A deployment that wants the old default back: Enter ends the client, Esc still does not.
        QTest::newRow("是 by default: Alt+F4, Enter") << QStringList{QStringLiteral("Return")} << true << true;
        QTest::newRow("是 by default: Alt+F4, Esc") << QStringList{QStringLiteral("Escape")} << true << false;
    }
    void closeQuestionFromTheKeyboard()
    {
        QFETCH(QStringList, keys);
        QFETCH(bool, yesByDefault);
        QFETCH(bool, closed);
        CAppConfig::instance()->setValue(QStringLiteral("Common/QuitDefaultYes"), yesByDefault ? 1 : 0);
        const auto restore =
            qScopeGuard([] { CAppConfig::instance()->setValue(QStringLiteral("Common/QuitDefaultYes"), 0); });
        CMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (closed)
            QTest::ignoreMessage(QtInfoMsg, "User quit");
        typeOnDisplay({QStringLiteral("alt+F4")});
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) && box->isActiveWindow());
        QCOMPARE(box->text(), QStringLiteral("是否退出程序？"));
        QCOMPARE(box->defaultButton()->text(), yesByDefault ? QStringLiteral("是") : QStringLiteral("否"));
        typeOnDisplay(keys);
        if (closed) {
            QTRY_VERIFY(!window.isVisible());
        } else {
            // The answer closes the window, if at all, before the box is gone.
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QVERIFY(window.isVisible());
        }
    }

    void hiddenKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("opensLog");
        QTest::addColumn<bool>("showsVersion");
        QTest::newRow("Alt+L") << int(Qt::Key_L) << int(Qt::AltModifier) << false << true << false;
        QTest::newRow("Ctrl+Alt+L") << int(Qt::Key_L) << int(Qt::AltModifier | Qt::ControlModifier) << false << true
                                    << false;
        // The system's viewer is an outside program with an Open dialog of its own: no way out of a locked run.
        QTest::newRow("Alt+L, locked") << int(Qt::Key_L) << int(Qt::AltModifier) << true << false << false;
        QTest::newRow("Alt+V") << int(Qt::Key_V) << int(Qt::AltModifier) << false << false << true;
        QTest::newRow("Alt+V, locked") << int(Qt::Key_V) << int(Qt::AltModifier) << true << false << true;
        QTest::newRow("L alone") << int(Qt::Key_L) << int(Qt::NoModifier) << false << false << false;
        QTest::newRow("V alone") << int(Qt::Key_V) << int(Qt::NoModifier) << false << false << false;
        QTest::newRow("Alt+K") << int(Qt::Key_K) << int(Qt::AltModifier) << false << false << false;
    }
    void hiddenKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, locked);
        QFETCH(bool, opensLog);
        QFETCH(bool, showsVersion);
        UrlSink sink;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
        QToolTip::hideText();
        CMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Only the keys' handling runs as locked; the window itself was built unlocked and is taken down so.
        AppState::instance()->hook = locked;
        LogCapture capture;
        QTest::keyRelease(&window, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        AppState::instance()->hook = false;
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(capture.messages(QtInfoMsg, QStringLiteral("Alt+L")).size(), locked && key == Qt::Key_L ? 1 : 0);

        if (opensLog) {
            QCOMPARE(sink.opened.size(), 1);
            QCOMPARE(sink.opened.first().toLocalFile(), QDir::currentPath() + QStringLiteral("/log/Valmora.log"));
        } else {
            QVERIFY(sink.opened.isEmpty());
        }
        if (showsVersion)
            QTRY_COMPARE(QToolTip::text(), QStringLiteral("1.2.0-221103182620"));
        else
            QVERIFY(QToolTip::text().isEmpty());
    }
};

VALMORA_WEB_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
