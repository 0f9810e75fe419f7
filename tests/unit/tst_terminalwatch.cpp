#include "common/hook/linux/TerminalWatch.h"
#include "support/MessageLog.h"

#include <QTemporaryDir>
#include <QtTest>

// The watch over the terminal on show, with a file of the test in place of the kernel's.

namespace {

// Stands for a file that cannot be read.
const QString kNoFile = QStringLiteral("(no file)");

void show(const QString &path, const QString &terminal)
{
    QFile::remove(path);
    if (terminal == kNoFile)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // As the kernel writes it.
    file.write(terminal.toLatin1() + '\n');
}

} // namespace

class TestTerminalWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { messagelog::install(); }
    void init() { messagelog::messages().clear(); }

    void reportsTheFirstChange_data()
    {
        QTest::addColumn<QString>("vtnr");        // the session's XDG_VTNR
        QTest::addColumn<QString>("atLock");      // on show when the lock goes on
        QTest::addColumn<QStringList>("later");   // on show at each check after
        QTest::addColumn<QString>("evidence");    // of the incident after the last check, empty for none
        QTest::addColumn<QString>("firstLogged"); // the line that starts the log

        // Terminals as text, the checks' terminals separated by spaces ("-" for a file that cannot be read).
        const auto row = [](const char *name, const char *vtnr, const char *atLock, const char *later,
                            const char *evidence, const char *session) {
            QStringList checks = QString::fromUtf8(later).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            checks.replaceInStrings(QRegularExpression(QStringLiteral("^-$")), kNoFile);
            QTest::newRow(name) << QString::fromUtf8(vtnr) << QString::fromUtf8(atLock) << checks
                                << QString::fromUtf8(evidence)
                                << QStringLiteral("Terminal switches watched: the session's terminal is %1")
                                       .arg(QString::fromUtf8(session));
        };
        row("same terminal", "", "tty2", "tty2 tty2", "", "tty2");
        row("changed", "", "tty2", "tty2 tty3", "tty2 → tty3", "tty2");
        row("changed back: still reported", "", "tty2", "tty3 tty2 tty2", "tty2 → tty3", "tty2");
        row("changed twice: the first change kept", "", "tty2", "tty3 tty4", "tty2 → tty3", "tty2");
        row("unreadable later: no change", "", "tty2", "- tty2", "", "tty2");
        row("XDG_VTNR names the session's terminal", "2", "tty2", "tty2", "", "tty2");
        // Started while another terminal was on show than the session's.
        row("XDG_VTNR set, another terminal on show", "7", "tty1", "tty1", "tty7 → tty1", "tty7");
        row("XDG_VTNR not a number: the terminal on show", "seat0", "tty3", "tty3 tty4", "tty3 → tty4", "tty3");
    }
    void reportsTheFirstChange()
    {
        QFETCH(QString, vtnr);
        QFETCH(QString, atLock);
        QFETCH(QStringList, later);
        QFETCH(QString, evidence);
        QFETCH(QString, firstLogged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("active"));
        show(path, atLock);

        TerminalWatch watch(path, vtnr);
        QVERIFY(watch.watching());
        std::optional<util::LockIncident> incident;
        QString firstAt;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        for (const QString &terminal : qAsConst(later)) {
            show(path, terminal);
            incident = watch.check();
            if (incident && firstAt.isEmpty())
                firstAt = incident->at;
            // The time stays the first change's, whatever is on show later.
            QTest::qWait(5);
        }
        QCOMPARE(incident.has_value(), !evidence.isEmpty());
        if (incident) {
            QCOMPARE(incident->id, QStringLiteral("terminal"));
            QCOMPARE(incident->title, QStringLiteral("考试期间切换了终端"));
            QCOMPARE(incident->evidence, evidence);
            QCOMPARE(incident->at, firstAt);
            const QDateTime at = QDateTime::fromString(incident->at, Qt::ISODateWithMs);
            QVERIFY2(at.isValid() && at.timeSpec() == Qt::UTC && at >= before.addMSecs(-1) &&
                         at <= QDateTime::currentDateTimeUtc(),
                     qPrintable(incident->at));
        }
        // One line when the watch begins, one when the terminal changes: not one for every check.
        QStringList expected{firstLogged};
        if (!evidence.isEmpty())
            expected << QStringLiteral("The terminal changed during the exam: %1")
                            .arg(QString(evidence).replace(QStringLiteral("→"), QStringLiteral("->")));
        QCOMPARE(messagelog::messages(), expected);
    }

    // Containers and some machines have no terminals: nothing is watched, and the log says so once.
    void unreadableAtLockWatchesNothing_data()
    {
        QTest::addColumn<QString>("vtnr");
        QTest::newRow("XDG_VTNR not set") << QString();
        QTest::newRow("XDG_VTNR set") << QStringLiteral("2");
    }
    void unreadableAtLockWatchesNothing()
    {
        QFETCH(QString, vtnr);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("active"));
        TerminalWatch watch(path, vtnr);
        QVERIFY(!watch.watching());
        show(path, QStringLiteral("tty3"));
        QVERIFY(!watch.check());
        QCOMPARE(messagelog::messages(),
                 QStringList{QStringLiteral("The terminal on show cannot be read from %1 - terminal switches are "
                                            "not watched")
                                 .arg(path)});
    }
};

QTEST_GUILESS_MAIN(TestTerminalWatch)
#include "tst_terminalwatch.moc"
