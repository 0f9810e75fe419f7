#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The probe copied into a private directory under the client's name, as the client is deployed; it runs with
// that directory as its current directory, so "dump", "log" and the markers land there.
class Probe
{
public:
    Probe()
    {
        m_exe = m_dir.filePath(QStringLiteral("Valmora"));
        QFile::copy(QStringLiteral(CRASH_PROBE), m_exe);
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString dumpPath() const { return path(QStringLiteral("dump/Valmora-20221103-182620.dmp")); }
    QStringList dumps() const { return QDir(path(QStringLiteral("dump"))).entryList(QDir::Files); }

    // Runs the probe to its end; true when a signal ended it, with the signal's number in `signal`.
    bool runUntilSignal(const QStringList &args, int &signal)
    {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(m_exe, args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return false;
        }
        m_output = p.readAll();
        // For a process ended by a signal, the framework reports the signal's number as the exit code.
        signal = p.exitCode();
        return p.exitStatus() == QProcess::CrashExit;
    }
    QByteArray output() const { return m_output; }

private:
    QTemporaryDir m_dir;
    QString m_exe;
    QByteArray m_output;
};

} // namespace

// The crash handler in a process that really fails: what support staff find afterwards.
class TestCrash : public QObject
{
    Q_OBJECT

private slots:
    void crashLeavesReportLogLineAndCallback_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("signalText");
        QTest::addColumn<QString>("thread");
        QTest::newRow("null write on the main thread") << "segv" << SIGSEGV << "11 (SIGSEGV), code 1 (SEGV_MAPERR)"
                                                       << "0xMain";
        QTest::newRow("null write on a worker thread")
            << "segv-thread" << SIGSEGV << "11 (SIGSEGV), code 1 (SEGV_MAPERR)"
            << "CrashWorker";
        QTest::newRow("stack overflow, on the alternate stack") << "overflow" << SIGSEGV << "11 (SIGSEGV)"
                                                                << "0xMain";
        QTest::newRow("truncated mapping") << "bus" << SIGBUS << "7 (SIGBUS), code 2 (BUS_ADRERR)"
                                           << "0xMain";
        QTest::newRow("abort") << "abort" << SIGABRT << "6 (SIGABRT), code -6 (SI_TKILL)"
                               << "0xMain";
#if defined(__x86_64__) || defined(__i386__)
        QTest::newRow("illegal instruction") << "ill" << SIGILL << "4 (SIGILL), code 2 (ILL_ILLOPN)"
                                             << "0xMain";
        QTest::newRow("integer division by zero") << "fpe" << SIGFPE << "8 (SIGFPE), code 1 (FPE_INTDIV)"
                                                  << "0xMain";
#endif
    }
    void crashLeavesReportLogLineAndCallback()
    {
        QFETCH(QString, how);
        QFETCH(int, signal);
        QFETCH(QString, signalText);
        QFETCH(QString, thread);
        Probe probe;
        int endedBy = 0;
        QVERIFY2(probe.runUntilSignal({QStringLiteral("crash"), how}, endedBy), probe.output().constData());
        QCOMPARE(endedBy, signal);

        QCOMPARE(probe.dumps(), QStringList{QStringLiteral("Valmora-20221103-182620.dmp")});
        const QString report = readAll(probe.dumpPath());
        QVERIFY2(report.startsWith(QStringLiteral("Valmora crash report\nVersion: 1.2.0-221103182620\n"
                                                  "Time: 2022-11-03 18:26:20.123\n")),
                 qPrintable(report.left(400)));
        QVERIFY2(report.contains(QStringLiteral("\nSignal: ") + signalText), qPrintable(report.left(400)));
        QVERIFY(QRegularExpression(QStringLiteral("\nThread: \\d+ \\(%1\\)\n").arg(thread)).match(report).hasMatch());
        // The backtrace reaches into the probe itself, and the memory map places its addresses.
        const int backtrace = report.indexOf(QStringLiteral("\nBacktrace:\n"));
        const int map = report.indexOf(QStringLiteral("\nMemory map:\n"));
        QVERIFY(backtrace > 0 && map > backtrace);
        QVERIFY(report.mid(backtrace, map - backtrace).contains(QStringLiteral("Valmora(")));
        QVERIFY(report.mid(map).contains(probe.path(QStringLiteral("Valmora"))));

        // The critical line sits in the log file among the logger's own lines, in their layout.
        const QString log = readAll(probe.path(QStringLiteral("log/Valmora.log")));
        QVERIFY(log.contains(QStringLiteral("[INFO][0xMain]")));
        const QRegularExpression line(
            QStringLiteral(
                R"(^\[2022-11-03 18:26:20\.123\]\[v1\.2\.0-221103182620\]\[ERROR\]\[%1\])"
                R"(src/common/dump/dump_linux\.cpp:\d+\(.+\) Crash!!! file: "dump/Valmora-20221103-182620\.dmp"$)")
                .arg(thread),
            QRegularExpression::MultilineOption);
        QVERIFY2(line.match(log).hasMatch(), qPrintable(log));
        QVERIFY(QFileInfo::exists(probe.path(QStringLiteral("callback"))));
    }

    void secondCrashInTheSameSecondReplacesTheFile()
    {
        Probe probe;
        QDir().mkpath(probe.path(QStringLiteral("dump")));
        {
            QFile old(probe.dumpPath());
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4 << 20, 'x'));
        }
        int endedBy = 0;
        QVERIFY(probe.runUntilSignal({QStringLiteral("crash"), QStringLiteral("segv")}, endedBy));
        const QString report = readAll(probe.dumpPath());
        QVERIFY(report.startsWith(QStringLiteral("Valmora crash report\n")));
        QVERIFY(!report.contains(QLatin1Char('x') + QString(64, QLatin1Char('x'))));
    }

    // A traced process hands the fault to its debugger untouched: no report, no line, no callback.
    void underDebuggerNothingIsWritten()
    {
        Probe probe;
        {
            QFile status(probe.path(QStringLiteral("status")));
            QVERIFY(status.open(QIODevice::WriteOnly));
            status.write("Name:\tValmora\nState:\tR (running)\nTgid:\t4243\nPid:\t4243\nPPid:\t1\nTracerPid:\t4242\n");
        }
        int endedBy = 0;
        QVERIFY(probe.runUntilSignal(
            {QStringLiteral("crash"), QStringLiteral("segv"), probe.path(QStringLiteral("status"))}, endedBy));
        QCOMPARE(endedBy, SIGSEGV);
        QVERIFY(probe.dumps().isEmpty());
        QVERIFY(!readAll(probe.path(QStringLiteral("log/Valmora.log"))).contains(QStringLiteral("Crash!!!")));
        QVERIFY(!QFileInfo::exists(probe.path(QStringLiteral("callback"))));
    }

    // No report can be created: no line either, but the callback still runs and the process still ends.
    void unwritableDumpDirectoryStillRunsCallback()
    {
        Probe probe;
        {
            QFile blocker(probe.path(QStringLiteral("dump")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        int endedBy = 0;
        QVERIFY(probe.runUntilSignal({QStringLiteral("crash"), QStringLiteral("segv")}, endedBy));
        QCOMPARE(endedBy, SIGSEGV);
        QVERIFY(!readAll(probe.path(QStringLiteral("log/Valmora.log"))).contains(QStringLiteral("Crash!!!")));
        QVERIFY(QFileInfo::exists(probe.path(QStringLiteral("callback"))));
    }

    // The client's own callback: desktop OpenGL moves to OpenGL ES and the client starts again, but only after a
    // crash outside the application object's life.
    void crashFallback_data()
    {
        QTest::addColumn<bool>("withApp");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("desktop, no application object") << false << 1 << 2 << true;
        QTest::newRow("desktop, application object alive") << true << 1 << 1 << false;
        QTest::newRow("software stays") << false << 0 << 0 << false;
        QTest::newRow("OpenGL ES stays") << false << 2 << 2 << false;
    }
    void crashFallback()
    {
        QFETCH(bool, withApp);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, restarted);
        Probe probe;
        const QString ini = probe.path(QStringLiteral("user.ini"));
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("OpenGL/Level"), before);
            settings.setValue(QStringLiteral("Update/Ignore"), QStringLiteral("1.2.1"));
        }
        int endedBy = 0;
        QVERIFY(probe.runUntilSignal({QStringLiteral("fallback"), withApp ? QStringLiteral("1") : QStringLiteral("0")},
                                     endedBy));
        QCOMPARE(endedBy, SIGSEGV);
        QCOMPARE(probe.dumps().size(), 1);
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("OpenGL/Level")).toInt(), after);
        // The callback rewrites the file in a crashing process: nothing else in it may be lost.
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Update/Ignore")).toString(),
                 QStringLiteral("1.2.1"));
        const QString marker = probe.path(QStringLiteral("restarted"));
        if (restarted)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 20000);
        else
            QVERIFY(!QFileInfo::exists(marker));
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
