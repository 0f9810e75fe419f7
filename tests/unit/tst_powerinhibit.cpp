#include "common/hook/hook.h"
#include "support/PrivateBus.h"
#include "support/StandIn.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// The power, suspend and hibernate keys, the lid switch, sleep and idle, held through logind while the lock is
// on. A stand-in logind on a private bus plays the system bus; it hands out pipes and sees when every copy of a
// descriptor is closed, as logind does when it drops a lock.

namespace {

QList<QPair<QtMsgType, QString>> g_messages;
QtMessageHandler g_previous = nullptr;
void collect(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    g_messages.append({type, text});
    g_previous(type, context, text);
}

QStringList logged(QtMsgType type)
{
    QStringList texts;
    for (const auto &message : qAsConst(g_messages)) {
        if (message.first == type)
            texts << message.second;
    }
    return texts;
}

// Everything above debug, in order.
QStringList reported()
{
    QStringList texts;
    for (const auto &message : qAsConst(g_messages)) {
        if (message.first != QtDebugMsg)
            texts << message.second;
    }
    return texts;
}

QStringList items()
{
    return {QStringLiteral("handle-power-key"),
            QStringLiteral("handle-suspend-key"),
            QStringLiteral("handle-hibernate-key"),
            QStringLiteral("handle-lid-switch"),
            QStringLiteral("sleep"),
            QStringLiteral("idle")};
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The stand-in logind on the private bus, ended with the object.
class Logind
{
public:
    explicit Logind(const QStringList &arguments = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(LOGIND_STANDIN), arguments);
        m_ready = readUntil(QStringLiteral("ready"));
    }
    ~Logind()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    Logind(const Logind &) = delete;
    Logind &operator=(const Logind &) = delete;

    bool ready() const { return m_ready; }

    // Waits until the stand-in has reported everything it has seen so far, closed descriptors included: a
    // descriptor closed before this call shows in closed() after it.
    bool sync()
    {
        m_process.write("sync\n");
        return readUntil(QStringLiteral("synced"));
    }

    // The items whose every descriptor copy is closed by now.
    QStringList closedNow()
    {
        sync();
        return sorted(m_closed);
    }

    // The Inhibit calls received: what, who, why, mode.
    QList<QStringList> calls() const { return m_calls; }
    // The items whose every descriptor copy has been closed.
    QStringList closed() const { return m_closed; }

private:
    bool readUntil(const QString &marker)
    {
        for (;;) {
            while (m_process.canReadLine()) {
                QStringList fields = QString::fromUtf8(m_process.readLine()).chopped(1).split(QLatin1Char('\t'));
                const QString kind = fields.takeFirst();
                if (kind == marker)
                    return true;
                if (kind == QLatin1String("inhibit"))
                    m_calls << fields;
                else if (kind == QLatin1String("closed"))
                    m_closed << fields.value(0);
            }
            if (!m_process.waitForReadyRead(30000))
                return false;
        }
    }

    QProcess m_process;
    bool m_ready = false;
    QList<QStringList> m_calls;
    QStringList m_closed;
};

} // namespace

class TestPowerInhibit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(collect);
        QVERIFY2(!m_bus.address().isEmpty(), "dbus-daemon did not start");
        // The process connects to the system bus once, at its first use, and keeps that connection.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
    }

    void init() { g_messages.clear(); }

    void cleanup() { util::inhibitPower(false); }

    void noLogindOnTheBus()
    {
        util::inhibitPower(true);
        util::inhibitPower(false);
        QCOMPARE(reported(),
                 QStringList{QStringLiteral("No logind on the system bus: the power and sleep keys are not held")});
    }

    void holdsEachItemUntilReleased_data()
    {
        QTest::addColumn<QStringList>("refused");
        QTest::newRow("all granted") << QStringList();
        QTest::newRow("sleep refused") << QStringList{QStringLiteral("sleep")};
        QTest::newRow("power key refused") << QStringList{QStringLiteral("handle-power-key")};
        QTest::newRow("lid and idle refused")
            << QStringList{QStringLiteral("handle-lid-switch"), QStringLiteral("idle")};
        QTest::newRow("everything refused") << items();
    }
    void holdsEachItemUntilReleased()
    {
        QFETCH(QStringList, refused);
        QStringList arguments;
        for (const QString &item : qAsConst(refused))
            arguments << QStringLiteral("--refuse") << item;
        Logind logind(arguments);
        QVERIFY(logind.ready());
        QStringList granted;
        QStringList warnings;
        for (const QString &item : items()) {
            if (refused.contains(item))
                warnings << QStringLiteral("logind refused to hold %1: org.freedesktop.DBus.Error.AccessDenied: "
                                           "Permission denied")
                                .arg(item);
            else
                granted << item;
        }

        util::inhibitPower(true);
        QVERIFY(logind.sync());
        QList<QStringList> expectedCalls;
        for (const QString &item : items())
            expectedCalls << QStringList{item, QStringLiteral("Valmora"), QStringLiteral("An exam is running"),
                                         QStringLiteral("block")};
        QCOMPARE(logind.calls(), expectedCalls);
        QCOMPARE(logind.closed(), QStringList());
        QCOMPARE(logged(QtWarningMsg), warnings);
        QCOMPARE(logged(QtInfoMsg), granted.isEmpty() ? QStringList()
                                                      : QStringList{QStringLiteral("Held by logind while locked: ") +
                                                                    granted.join(QStringLiteral(", "))});

        g_messages.clear();
        util::inhibitPower(false);
        // The framework's own copies of the last answer go with its bus thread, an instant later.
        QTRY_COMPARE_WITH_TIMEOUT(logind.closedNow(), sorted(granted), 10000);
        QCOMPARE(reported(), granted.isEmpty() ? QStringList()
                                               : QStringList{QStringLiteral("Released by logind: ") +
                                                             granted.join(QStringLiteral(", "))});
    }

    // A program started during the exam inherits what the client has not marked close-on-exec: a lock it
    // inherited would outlive the client's release.
    void programStartedWhileHeldKeepsNoLock()
    {
        Logind logind;
        QVERIFY(logind.ready());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        util::inhibitPower(true);
        StandIn program(dir.path(), QStringLiteral("started"));
        QVERIFY(program.running());
        util::inhibitPower(false);

        QTRY_COMPARE_WITH_TIMEOUT(logind.closedNow(), sorted(items()), 10000);
        QVERIFY(program.running());
    }

    // A logind that does not answer costs the lock one time-out, not one per item, and holds nothing.
    void silentLogindStopsTheAsking()
    {
        Logind logind({QStringLiteral("--silent")});
        QVERIFY(logind.ready());

        util::inhibitPower(true);
        QVERIFY(logind.sync());
        QCOMPARE(logind.calls().size(), 1);
        QCOMPARE(logged(QtWarningMsg), QStringList{QStringLiteral("logind does not answer for handle-power-key "
                                                                  "(org.freedesktop.DBus.Error.NoReply): the "
                                                                  "remaining items are not asked for")});
        QCOMPARE(logged(QtInfoMsg), QStringList());
    }

    // The system bus connection is made once per process: a process of its own finds no bus at all.
    void noSystemBus()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(POWER_PROBE), QStringList());
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);

        QStringList lines;
        for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty() && !line.startsWith("debug\t"))
                lines << QString::fromUtf8(line);
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QLatin1String("info\tNo system bus (")), qPrintable(lines.first()));
        QVERIFY2(lines.first().endsWith(QLatin1String("): the power and sleep keys are not held")),
                 qPrintable(lines.first()));
    }

private:
    PrivateBus m_bus;
};

QTEST_GUILESS_MAIN(TestPowerInhibit)
#include "tst_powerinhibit.moc"
