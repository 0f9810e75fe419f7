/*
 * Drives EmergencyControl through the hub's emergency(bool) and emerlock(bool) signals and checks
 * what it leaves in AppState (emergency, emerLock, emerRequest), which emergencyShown and
 * emergencyRequested signals it sends, and the info lines it logs. AppState and AppEvent are
 * shared singletons that outlive each row, so init resets the three fields and the captured log
 * before every row, and each row makes its own control. The table gives event sequences with the
 * expected end state, signals and log. The last case sends the command from another thread and
 * checks where the reaction is delivered.
 */
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/App/EmergencyControl.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Info lines in the order the control logged them; emptied by init.
QStringList g_log;

// Only info messages are kept; every other type is dropped, as this handler replaces the default
// one.
void captureLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtInfoMsg)
        g_log << message;
}

// The first argument of each recorded emission as a bool, in emission order; an empty list means
// the signal never fired.
QList<bool> flags(const QSignalSpy &spy)
{
    QList<bool> list;
    for (const QList<QVariant> &call : spy)
        list << call.at(0).toBool();
    return list;
}

} // namespace

// The emergency state without a browser: what the invigilator's commands and the page's lock leave in the one
// store, and what the browser and the pages are told.
class TestEmergency : public QObject
{
    Q_OBJECT

private slots:
    // Installed once for the whole run, before any row.
    void initTestCase() { qInstallMessageHandler(captureLog); }

    // The three fields are reset by hand because the singleton keeps whatever the previous row
    // left.
    void init()
    {
        AppState *state = AppState::instance();
        state->emergency = false;
        state->emerLock = false;
        state->emerRequest = false;
        g_log.clear();
    }

    void table_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("request");
        QTest::addColumn<QList<bool>>("shownSignals");
        QTest::addColumn<QList<bool>>("requestSignals");
        QTest::addColumn<QStringList>("log");

        // Splits a row's text at spaces into its events, so "lock on" is two events.
        const auto ev = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        const QString on = QStringLiteral("Emergency on");
        const QString off = QStringLiteral("Emergency off");
        const QString isLocked = QStringLiteral("Emergency is locked");
        const QString lock = QStringLiteral("emergency lock");
        const QString unlock = QStringLiteral("emergency unlock");
        using B = QList<bool>;
        // clang-format off
        QTest::newRow("on") << ev("on") << true << false << true << B{true} << B{true} << QStringList{on};
        // Each command changes the request and the shown state together; a repeated on (next row)
        // changes neither, so nothing more is sent or logged.
        QTest::newRow("on, off") << ev("on off") << false << false << false << B{true, false} << B{true, false} << QStringList{on, off};
        QTest::newRow("on twice") << ev("on on") << true << false << true << B{true} << B{true} << QStringList{on};
        // off when nothing is shown sends no signal and logs nothing.
        QTest::newRow("off at start") << ev("off") << false << false << false << B{} << B{} << QStringList{};
        // While locked, a command only records the request: emergency stays, emergencyRequested
        // fires, and "Emergency is locked" is logged in place of the command.
        QTest::newRow("on while locked") << ev("lock on") << false << true << true << B{} << B{true} << QStringList{lock, isLocked};
        // unlock applies a pending request that differs from what is shown, sending emergencyShown
        // and logging it like a direct command.
        QTest::newRow("on while locked, then unlock") << ev("lock on unlock") << true << false << true << B{true} << B{true} << QStringList{lock, isLocked, unlock, on};
        // The request ends equal to what is shown, so unlock has nothing to apply: no
        // emergencyShown and no on or off in the log.
        QTest::newRow("on and off while locked, then unlock") << ev("lock on off unlock") << false << false << false << B{} << B{true, false} << QStringList{lock, isLocked, isLocked, unlock};
        QTest::newRow("unlock before any command") << ev("unlock") << false << false << false << B{} << B{} << QStringList{unlock};
        // Locking while shown keeps it shown; off only lowers the request until the unlock in the
        // next row applies it.
        QTest::newRow("off while locked in emergency") << ev("on lock off") << true << true << false << B{true} << B{true, false} << QStringList{on, lock, isLocked};
        QTest::newRow("off while locked in emergency, then unlock") << ev("on lock off unlock") << false << false << false << B{true, false} << B{true, false} << QStringList{on, lock, isLocked, unlock, off};
        // clang-format on
    }
    void table()
    {
        QFETCH(QStringList, events);
        QFETCH(bool, shown);
        QFETCH(bool, locked);
        QFETCH(bool, request);
        QFETCH(QList<bool>, shownSignals);
        QFETCH(QList<bool>, requestSignals);
        QFETCH(QStringList, log);

        AppState *state = AppState::instance();
        AppEvent *hub = AppEvent::instance();
        // A fresh control per row over the same shared state and hub, made before the spies and
        // before any emit.
        EmergencyControl control(state, hub);
        QSignalSpy shownSpy(hub, &AppEvent::emergencyShown);
        QSignalSpy requestSpy(hub, &AppEvent::emergencyRequested);
        // "on" and "off" become emergency(bool); every other word is emerlock, true only for
        // "lock".
        for (const QString &event : qAsConst(events)) {
            if (event == QLatin1String("on") || event == QLatin1String("off"))
                emit hub->emergency(event == QLatin1String("on"));
            else
                emit hub->emerlock(event == QLatin1String("lock"));
        }

        QCOMPARE(bool(state->emergency), shown);
        QCOMPARE(state->emerLock, locked);
        QCOMPARE(state->emerRequest, request);
        QCOMPARE(flags(shownSpy), shownSignals);
        QCOMPARE(flags(requestSpy), requestSignals);
        QCOMPARE(g_log, log);
    }

    // The invigilator's command comes from the link's thread; the state changes in the owner's thread, and the
    // browser hears of it there.
    void commandFromAnotherThread()
    {
        // The command is emitted on a thread the test starts, while control belongs to this one.
        EmergencyControl control(AppState::instance(), AppEvent::instance());
        QThread *heardOn = nullptr;
        QObject receiver;
        // receiver lives on this thread and is the slot's context, so heardOn is set on whichever
        // thread that connection delivers to.
        connect(AppEvent::instance(), &AppEvent::emergencyShown, &receiver,
                [&heardOn] { heardOn = QThread::currentThread(); });
        std::unique_ptr<QThread> link(QThread::create([] { emit AppEvent::instance()->emergency(true); }));
        link->start();
        // A five-second bound on the join, so a stuck emit fails the test instead of hanging it.
        QVERIFY(link->wait(5000));
        // QTRY_VERIFY keeps this thread's event loop running until the slot has run, which lets
        // queued deliveries arrive.
        QTRY_VERIFY(heardOn);
        QCOMPARE(heardOn, QThread::currentThread());
        QVERIFY(AppState::instance()->emergency);
    }
};

// A core application is enough: signals and queued connections need an event loop, not a GUI.
QTEST_GUILESS_MAIN(TestEmergency)
#include "tst_emergency.moc"
