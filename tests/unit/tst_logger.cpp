/*
 * Tests Logger, which while an instance lives takes Qt's message output and writes one line per
 * message to <dir>/<application name>.log. The cases cover the line layout, the start and quit
 * banners, and escaping of control characters except in banner-category messages. They also cover
 * the level threshold, thread names, reopening the same file, size-based rollover with numbered
 * backups, the running-time text, and a fatal message raised in a separate probe process. Each
 * test scopes its Logger in a block, so the destructor has run before the file is read.
 */
#include "log/LogBanner.h"
#include "log/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

namespace {

// Returns an empty string when the file cannot be opened, so a missing log shows up as failed
// contains checks.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Puts the log in a "log" subdirectory of the test's temporary directory and turns console output
// off, so messages go only to the file.
Logger::Config configIn(const QTemporaryDir &dir)
{
    Logger::Config c;
    c.dir = dir.filePath(QStringLiteral("log"));
    c.console = false;
    return c;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    // The name and version reach the log file name (Valmora.log), the [v…] field of each line and
    // the start banner.
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Valmora"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
    }

    void writesTheLineLayout()
    {
        QTemporaryDir dir;
        QString path;
        int line = 0;
        {
            Logger logger(configIn(dir));
            path = logger.filePath();
            // clang-format off
            line = __LINE__; qInfo() << "hello" << 42;
            // clang-format on
        }
        // Leaving the block destroyed the logger, and the destructor writes the quit line checked
        // below.
        QCOMPARE(path, dir.filePath(QStringLiteral("log/Valmora.log")));
        const QString text = readAll(path);
        // Each line reads [timestamp with milliseconds][v<version>][level][thread], with 0xMain
        // for the main thread, then file:line(function) and the message; qInfo joins "hello" and
        // 42 with a space.
        const QRegularExpression layout(
            QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[v1\.2\.0-221103182620\]\[INFO\]\[0xMain\])"
                           R"(tests/unit/tst_logger\.cpp:%1\(void TestLogger::writesTheLineLayout\(\)\) hello 42$)")
                .arg(line),
            QRegularExpression::MultilineOption);
        QVERIFY2(layout.match(text).hasMatch(), qPrintable(text));
        // The start banner indents each of its lines by seven spaces.
        QVERIFY(text.contains(QStringLiteral("       Valmora\n       Version 1.2.0-221103182620\n       Build at ")));
        QVERIFY(text.contains(QStringLiteral("Quit. Process running time: ")));
    }

    // One message is one line: what a page or a server hands the client cannot forge a line of its own.
    void controlCharactersAreEscaped_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << QStringLiteral("Emergency on by 10.213.0.2")
                               << QStringLiteral("Emergency on by 10.213.0.2");
        QTest::newRow("a forged line") << QStringLiteral("x\n[2030-01-01 00:00:00.000][v1][INFO][0xMain]forged")
                                       << QStringLiteral("x\\n[2030-01-01 00:00:00.000][v1][INFO][0xMain]forged");
        QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
        QTest::newRow("terminal escape") << QStringLiteral("\x1b[2Jgone") << QStringLiteral("\\x1b[2Jgone");
        QTest::newRow("next line and separators")
            << QString(QChar(0x85)) + QChar(0x2028) + QChar(0x2029) << QStringLiteral("\\x85\\u2028\\u2029");
        QTest::newRow("tab, backslash and chinese stay")
            << QStringLiteral("a\tb\\c 考试") << QStringLiteral("a\tb\\c 考试");
    }
    void controlCharactersAreEscaped()
    {
        QFETCH(QString, message);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QString path;
        {
            Logger logger(configIn(dir));
            path = logger.filePath();
            // noquote keeps qDebug from quoting and escaping the string itself, so any escaping
            // seen in the file comes from the logger.
            qInfo().noquote() << message;
        }
        const QStringList lines = readAll(path).split(QLatin1Char('\n'));
        // The function name in the line's context picks this test's line out from the banners.
        const auto line = std::find_if(lines.begin(), lines.end(), [](const QString &l) {
            return l.contains(QLatin1String("controlCharactersAreEscaped"));
        });
        QVERIFY(line != lines.end());
        QVERIFY2(line->endsWith(QLatin1Char(' ') + written), qPrintable(*line));
    }

    // The client's own banners keep their layout over several lines.
    void bannersKeepTheirLines()
    {
        // In logBanner's category, formatLine keeps the newlines, while the "default" category
        // below gets them escaped. An invalid QDateTime leaves the time field empty, and version
        // "1" shows as v1.
        QMessageLogContext context("f.cpp", 1, "f()", logBanner().categoryName());
        QCOMPARE(Logger::formatLine(QDateTime(), QStringLiteral("1"), QtInfoMsg, QStringLiteral("t"), context,
                                    QStringLiteral("\n    +--+\n    + a")),
                 QStringLiteral("[][v1][INFO][t]f.cpp:1(f()) \n    +--+\n    + a"));
        QMessageLogContext plain("f.cpp", 1, "f()", "default");
        QCOMPARE(Logger::formatLine(QDateTime(), QStringLiteral("1"), QtInfoMsg, QStringLiteral("t"), plain,
                                    QStringLiteral("\n    +--+")),
                 QStringLiteral("[][v1][INFO][t]f.cpp:1(f()) \\n    +--+"));
    }

    void fileThresholdFollowsLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("dropped");
        const QString d = QStringLiteral("[DEBUG]"), i = QStringLiteral("[INFO]"), w = QStringLiteral("[WARN]"),
                      e = QStringLiteral("[ERROR]");
        // Each level writes its own messages and those of every level above it.
        QTest::newRow("debug") << int(QtDebugMsg) << QStringList{d, i, w, e} << QStringList{};
        QTest::newRow("info (default)") << int(QtInfoMsg) << QStringList{i, w, e} << QStringList{d};
        QTest::newRow("warning") << int(QtWarningMsg) << QStringList{w, e} << QStringList{d, i};
        QTest::newRow("critical") << int(QtCriticalMsg) << QStringList{e} << QStringList{d, i, w};
        // A value that is no Qt message type falls back to the info threshold.
        QTest::newRow("unknown level means info") << 99 << QStringList{i, w, e} << QStringList{d};
    }
    void fileThresholdFollowsLevel()
    {
        QFETCH(int, level);
        QFETCH(QStringList, written);
        QFETCH(QStringList, dropped);
        QTemporaryDir dir;
        Logger::Config config = configIn(dir);
        config.level = level;
        QString path;
        {
            Logger logger(config);
            path = logger.filePath();
            qDebug("marker debug");
            qInfo("marker info");
            qWarning("marker warning");
            qCritical("marker critical");
        }
        // Only the marker lines are checked, so banner lines cannot match the level tags.
        const QStringList lines = readAll(path).split(QLatin1Char('\n')).filter(QStringLiteral("marker"));
        for (const QString &tag : written)
            QVERIFY2(!lines.filter(tag).isEmpty(), qPrintable(tag));
        for (const QString &tag : dropped)
            QVERIFY2(lines.filter(tag).isEmpty(), qPrintable(tag));
    }

    void namesThreadsByObjectName()
    {
        QTemporaryDir dir;
        QString path;
        {
            Logger logger(configIn(dir));
            path = logger.filePath();
            // The object name set before start becomes the thread field, and wait() keeps the
            // message inside the logger's lifetime.
            std::unique_ptr<QThread> worker(QThread::create([] { qInfo("from the worker"); }));
            worker->setObjectName(QStringLiteral("NeipcThread"));
            worker->start();
            worker->wait();
        }
        QVERIFY(readAll(path).contains(QStringLiteral("[INFO][NeipcThread]")));
    }

    void continuesTheFileAndStopsAtTeardown()
    {
        QTemporaryDir dir;
        QString path;
        {
            Logger first(configIn(dir));
            path = first.filePath();
            qInfo("first run");
        }
        // No Logger is alive at this point, so this message does not reach the file.
        qInfo("between runs");
        {
            // The second Logger opens the same path and keeps what the first one wrote.
            Logger second(configIn(dir));
            qInfo("second run");
        }
        const QString text = readAll(path);
        QVERIFY(text.contains(QStringLiteral("first run")));
        QVERIFY(text.contains(QStringLiteral("second run")));
        QVERIFY(!text.contains(QStringLiteral("between runs")));
    }

    void rollsOverKeepingBackups()
    {
        QTemporaryDir dir;
        Logger::Config config = configIn(dir);
        config.maxFileSize = 4096;
        config.maxBackups = 3;
        {
            Logger logger(config);
            // Each line carries over 150 bytes, so 200 lines exceed 30000 bytes and force several
            // rollovers past the 4096-byte limit; only three backups survive.
            const QByteArray filler(150, 'x');
            for (int n = 0; n < 200; ++n)
                qInfo("%d %s", n, filler.constData());
        }
        const QDir logDir(dir.filePath(QStringLiteral("log")));
        QStringList files = logDir.entryList(QDir::Files);
        // Sorting puts Valmora.log last, because '1' to '3' sort before 'l'.
        files.sort();
        QCOMPARE(files, QStringList({QStringLiteral("Valmora.1.log"), QStringLiteral("Valmora.2.log"),
                                     QStringLiteral("Valmora.3.log"), QStringLiteral("Valmora.log")}));
        for (const QString &f : files)
            QVERIFY(QFileInfo(logDir.filePath(f)).size() <= 4096);
        // The newest line, number 199, is in the current file.
        QVERIFY(readAll(logDir.filePath(QStringLiteral("Valmora.log"))).contains(QStringLiteral(" 199 x")));
    }

    void runningTimeText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00.000");
        QTest::newRow("999 ms") << qint64(999) << QStringLiteral("00:00:00.999");
        QTest::newRow("just under a day") << qint64(86399999) << QStringLiteral("23:59:59.999");
        // A day prefix appears from 86400000 ms on; below that, hours run up to 23.
        QTest::newRow("one day") << qint64(86400000) << QStringLiteral("1d 00:00:00.000");
        // 90061001 = 86400000 + 3600000 + 60000 + 1000 + 1.
        QTest::newRow("1d 1h 1m 1s 1ms") << qint64(90061001) << QStringLiteral("1d 01:01:01.001");
        QTest::newRow("40 days") << qint64(40) * 86400000 + 5 << QStringLiteral("40d 00:00:00.005");
        // A negative time prints as "oo".
        QTest::newRow("negative") << qint64(-1) << QStringLiteral("oo");
    }
    void runningTimeText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(Logger::runningTimeText(ms), text);
    }

    // A fatal message ends the process; the probe shows that the line and the callback come first.
    void fatalMessageIsLoggedThenCallbackRuns()
    {
        QTemporaryDir dir;
        QProcess probe;
        // LOG_PROBE names a helper program that logs a fatal message into the given directory; a
        // fatal message ends the process, so it cannot be raised inside this one.
        probe.start(QStringLiteral(LOG_PROBE), {QStringLiteral("fatal"), dir.path()});
        QVERIFY(probe.waitForFinished(30000));
        // The fatal message ends the probe abnormally, hence CrashExit.
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        const QString log = readAll(dir.filePath(QStringLiteral("log/Valmora.log")));
        QVERIFY2(log.contains(QStringLiteral("[FATAL][0xMain]")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("Failed to create OpenGL context for format")));
        // The callback wrote the message text to its own file before the process ended.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("callback"))),
                 QStringLiteral("Failed to create OpenGL context for format"));
    }
};

// Runs the tests under a QCoreApplication, which holds the application name and version.
QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
