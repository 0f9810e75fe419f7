#include "support/ClientProcess.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QtTest>

#include <csignal>

namespace {

// The value after a banner label, or a null text when the line is missing.
QString bannerValue(const QString &log, const QString &label)
{
    const QRegularExpression line(QStringLiteral("^    \\+ %1:\\s+(.*)$").arg(QRegularExpression::escape(label)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(log);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

class TestDiagnostics : public QObject
{
    Q_OBJECT

private slots:
    void startLogsTheSystemBanner()
    {
        ClientProcess client;
        client.start({QStringLiteral("--nohook")});
        QVERIFY(client.waitForLog(QStringLiteral("+ SSL:")));
        const QString log = client.logText();
        const QString border = QStringLiteral("    +") + QString(68, QLatin1Char('-'));
        // The banner starts on the line after its log line's prefix.
        QVERIFY2(log.contains(QStringLiteral("SysInfo::print() const) \n") + border + QLatin1Char('\n')),
                 qPrintable(log));
        for (const char *label : {"Arch", "Host", "OS", "Kernel", "CPU", "Mem", "SSL"})
            QVERIFY2(!bannerValue(log, QLatin1String(label)).trimmed().isEmpty(), label);
        QCOMPARE(bannerValue(log, QStringLiteral("Arch")), QSysInfo::buildCpuArchitecture());
        QCOMPARE(bannerValue(log, QStringLiteral("Host")), QSysInfo::machineHostName());
        QVERIFY(QRegularExpression(QStringLiteral(R"(^[1-9][\d.]* GB$)"))
                    .match(bannerValue(log, QStringLiteral("Mem")))
                    .hasMatch());
        QVERIFY(bannerValue(log, QStringLiteral("SSL")).contains(QStringLiteral(" / ")));
    }

    // A start that cannot even reach the display ends before the log exists; it still says why, on standard
    // error and in the log beside the client, with the framework's own words.
    void startWithoutADisplaySaysWhy()
    {
        ClientProcess client;
        client.env().remove(QStringLiteral("DISPLAY"));
        client.env().remove(QStringLiteral("WAYLAND_DISPLAY"));
        client.env().remove(QStringLiteral("QT_LOGGING_RULES"));
        client.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess *p = client.start({QStringLiteral("--nohook")});
        QVERIFY(p->waitForFinished(30000));
        QVERIFY(p->exitStatus() == QProcess::CrashExit || p->exitCode() != 0);
        const QString output = QString::fromLocal8Bit(p->readAll());
        QVERIFY2(output.contains(QStringLiteral("could not connect to display")), qPrintable(output));

        const QString log = client.logText();
        QVERIFY2(log.contains(QStringLiteral("could not connect to display")), qPrintable(log));
        const QRegularExpression fatal(QStringLiteral(R"(^\[[^\]]+\]\[v[^\]]*\]\[FATAL\]\[0xMain\].* )"
                                                      R"(This application failed to start)"),
                                       QRegularExpression::MultilineOption);
        QVERIFY2(fatal.match(log).hasMatch(), qPrintable(log));
        // The renderer stays: nothing was wrong with it.
        QCOMPARE(QSettings(client.path(QStringLiteral("user.ini")), QSettings::IniFormat)
                     .value(QStringLiteral("OpenGL/Level"))
                     .toInt(),
                 1);
    }

    // A crash while the client runs: a report beside it, the critical line in its log, and the process ended by
    // the signal. The application object was alive, so the renderer setting stays.
    void crashLeavesReportAndLogLine()
    {
        ClientProcess client;
        QProcess *p = client.start({QStringLiteral("--nohook")});
        QVERIFY(client.waitForLog(QStringLiteral("+ SSL:")));
        QCOMPARE(::kill(static_cast<pid_t>(p->processId()), SIGSEGV), 0);
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitStatus(), QProcess::CrashExit);
        QCOMPARE(p->exitCode(), SIGSEGV);

        const QStringList dumps = QDir(client.path(QStringLiteral("dump"))).entryList(QDir::Files);
        QCOMPARE(dumps.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^Valmora-\d{8}-\d{6}\.dmp$)")).match(dumps.first()).hasMatch(),
                 qPrintable(dumps.first()));
        QFile report(client.path(QStringLiteral("dump/") + dumps.first()));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(report.readAll());
        QVERIFY(text.startsWith(QStringLiteral("Valmora crash report\nVersion: 1.2.0-221103182620\n")));
        QVERIFY(text.contains(QStringLiteral("\nSignal: 11 (SIGSEGV), code 0 (SI_USER)\n")));

        const QRegularExpression line(QStringLiteral(R"(^\[[^\]]+\]\[v1\.2\.0-221103182620\]\[ERROR\]\[[^\]]+\].* )"
                                                     R"(Crash!!! file: "dump/%1"$)")
                                          .arg(QRegularExpression::escape(dumps.first())),
                                      QRegularExpression::MultilineOption);
        QVERIFY2(line.match(client.logText()).hasMatch(), qPrintable(client.logText().right(600)));
        QCOMPARE(QSettings(client.path(QStringLiteral("user.ini")), QSettings::IniFormat)
                     .value(QStringLiteral("OpenGL/Level"))
                     .toInt(),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
