#include "support/X11Tools.h"
#include "vlm/ScreenCover.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtTest>

// Two screens side by side (Xorg's dummy driver with Xinerama): the exam on one, every other one covered by a
// blank window above all others, and the covers follow the exam window from screen to screen.

using namespace x11test;

namespace {

// The window's place in the window manager's stacking order, bottom first; -1 when it is not managed.
int stackingIndex(const QString &id)
{
    const QStringList ids =
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")})
            .section(QLatin1Char('#'), 1)
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int i = 0; i < ids.size(); ++i) {
        if (ids.at(i).trimmed().toULongLong(nullptr, 0) == id.toULongLong(nullptr, 0))
            return i;
    }
    return -1;
}

} // namespace

class TestScreenCover : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::screens().size(), 2); }

    void everyOtherScreenIsCovered_data()
    {
        QTest::addColumn<int>("examScreen");
        QTest::newRow("exam on the first screen") << 0;
        QTest::newRow("exam on the second screen") << 1;
    }
    void everyOtherScreenIsCovered()
    {
        QFETCH(int, examScreen);
        const QList<QScreen *> screens = QGuiApplication::screens();
        QScreen *exam = screens.at(examScreen);
        QScreen *other = screens.at(1 - examScreen);
        // Another program's window on the other screen: the cover must be above it.
        TestWindow program("normal", QStringLiteral("another program"));
        QVERIFY(program.waitForState(QStringLiteral("IsViewable")));
        xdotool({QStringLiteral("windowmove"), program.id(), QString::number(other->geometry().x() + 10),
                 QStringLiteral("10")});

        QWidget window;
        window.setWindowTitle(QStringLiteral("exam"));
        window.setGeometry(exam->geometry());
        window.winId();
        window.windowHandle()->setScreen(exam);
        window.showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.screen(), exam);

        ScreenCover cover(&window);
        QCOMPARE(cover.covers().size(), 1);
        QWidget *blank = cover.covers().value(other);
        QVERIFY(blank);
        QVERIFY(QTest::qWaitForWindowExposed(blank));
        QTRY_COMPARE(blank->geometry(), other->geometry());
        QVERIFY(blank->windowFlags() & Qt::WindowStaysOnTopHint);
        const QString id = hex(blank->winId());
        QTRY_VERIFY(netWmState(id).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
        // The exam keeps the focus; the cover never takes it.
        QVERIFY(!blank->isActiveWindow());
        // Stacked above the other program, as the window manager keeps the order.
        QTRY_VERIFY(stackingIndex(id) > stackingIndex(program.id()));
    }

    // The exam window moves to the other screen: the covers change places.
    void coversFollowTheExamWindow()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        QWidget window;
        window.setGeometry(screens.at(0)->geometry());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ScreenCover cover(&window);
        QSignalSpy changed(&cover, &ScreenCover::screensChanged);
        QVERIFY(cover.covers().contains(screens.at(1)));

        window.windowHandle()->setScreen(screens.at(1));
        window.setGeometry(screens.at(1)->geometry());
        QTRY_COMPARE(window.screen(), screens.at(1));
        QTRY_VERIFY(cover.covers().contains(screens.at(0)));
        QCOMPARE(cover.covers().size(), 1);
        QVERIFY(changed.count() >= 1);
    }

    void coversGoWithTheCover()
    {
        QWidget window;
        window.show();
        QPointer<QWidget> blank;
        {
            ScreenCover cover(&window);
            QCOMPARE(cover.covers().size(), 1);
            blank = cover.covers().begin().value();
            QVERIFY(blank);
        }
        QVERIFY(!blank);
    }
};

QTEST_MAIN(TestScreenCover)
#include "tst_screencover.moc"
