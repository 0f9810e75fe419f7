#include "support/MessageLog.h"
#include "support/X11Tools.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/CMainWindow.h"

#include <QDialog>
#include <QTemporaryDir>
#include <QtTest>

// The main window of a locked run, in this process: the lock that comes and goes with it, the page's top-most
// switch, and the cursor held while it is inside the window.

using namespace x11test;

namespace {
void movePointer(const QPoint &to)
{
    xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}
} // namespace

class TestLockWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The window's lock writes the desktop's settings: into a file of this test, never the real ones.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
        AppState::instance()->hook = true;
        messagelog::install();
    }

    void init() { messagelog::messages().clear(); }

    void lockComesAndGoesWithTheWindow()
    {
        {
            CMainWindow window;
            // The browser's engine may speak first; the lock is the window's first word.
            QCOMPARE(messagelog::messages().count(QStringLiteral("hook true")), 1);
            window.showMax();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTRY_VERIFY(window.isFullScreen());
            QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        }
        QCOMPARE(messagelog::messages().count(QStringLiteral("hook false")), 1);
        QCOMPARE(messagelog::messages().filter(QStringLiteral("hook ")).last(), QStringLiteral("hook false"));
    }

    void pageMovesTheWindowOutOfTheTopBand()
    {
        CMainWindow window;
        window.showMax();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString id = hex(window.winId());
        const QString above = QStringLiteral("_NET_WM_STATE_ABOVE");
        QTRY_VERIFY(netWmState(id).contains(above));
        emit AppEvent::instance()->setTopLevel(false);
        QTRY_VERIFY(!netWmState(id).contains(above));
        emit AppEvent::instance()->setTopLevel(true);
        QTRY_VERIFY(netWmState(id).contains(above));
    }

    void cursorHeldWhileInside()
    {
        // Not full screen, so that there is an outside to try to reach.
        CMainWindow window;
        window.setGeometry(200, 150, 600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.geometry().topLeft(), QPoint(200, 150));
        const QRect rect = window.geometry();
        movePointer(rect.center());
        QTRY_VERIFY(messagelog::messages().contains(
            QStringLiteral("clipCursor QRect(%1,%2 600x400)").arg(rect.x()).arg(rect.y())));
        movePointer(QPoint(5, 5));
        QCOMPARE(pointer(), rect.topLeft());

        // One of the client's own dialogs comes under the cursor: the window is left, the cursor is free.
        QDialog dialog(&window);
        dialog.setGeometry(QRect(QPoint(), QSize(200, 100)).translated(rect.center() - QPoint(100, 50)));
        movePointer(rect.center());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(!window.underMouse());
        movePointer(QPoint(5, 5));
        QCOMPARE(pointer(), QPoint(5, 5));

        // Back into the window: held again.
        dialog.hide();
        movePointer(rect.center() + QPoint(0, 150));
        QTRY_VERIFY(window.underMouse());
        movePointer(QPoint(5, 5));
        QCOMPARE(pointer(), rect.topLeft());
    }
};

QTEST_MAIN(TestLockWindow)
#include "tst_lockwindow.moc"
