/*
 * Tests the two parts of crash-dump naming: composeDumpPath, which writes
 * <dir>/<app>-YYYYMMDD-HHMMSS.dmp into a wide-character buffer of a given size, and
 * localTimeFromEpoch, which splits seconds since the epoch at a fixed offset into calendar fields.
 * The path rows pin the length limit and check that no unit past the given size is touched. The
 * time rows compare each field set with QDateTime's reading of the same instant and offset.
 */
#include "common/dump/DumpName.h"

#include <QDateTime>
#include <QtTest>

#include <string>
#include <vector>

// Lets LocalTime be a QTest data column.
Q_DECLARE_METATYPE(dump::LocalTime)

namespace {

// Sets the six fields the file name is built from; anything else in LocalTime keeps its starting
// value, and the names compared have no milliseconds.
dump::LocalTime at(int year, int month, int day, int hour, int minute, int second)
{
    dump::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

} // namespace

class TestDump : public QObject
{
    Q_OBJECT

private slots:
    void dumpPath_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("app");
        QTest::addColumn<dump::LocalTime>("time");
        QTest::addColumn<QString>("path"); // empty: refused
        // 18:26:20 on 3 November 2022, which is also the instant 1667471180 read at UTC+8 in the
        // time rows.
        const auto crash = at(2022, 11, 3, 18, 26, 20);
        QTest::newRow("relative directory") << QStringLiteral("dump") << QStringLiteral("Valmora") << crash
                                            << QStringLiteral("dump/Valmora-20221103-182620.dmp");
        // Single-digit fields are zero-padded to two digits: 2023-1-5 1:02:03 becomes
        // 20230105-010203.
        QTest::newRow("fields padded") << QStringLiteral("C:/Exam/dump") << QStringLiteral("Valmora")
                                       << at(2023, 1, 5, 1, 2, 3)
                                       << QStringLiteral("C:/Exam/dump/Valmora-20230105-010203.dmp");
        // Characters outside Latin-1 in the folder must pass through to the wide buffer unchanged.
        QTest::newRow("wide characters") << QStringLiteral("考试/dump") << QStringLiteral("Valmora") << crash
                                         << QStringLiteral("考试/dump/Valmora-20221103-182620.dmp");
        // 260 units with the terminator: after the directory the path takes 28 units, its slash included.
        const QString fits = QString(259 - 28, QLatin1Char('d'));
        // 231 units of folder plus the 28-unit tail is 259 units, and the terminator makes exactly
        // 260.
        QTest::newRow("259 units and terminator fit")
            << fits << QStringLiteral("Valmora") << crash << fits + QStringLiteral("/Valmora-20221103-182620.dmp");
        // One more unit needs 261 with the terminator, so the path is refused.
        QTest::newRow("260 units do not fit")
            << fits + QLatin1Char('d') << QStringLiteral("Valmora") << crash << QString();
        // A 300-unit name alone exceeds 260 units, whatever the folder.
        QTest::newRow("long application name")
            << QStringLiteral("dump") << QString(300, QLatin1Char('a')) << crash << QString();
    }
    // The Windows filter hands the platform this path in a buffer of 260 wide units.
    void dumpPath()
    {
        QFETCH(QString, dir);
        QFETCH(QString, app);
        QFETCH(dump::LocalTime, time);
        QFETCH(QString, path);
        constexpr std::size_t units = 260;
        // The 16 extra units, all '#', lie past the size passed to the call; any change to them
        // means a write beyond it.
        std::vector<wchar_t> buffer(units + 16, L'#');
        const std::wstring d = dir.toStdWString();
        const std::wstring a = app.toStdWString();
        // The folder and name are passed as wide C strings, ending at their terminators.
        const bool written = dump::composeDumpPath(buffer.data(), units, d.c_str(), a.c_str(), time);
        QCOMPARE(written, !path.isEmpty());
        // Read up to the first terminator: the buffer holds none of its own, so a refused call
        // must still leave a terminator at the front to compare equal to an empty string.
        QCOMPARE(QString::fromWCharArray(buffer.data()), path);
        for (std::size_t i = units; i < buffer.size(); ++i)
            QVERIFY2(buffer[i] == L'#', "written past the buffer");
    }

    void localTimeFromEpoch_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("offset");
        // Each row is one instant and offset: 1709251199 is 23:59:59 UTC on 29 February 2024,
        // 18:59:59 that day at UTC-5; 1704067199 ends 2023 in UTC but is 00:59:59 on 1 January
        // 2024 at UTC+1.
        QTest::newRow("epoch") << qint64(0) << 0;
        QTest::newRow("crash example, UTC+8") << qint64(1667471180) << 8 * 3600;
        QTest::newRow("leap day, west of UTC") << qint64(1709251199) << -5 * 3600;
        QTest::newRow("new year across the offset") << qint64(1704067199) << 3600;
        // One second more than a day before the epoch: 23:59:59 on 30 December 1969.
        QTest::newRow("before the epoch") << qint64(-86401) << 0;
        // 4107542400 is 00:00 on 1 March 2100; counting 2100 as a leap year would make it 29
        // February.
        QTest::newRow("2100 is no leap year") << qint64(4107542400) << 0;
        // 19800 seconds is five and a half hours, so minutes shift as well as hours.
        QTest::newRow("half-hour zone") << qint64(1667471180) << 19800;
    }
    void localTimeFromEpoch()
    {
        QFETCH(qint64, seconds);
        QFETCH(int, offset);
        // 7 goes in as the millisecond and must come back unchanged, since whole seconds carry
        // none.
        const dump::LocalTime t = dump::localTimeFromEpoch(seconds, 7, offset);
        const QDateTime expected = QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC, offset);
        // A QDateTime built from the six fields at the same offset equals QDateTime's own reading
        // only if every field matches.
        QCOMPARE(QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second), Qt::OffsetFromUTC, offset),
                 expected);
        QCOMPARE(t.millisecond, 7);
    }
};

QTEST_GUILESS_MAIN(TestDump)
#include "tst_dump.moc"
