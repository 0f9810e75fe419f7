/*
 * Tests the lock's policy switching, its undo at session end and the cursor clip edges.
 * FakeService replays a row's scripted connection attempts through the ServiceLink callbacks and
 * records connect, lock or unlock, and close in order, so each row checks the exact call sequence
 * besides the returned Outcome. The client's own policy writes are a lambda that notes it ran and
 * returns the row's failure text, empty when everything was written. Rows also check the log,
 * flattened by logText, and the single incident built from the missing-policy text.
 */
#include "common/hook/CursorClip.h"
#include "common/hook/PolicyOutcome.h"
#include "common/hook/SessionEnd.h"

#include <QtTest>

#include <deque>

using util::policy::ServiceLink;

namespace {

// One connection attempt to the service as a row scripts it: not reached with a system error, or reached with
// the reply the call gets and whether the connection still stands after it (a broken pipe closes it).
struct Attempt
{
    // False makes connect fail with connectError; the rest of the attempt is then unused.
    bool reached = false;
    unsigned long connectError = 0;
    service::Reply reply;
    // False models a broken pipe: the call still returns the reply, but the client sees the
    // connection gone and may connect again.
    bool connectedAfter = false;
};

// Rows use error 2 for no service at all (logged as info) and 5 for a refusal to admit the client
// (logged as a warning).
Attempt notReached(unsigned long error)
{
    return Attempt{false, error, {}, false};
}

Attempt answered(bool ok, long code, const char *text)
{
    return Attempt{true, 0, service::Reply{ok, code, text}, true};
}

// Like answered with a failing reply, but connectedAfter is false, which is what makes the client
// retry on a new connection.
Attempt broke(long code, const char *text)
{
    return Attempt{true, 0, service::Reply{false, code, text}, false};
}

// A service that plays the row's attempts in order and records what the client did with it.
class FakeService
{
public:
    explicit FakeService(std::deque<Attempt> attempts) : m_attempts(std::move(attempts)) {}

    ServiceLink link()
    {
        ServiceLink link;
        // An open connection returns true without consuming an attempt; once the script is used
        // up, each further connect fails with kNoService.
        link.connect = [this] {
            m_events << QStringLiteral("connect");
            if (m_connected)
                return true;
            if (m_attempts.empty()) {
                m_error = util::policy::kNoService;
                return false;
            }
            // The consumed attempt stays current, so the next call answers with its reply.
            m_current = m_attempts.front();
            m_attempts.pop_front();
            m_connected = m_current.reached;
            m_error = m_current.connectError;
            return m_connected;
        };
        link.error = [this] { return m_error; };
        link.call = [this](const service::Request &request) {
            m_events << (request.command == service::Command::Lock     ? QStringLiteral("lock")
                         : request.command == service::Command::Unlock ? QStringLiteral("unlock")
                                                                       : QStringLiteral("other request"));
            // A call with no connection gets this reply, so a call made out of order shows up in
            // the outcome.
            if (!m_connected)
                return service::Reply{false, 2404, "not connected to the service"};
            // Applied before returning, so a connected() check right after the call already sees a
            // broken pipe.
            m_connected = m_current.connectedAfter;
            return m_current.reply;
        };
        link.connected = [this] { return m_connected; };
        link.close = [this] {
            // Recorded even when nothing is open, which the session-end rows rely on.
            m_events << QStringLiteral("close");
            m_connected = false;
        };
        return link;
    }

    // Stands for a connection kept from the lock to the session's end.
    void setConnected(bool connected) { m_connected = connected; }
    bool connected() const { return m_connected; }
    QStringList events() const { return m_events; }

private:
    std::deque<Attempt> m_attempts;
    Attempt m_current;
    bool m_connected = false;
    unsigned long m_error = 0;
    QStringList m_events;
};

// Only QtWarningMsg is labelled "warning"; every other message type reads as "info".
QStringList logText(const std::vector<util::policy::LogLine> &log)
{
    QStringList lines;
    for (const util::policy::LogLine &line : log)
        lines << (line.type == QtWarningMsg ? QStringLiteral("warning: ") : QStringLiteral("info: ")) + line.text;
    return lines;
}

} // namespace

// Needed for the attempts column of the data table.
Q_DECLARE_METATYPE(std::deque<Attempt>)

class TestWinLock : public QObject
{
    Q_OBJECT

private slots:
    void switchesPolicies_data()
    {
        // True asks switchPolicies to lock (Command::Lock), false to unlock.
        QTest::addColumn<bool>("enable");
        QTest::addColumn<std::deque<Attempt>>("attempts");
        QTest::addColumn<QString>("ownFailures");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("ownWritten");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QStringList>("log");

        const QString none;
        // The text own writes return when refused; rows where the service succeeds still pass it,
        // and expect own writes never to run.
        const QString refused = QStringLiteral("DisableTaskMgr 5, NoLogOff 5");
        const QString noService =
            QStringLiteral("info: No Valmora service here: the client writes the policy values itself");

        // Service success: no own writes, no close, so the connection stays for the session.
        QTest::newRow("service writes them, connection kept")
            << true << std::deque<Attempt>{answered(true, 0, "policies written for S-1-5-21-1")} << refused
            << QStringList{QStringLiteral("connect"), QStringLiteral("lock")} << false << true << none
            << QStringList{QStringLiteral("info: Valmora service: policies written for S-1-5-21-1")};
        QTest::newRow("no service, own writes succeed")
            << true << std::deque<Attempt>{notReached(2)} << none << QStringList{QStringLiteral("connect")} << true
            << true << none << QStringList{noService};
        QTest::newRow("no service, own writes refused")
            << true << std::deque<Attempt>{notReached(2)} << refused << QStringList{QStringLiteral("connect")} << true
            << false << QStringLiteral("policies not applied: DisableTaskMgr 5, NoLogOff 5")
            << QStringList{noService, QStringLiteral("warning: policies not applied: DisableTaskMgr 5, NoLogOff 5")};
        // Refusal is a warning, unlike the info for no service, yet own writes still run and their
        // success makes the policies applied.
        QTest::newRow("service does not admit the client, own writes succeed")
            << true << std::deque<Attempt>{notReached(5)} << none << QStringList{QStringLiteral("connect")} << true
            << true << none << QStringList{QStringLiteral("warning: Valmora service not reached, error 5")};
        // Both refuse: missing joins the own failure text and the service's reply text with ";
        // service: ", and the log also keeps the service's code.
        QTest::newRow("service refuses, own writes refused: both reasons reported")
            << true << std::deque<Attempt>{answered(false, 1021, "RegCreateKeyEx failed")} << refused
            << QStringList{QStringLiteral("connect"), QStringLiteral("lock")} << true << false
            << QStringLiteral("policies not applied: DisableTaskMgr 5, NoLogOff 5; service: RegCreateKeyEx failed")
            << QStringList{QStringLiteral("warning: Valmora service: RegCreateKeyEx failed error 1021"),
                           QStringLiteral("warning: policies not applied: DisableTaskMgr 5, NoLogOff 5; service: "
                                          "RegCreateKeyEx failed")};
        QTest::newRow("service refuses, own writes succeed")
            << true << std::deque<Attempt>{answered(false, 1021, "RegCreateKeyEx failed")} << none
            << QStringList{QStringLiteral("connect"), QStringLiteral("lock")} << true << true << none
            << QStringList{QStringLiteral("warning: Valmora service: RegCreateKeyEx failed error 1021")};
        // One broken pipe: connect and ask again, and the second reply decides, so own writes
        // never run.
        QTest::newRow("connection broke once: asked again on a new one")
            << true
            << std::deque<Attempt>{broke(109, "the request did not reach the service"),
                                   answered(true, 0, "policies written")}
            << refused
            << QStringList{QStringLiteral("connect"), QStringLiteral("lock"), QStringLiteral("connect"),
                           QStringLiteral("lock")}
            << false << true << none << QStringList{QStringLiteral("info: Valmora service: policies written")};
        // Two broken pipes stop the retries: the third attempt is never consumed, and missing
        // carries the last reply's text.
        QTest::newRow("connection broke twice: no third try, own writes refused")
            << true
            << std::deque<Attempt>{broke(109, "the request did not reach the service"),
                                   broke(258, "no reply from the service"), answered(true, 0, "too late")}
            << refused
            << QStringList{QStringLiteral("connect"), QStringLiteral("lock"), QStringLiteral("connect"),
                           QStringLiteral("lock")}
            << true << false
            << QStringLiteral("policies not applied: DisableTaskMgr 5, NoLogOff 5; service: no reply from the service")
            << QStringList{QStringLiteral("warning: Valmora service: no reply from the service error 258"),
                           QStringLiteral("warning: policies not applied: DisableTaskMgr 5, NoLogOff 5; service: "
                                          "no reply from the service")};
        // Reconnect after the break fails with error 2, taken as no service, so the earlier
        // service text is dropped from missing.
        QTest::newRow("connection broke, service gone since: no service reason")
            << true << std::deque<Attempt>{broke(109, "the request did not reach the service"), notReached(2)}
            << refused << QStringList{QStringLiteral("connect"), QStringLiteral("lock"), QStringLiteral("connect")}
            << true << false << QStringLiteral("policies not applied: DisableTaskMgr 5, NoLogOff 5")
            << QStringList{noService, QStringLiteral("warning: policies not applied: DisableTaskMgr 5, NoLogOff 5")};
        // Unlike a lock, an unlock closes the connection after the call.
        QTest::newRow("unlock through the service closes the connection")
            << false << std::deque<Attempt>{answered(true, 0, "policies cleared")} << refused
            << QStringList{QStringLiteral("connect"), QStringLiteral("unlock"), QStringLiteral("close")} << false
            << true << none << QStringList{QStringLiteral("info: Valmora service: policies cleared")};
        // Unlock refused by service and own writes: applied is false, yet missing stays empty and
        // only the log warns, with "not cleared".
        QTest::newRow("unlock refused everywhere: logged, nothing left for the invigilator")
            << false << std::deque<Attempt>{answered(false, 5, "access denied")} << refused
            << QStringList{QStringLiteral("connect"), QStringLiteral("unlock"), QStringLiteral("close")} << true
            << false << none
            << QStringList{QStringLiteral("warning: Valmora service: access denied error 5"),
                           QStringLiteral("warning: policies not cleared: DisableTaskMgr 5, NoLogOff 5; service: "
                                          "access denied")};
    }

    void switchesPolicies()
    {
        QFETCH(bool, enable);
        QFETCH(std::deque<Attempt>, attempts);
        QFETCH(QString, ownFailures);

        FakeService service(attempts);
        bool ownWritten = false;
        // ownWritten proves whether switchPolicies fell back to the client's own writes.
        const util::policy::Outcome outcome = util::policy::switchPolicies(enable, service.link(), [&] {
            ownWritten = true;
            return ownFailures;
        });

        // Compared whole, so extra or reordered calls fail the row.
        QTEST(service.events(), "events");
        QTEST(ownWritten, "ownWritten");
        QTEST(outcome.applied, "applied");
        QTEST(outcome.missing, "missing");
        QTEST(logText(outcome.log), "log");
    }

    void reportsMissingPoliciesToInvigilator()
    {
        // Passed through untouched, checked below as the incident's time.
        const QString at = QStringLiteral("2026-06-01T08:30:00.000Z");
        // No missing text, no incident.
        QVERIFY(util::policy::incidents(QString(), at).empty());

        const QString missing = QStringLiteral("policies not applied: NoLogOff 5; service: access denied");
        // Any missing text gives exactly one incident: fixed id and title, the text as evidence,
        // and the given time.
        const std::vector<util::LockIncident> incidents = util::policy::incidents(missing, at);
        QCOMPARE(incidents.size(), std::size_t(1));
        QCOMPARE(incidents[0].id, QStringLiteral("policies"));
        QCOMPARE(incidents[0].title, QStringLiteral("桌面策略未生效"));
        QCOMPARE(incidents[0].evidence, missing);
        QCOMPARE(incidents[0].at, at);
    }

    void undoesLockAtSessionEnd_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("steps");

        // The service's connection is closed either way: the service undoes its values when it ends.
        QTest::newRow("service connected: it clears its values first")
            << true
            << QStringList{QStringLiteral("unlock"),   QStringLiteral("close"),          QStringLiteral("own policies"),
                           QStringLiteral("hot keys"), QStringLiteral("taskbars shown"), QStringLiteral("quit")};
        // Without a connection no unlock is sent, but close is still called.
        QTest::newRow("no service connection")
            << false
            << QStringList{QStringLiteral("close"), QStringLiteral("own policies"), QStringLiteral("hot keys"),
                           QStringLiteral("taskbars shown"), QStringLiteral("quit")};
    }

    void undoesLockAtSessionEnd()
    {
        QFETCH(bool, connected);

        // Empty script: a connect here would fail, and the expected steps hold no connect, so the
        // undo never reconnects.
        FakeService service({});
        service.setConnected(connected);
        QStringList steps;
        util::SessionEndUndo undo;
        undo.clearOwnPolicies = [&] { steps << QStringLiteral("own policies"); };
        undo.restoreHotKeys = [&] { steps << QStringLiteral("hot keys"); };
        undo.showTaskBars = [&] { steps << QStringLiteral("taskbars shown"); };
        undo.quit = [&] { steps << QStringLiteral("quit"); };
        util::undoLockAtSessionEnd(service.link(), undo);

        // Service events come before the undo steps here, so this checks each group's own order,
        // not how the two interleave.
        QTEST(service.events() + steps, "steps");
        // Connected or not, the link ends closed.
        QVERIFY(!service.connected());
    }

    // Expected right and bottom are x + width and y + height, one past QRect::right() and
    // bottom(): QRect(1930, 12, 1000, 700) gives 2930 and 712, where right() is 2929.
    void confinesCursorToWholeRectangle_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("bottom");

        QTest::newRow("primary screen") << QRect(0, 0, 1920, 1080) << 0 << 0 << 1920 << 1080;
        QTest::newRow("second screen left of the primary") << QRect(-1280, 0, 1280, 1024) << -1280 << 0 << 0 << 1024;
        QTest::newRow("second screen above and left") << QRect(-1920, -1080, 1920, 1080) << -1920 << -1080 << 0 << 0;
        QTest::newRow("window on a second screen right of the primary")
            << QRect(1930, 12, 1000, 700) << 1930 << 12 << 2930 << 712;
        // A one-pixel rectangle spans 10 to 11 and 20 to 21, not an empty range.
        QTest::newRow("one pixel") << QRect(10, 20, 1, 1) << 10 << 20 << 11 << 21;
        // QRect() has zero width and height, so all four edges are 0.
        QTest::newRow("empty rectangle stays empty") << QRect() << 0 << 0 << 0 << 0;
        // An empty rectangle keeps its position: both edges sit at -800 and 50.
        QTest::newRow("empty rectangle left of the primary") << QRect(-800, 50, 0, 0) << -800 << 50 << -800 << 50;
    }

    void confinesCursorToWholeRectangle()
    {
        QFETCH(QRect, rect);

        const util::ClipEdges edges = util::clipEdges(rect);
        QTEST(edges.left, "left");
        QTEST(edges.top, "top");
        QTEST(edges.right, "right");
        QTEST(edges.bottom, "bottom");
    }
};

// Built without a QApplication, like the other unit test.
QTEST_APPLESS_MAIN(TestWinLock)
#include "tst_winlock.moc"
