#include "vlm/WebPolicy/LogThrottle.h"

#include <QtTest>

namespace {

// A refused action at each of `times` (ms), handled as the page handles it: first the count of a second that is
// over, then the line if there is room. Runs of written lines read "N lines", counts "left out N"; the count of
// the last second is taken at `end`.
QStringList replay(const QList<int> &times, int end)
{
    qint64 now = 0;
    LogThrottle throttle(10, [&now] { return now; });
    QStringList log;
    int run = 0;
    auto closeRun = [&] {
        if (run)
            log << QStringLiteral("%1 lines").arg(run);
        run = 0;
    };
    for (const int t : times) {
        now = t;
        if (const int leftOut = throttle.takeLeftOut()) {
            closeRun();
            log << QStringLiteral("left out %1").arg(leftOut);
        }
        if (throttle.allow())
            ++run;
    }
    closeRun();
    now = end;
    if (const int leftOut = throttle.takeLeftOut())
        log << QStringLiteral("left out %1").arg(leftOut);
    return log;
}

// "10 lines|left out 1" as a list.
QStringList lines(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char('|'));
}

QList<int> every(int from, int count, int step)
{
    QList<int> times;
    for (int i = 0; i < count; ++i)
        times << from + i * step;
    return times;
}

} // namespace

class TestLogThrottle : public QObject
{
    Q_OBJECT

private slots:
    void keepsToTenLinesASecond_data()
    {
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<int>("end");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("ten in a second: all written") << every(0, 10, 99) << 5000 << lines("10 lines");
        QTest::newRow("eleven in a second: one left out, told when it is over")
            << every(0, 11, 1) << 1000 << lines("10 lines|left out 1");
        QTest::newRow("left out, not told while the second runs") << every(0, 11, 1) << 999 << lines("10 lines");
        QTest::newRow("a flood with a stopped clock") << every(0, 5000, 0) << 1000 << lines("10 lines|left out 4990");
        QTest::newRow("a flood over three seconds: ten each, counts between")
            << every(0, 300, 10) << 3000 << lines("10 lines|left out 90|10 lines|left out 90|10 lines|left out 90");
        QTest::newRow("the second starts with its first line, not on the clock's")
            << (every(500, 11, 1) << 1499 << 1500) << 1500 << lines("10 lines|left out 2|1 lines");
        QTest::newRow("quiet seconds in between cost nothing")
            << (every(0, 12, 0) + every(60000, 12, 0)) << 61000 << lines("10 lines|left out 2|10 lines|left out 2");
    }
    void keepsToTenLinesASecond()
    {
        QFETCH(QList<int>, times);
        QFETCH(int, end);
        QFETCH(QStringList, log);
        QCOMPARE(replay(times, end), log);
    }

    // The page asks when to tell the count of a flood that stops: at the end of the second that its first line
    // began.
    void saysWhenTheSecondEnds()
    {
        qint64 now = 1000;
        LogThrottle throttle(10, [&now] { return now; });
        QCOMPARE(throttle.msLeftInSecond(), 0);
        QVERIFY(throttle.allow());
        now = 1300;
        QCOMPARE(throttle.msLeftInSecond(), 700);
        now = 2500;
        QCOMPARE(throttle.msLeftInSecond(), 0);
    }

    void cutsLongText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cut");
        QTest::newRow("short") << QStringLiteral("mailto:a@b") << QStringLiteral("mailto:a@b");
        QTest::newRow("exactly the limit") << QString(200, QLatin1Char('x')) << QString(200, QLatin1Char('x'));
        QTest::newRow("two million characters")
            << QStringLiteral("mailto:") + QString(2000000, QLatin1Char('x'))
            << QStringLiteral("mailto:") + QString(193, QLatin1Char('x')) + QStringLiteral("…");
    }
    void cutsLongText()
    {
        QFETCH(QString, text);
        QFETCH(QString, cut);
        QCOMPARE(LogThrottle::cut(text, 200), cut);
    }
};

QTEST_APPLESS_MAIN(TestLogThrottle)
#include "tst_logthrottle.moc"
