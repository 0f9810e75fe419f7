#include "support/ClientProcess.h"
#include "support/StandIn.h"
#include "support/TestHttpServer.h"
#include "support/X11Tools.h"
#include "vlm/Config/CAppConfig.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <unistd.h>

// The locked client on a real X server with openbox: what a candidate and the machine see while it runs, after
// it ends, and after it was killed and repaired.

using namespace x11test;

namespace {

// A client with the desktop settings it changes (GNOME's, in a file of its own) and its console output.
struct LockedClient
{
    ClientProcess client;
    QByteArray console;

    QString settings() const
    {
        QFile f(client.path(QStringLiteral("home/.config/glib-2.0/settings/keyfile")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The three lockdown keys set to true, or none of them set.
    bool policiesOn() const
    {
        const QString text = settings();
        return text.contains(QStringLiteral("disable-lock-screen=true")) &&
               text.contains(QStringLiteral("disable-log-out=true")) &&
               text.contains(QStringLiteral("disable-user-switching=true"));
    }
    bool policiesReset() const { return !settings().contains(QStringLiteral("disable-")); }

    QString readConsole(QProcess *p)
    {
        console += p->readAll();
        return QString::fromUtf8(console);
    }

    // Starts the client locked; the process once its lock holds (the dock hidden, the policies on), else null.
    QProcess *startLocked(TestWindow &dock)
    {
        QProcess *p = client.start({});
        const bool held = client.waitForLog(QStringLiteral("hook true")) &&
                          dock.waitForState(QStringLiteral("IsUnMapped")) &&
                          QTest::qWaitFor([this] { return policiesOn(); }, 5000);
        return held ? p : nullptr;
    }

    // The lock markers beside the client.
    QStringList markers() const { return QDir(client.dir()).entryList({QStringLiteral("*.locked")}, QDir::Files); }
};

QString clientWindow(int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const QStringList ids = visibleWindows(QStringLiteral("^Valmora$"));
        if (!ids.isEmpty())
            return ids.first();
        QTest::qWait(100);
    }
    return QString();
}

// Adds to the client's copy of the check page a watcher that sends what the page shows to `base`: the cards of
// every rendering as JSON (/seen?cards=…), and /gone when the page is hidden or closed. The page's own code is
// untouched.
bool observeCheckPage(const QString &path, const QString &base)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray html = file.readAll();
    file.close();
    const QByteArray watcher = R"(<script>
(function () {
  var base = 'BASE';
  function report() {
    var cards = Array.prototype.map.call(document.querySelectorAll('#findings .finding'), function (c) {
      return {title: c.querySelector('h2').firstChild.textContent, level: c.querySelector('.level').textContent,
              evidence: c.querySelector('.evidence').textContent};
    });
    new Image().src = base + '/seen?cards=' + encodeURIComponent(JSON.stringify(cards));
  }
  new MutationObserver(report).observe(document.getElementById('findings'), {childList: true});
  function gone() { navigator.sendBeacon(base + '/gone'); }
  window.addEventListener('pagehide', gone);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden')
      gone();
  });
})();
</script>
</body>)";
    if (!html.contains("</body>"))
        return false;
    html.replace("</body>", QByteArray(watcher).replace("BASE", base.toUtf8()));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(html) == html.size();
}

// The cards of the check page's last rendering.
QJsonArray cardsShown(const TestHttpServer &server)
{
    const QList<TestHttpRequest> requests = server.requests();
    for (auto r = requests.crbegin(); r != requests.crend(); ++r) {
        if (r->path.startsWith("/seen?")) {
            const QUrlQuery query(QUrl::fromEncoded("http://x" + r->path));
            return QJsonDocument::fromJson(query.queryItemValue(QStringLiteral("cards"), QUrl::FullyDecoded).toUtf8())
                .array();
        }
    }
    return QJsonArray();
}

// Serves an exam page at /exam.html and makes it the client's main page, as a deployment does.
bool serveExam(TestHttpServer &server, ClientProcess &client)
{
    if (!server.start())
        return false;
    TestHttpResponse exam;
    exam.body = "<!DOCTYPE html><title>exam</title>exam";
    server.route("/exam.html", exam);
    CAppConfig settings;
    settings.init(client.path(QStringLiteral("Setting.ini")), true, 0);
    settings.setValue(QStringLiteral("Common/MainPage"), server.url(QStringLiteral("/exam.html")));
    return settings.sync();
}

bool hasSwallowed(const QString &log, const char *combination)
{
    return log.contains(QStringLiteral("KeySequence is been abort ") + QLatin1String(combination));
}

} // namespace

class TestLockdown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void lockedClientHoldsTheDesktop()
    {
        TestWindow dock("dock", QStringLiteral("test panel"));
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("copied before the exam"));
        const QMap<QString, QString> keys = keyActions();
        QVERIFY(serverActions(keys) > 0);

        LockedClient locked;
        ClientProcess &client = locked.client;
        QProcess *p = client.start({});
        const QString id = clientWindow();
        QVERIFY(!id.isEmpty());
        QVERIFY(client.waitForLog(QStringLiteral("hook true")));

        // The clipboard was read (this process served it) and emptied; the log counts it and never shows it.
        QVERIFY(client.waitForLog(QStringLiteral("Clipboard emptied, it held 22 characters of text")));
        QVERIFY(!client.logText().contains(QStringLiteral("copied before the exam")));
        QTRY_VERIFY(clipboard->text().isEmpty());
        // Whatever lands there during the exam goes at once, also from another program.
        clipboard->setText(QStringLiteral("slipped in"));
        QVERIFY(client.waitForLog(QStringLiteral("Clipboard emptied, it held 10 characters of text")));
        QTRY_VERIFY(clipboard->text().isEmpty());
        QVERIFY(dock.waitForState(QStringLiteral("IsUnMapped")));
        QTRY_VERIFY(locked.policiesOn());
        QTRY_VERIFY(netWmState(id).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
        QVERIFY(netWmState(id).contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")));
        QTRY_COMPARE(activeWindow(), id);
        QTRY_VERIFY(locked.readConsole(p).contains(QStringLiteral("clipCursor QRect(0,0 1280x800)")));
        QVERIFY(client.logText().contains(QStringLiteral("X11 cannot keep a window out of screen captures")));
        // The X server's own terminal switching is off, so Ctrl+Alt+F1 is a key like others.
        QCOMPARE(serverActions(keyActions()), 0);

        // System combinations and the clipboard shortcuts never reach the window manager or the window.
        type({QStringLiteral("alt+Tab"), QStringLiteral("super"), QStringLiteral("ctrl+c")});
        QTRY_VERIFY(hasSwallowed(client.logText(), "Ctrl+C"));
        QVERIFY(hasSwallowed(client.logText(), "Alt+Tab"));
        QVERIFY(hasSwallowed(client.logText(), "WinL"));
        QCOMPARE(activeWindow(), id);
        // Other keys do reach it: Alt+V shows the version.
        type({QStringLiteral("alt+v")});
        QTRY_COMPARE(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                              QString::number(p->processId())})
                         .split(QLatin1Char('\n'))
                         .size(),
                     2);

        // Alt+F4 still asks before quitting, although the grab keeps it from the window manager; the answer "是"
        // is a deliberate one (Alt+Y), Enter alone would keep the client.
        type({QStringLiteral("alt+F4")});
        QTRY_VERIFY(!visibleWindows(QStringLiteral("^退出$")).isEmpty());
        type({QStringLiteral("alt+y")});
        QTRY_VERIFY_WITH_TIMEOUT(p->state() == QProcess::NotRunning, 15000);
        QCOMPARE(p->exitCode(), 0);

        QVERIFY(client.logText().contains(QStringLiteral("hook false")));
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        QVERIFY(locked.policiesReset());
        QCOMPARE(keyActions(), keys);
        // A run that ended well leaves nothing for the next start to repair.
        QVERIFY(locked.markers().isEmpty());
    }

    void killedClientIsRepaired()
    {
        TestWindow dock("dock", QStringLiteral("test panel"));
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        LockedClient locked;
        ClientProcess &client = locked.client;
        QProcess *p = locked.startLocked(dock);
        QVERIFY(p);

        p->kill();
        QVERIFY(p->waitForFinished(10000));
        QTest::qWait(200);
        QCOMPARE(mapState(dock.id()), QStringLiteral("IsUnMapped"));
        QVERIFY(locked.policiesOn());
        QGuiApplication::clipboard()->setText(QStringLiteral("left behind"));
        QVERIFY(QDir(client.path(QStringLiteral("log"))).removeRecursively());

        QProcess *repair = client.start({QStringLiteral("--repair")});
        QTRY_VERIFY_WITH_TIMEOUT(repair->state() == QProcess::NotRunning, 30000);
        QCOMPARE(repair->exitStatus(), QProcess::NormalExit);
        QCOMPARE(repair->exitCode(), 0);
        QVERIFY(
            locked.readConsole(repair).contains(QStringLiteral("Clipboard emptied, it held 11 characters of text")));
        QTRY_VERIFY(QGuiApplication::clipboard()->text().isEmpty());
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        QVERIFY(locked.policiesReset());
        QVERIFY(!QFileInfo::exists(client.path(QStringLiteral("log"))));
        QVERIFY(visibleWindows(QStringLiteral("^Valmora$")).isEmpty());
        QVERIFY(locked.markers().isEmpty());
    }

    // The X server's own keys (terminal switching, killing the server) stay off when the locked client is killed:
    // the keymap is the server's, not the client's. The repair has nothing remembered and puts them back from the
    // keys' symbols, as they were.
    void killedClientLeavesServerKeysOffUntilRepaired()
    {
        KeymapOptions options(QStringLiteral("terminate:ctrl_alt_bksp"));
        const QMap<QString, QString> before = keyActions();
        QCOMPARE(serverActions(before), 13);
        LockedClient locked;
        ClientProcess &client = locked.client;
        QProcess *p = client.start({});
        QVERIFY(client.waitForLog(
            QStringLiteral("Server key actions (terminal switching, killing the server) switched off: 13")));
        QCOMPARE(serverActions(keyActions()), 0);

        p->kill();
        QVERIFY(p->waitForFinished(10000));
        QCOMPARE(serverActions(keyActions()), 0);

        QProcess *repair = client.start({QStringLiteral("--repair")});
        QTRY_VERIFY_WITH_TIMEOUT(repair->state() == QProcess::NotRunning, 30000);
        QCOMPARE(repair->exitCode(), 0);
        QVERIFY(locked.readConsole(repair).contains(
            QStringLiteral("Server key actions restored from the key symbols: 13")));
        QCOMPARE(keyActions(), before);
    }

    // The engine's debugging endpoint would let any program read and drive the exam page: a locked run has none,
    // however the environment asks for it (the engine reads a switch with one dash or two, and a quoted one); an
    // unlocked run keeps it for developers.
    void debuggingEndpointOnlyUnlocked_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value"); // %1: the port
        QTest::addColumn<QString>("dropped");
        const QString flags = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
        const QString debugging = QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING");
        const QString dropped = QStringLiteral("Locked run: engine switch dropped: remote-debugging-port");
        for (const bool locked : {true, false}) {
            const char *how = locked ? "locked: none" : "unlocked: as asked";
            QTest::addRow("%s, the engine's variable", how)
                << locked << debugging << QStringLiteral("127.0.0.1:%1")
                << QStringLiteral("Locked run: QTWEBENGINE_REMOTE_DEBUGGING ignored");
            QTest::addRow("%s, two dashes", how)
                << locked << flags << QStringLiteral("--disable-gpu --remote-debugging-port=%1") << dropped;
            QTest::addRow("%s, one dash", how)
                << locked << flags << QStringLiteral("--disable-gpu -remote-debugging-port=%1") << dropped;
            QTest::addRow("%s, quoted", how)
                << locked << flags << QStringLiteral("--disable-gpu \"--remote-debugging-port=%1\"") << dropped;
        }
    }
    void debuggingEndpointOnlyUnlocked()
    {
        QFETCH(bool, locked);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, dropped);
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        LockedClient run;
        ClientProcess &client = run.client;
        TestHttpServer server;
        QVERIFY(serveExam(server, client));
        client.env().insert(variable, value.arg(port));
        QProcess *p = client.start(locked ? QStringList() : QStringList{QStringLiteral("--nohook")});
        const auto answers = [port] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(3000);
        };
        const QString listening = QStringLiteral("DevTools listening on ws://127.0.0.1:%1/").arg(port);
        if (locked) {
            // The engine opens its endpoint when it starts, before it asks for the first page.
            QTRY_VERIFY_WITH_TIMEOUT(server.hits("/exam.html") >= 1, 30000);
            QVERIFY(client.logText().contains(dropped));
            QVERIFY(!client.logText().contains(QStringLiteral("engine switch dropped: disable-gpu")));
            QVERIFY(!run.readConsole(p).contains(listening));
            QVERIFY(!answers());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(run.readConsole(p).contains(listening), 20000);
            QVERIFY(answers());
        }
    }

    // The exam site is the deployment's: a locked run ignores a page given on the command line (the candidate's
    // own notes would otherwise be "the exam", with the bridge); an unlocked run, for trying pages, opens it.
    void mainPageOnlyUnlocked_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("locked: the deployment's") << true;
        QTest::newRow("unlocked: the one given") << false;
    }
    void mainPageOnlyUnlocked()
    {
        QFETCH(bool, locked);
        LockedClient run;
        ClientProcess &client = run.client;
        TestHttpServer server;
        QVERIFY(serveExam(server, client));
        TestHttpResponse notes;
        notes.body = "<!DOCTYPE html><title>notes</title>notes";
        server.route("/notes.html", notes);
        QStringList args{QStringLiteral("--main=") + server.url(QStringLiteral("/notes.html"))};
        if (!locked)
            args << QStringLiteral("--nohook");
        client.start(args);
        const QByteArray opened = locked ? "/exam.html" : "/notes.html";
        QTRY_VERIFY_WITH_TIMEOUT(server.hits(opened) >= 1, 30000);
        QCOMPARE(server.hits(locked ? "/notes.html" : "/exam.html"), 0);
        QCOMPARE(client.logText().count(QStringLiteral("--main is ignored in a locked run")), locked ? 1 : 0);
    }

    // Code preloaded into the client runs before its first line and sees everything: a locked start refuses,
    // says so in Chinese and in the log, and locks nothing. An unlocked run starts.
    void preloadedCodeRefusesALockedStart_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("locked: refused") << true;
        QTest::newRow("unlocked: runs") << false;
    }
    void preloadedCodeRefusesALockedStart()
    {
        QFETCH(bool, locked);
        LockedClient run;
        ClientProcess &client = run.client;
        // A library every process has anyway: what matters is that the loader was told to load one.
        client.env().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libc.so.6"));
        QProcess *p = client.start(locked ? QStringList() : QStringList{QStringLiteral("--nohook")});
        if (!locked) {
            QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
            QVERIFY(!client.logText().contains(QStringLiteral("refused")));
            return;
        }
        QVERIFY(client.waitForLog(QStringLiteral("Locked start refused: LD_PRELOAD is set: libc.so.6")));
        // The box waits for whoever reads it.
        QString box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visibleWindows(QStringLiteral("^警告$")).value(0)).isEmpty(), 30000);
        QCOMPARE(p->state(), QProcess::Running);
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
        type({QStringLiteral("Return")});
        QVERIFY(p->waitForFinished(15000));
        QCOMPARE(p->exitCode(), 1);
        QVERIFY(run.readConsole(p).contains(QStringLiteral("请举手联系监考老师")));
        QVERIFY(!client.logText().contains(QStringLiteral("hook true")));
        QVERIFY(run.settings().isEmpty());
    }

    // Variables that would load code into a locked client or run its engine from other files are ignored: a
    // stand-in for the engine's helper process would render the exam page, and runs only for an unlocked client.
    void codeLoadingVariablesOnlyUnlocked_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("locked: ignored") << true;
        QTest::newRow("unlocked: as asked") << false;
    }
    void codeLoadingVariablesOnlyUnlocked()
    {
        QFETCH(bool, locked);
        LockedClient run;
        ClientProcess &client = run.client;
        TestHttpServer server;
        QVERIFY(serveExam(server, client));
        const QString ran = client.path(QStringLiteral("helper-ran"));
        const QString helper = client.path(QStringLiteral("helper.sh"));
        {
            QFile script(helper);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\ntouch '" + ran.toUtf8() + "'\nexit 1\n");
        }
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        client.env().insert(QStringLiteral("QTWEBENGINEPROCESS_PATH"), helper);
        client.env().insert(QStringLiteral("QT_PLUGIN_PATH"), client.path(QStringLiteral("plugins")));
        client.start(locked ? QStringList() : QStringList{QStringLiteral("--nohook")});
        if (!locked) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ran), 30000);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/exam.html") >= 1, 30000);
        QVERIFY(!QFileInfo::exists(ran));
        const QString log = client.logText();
        QVERIFY(log.contains(QStringLiteral("Locked run: QTWEBENGINEPROCESS_PATH ignored (it was %1)").arg(helper)));
        QVERIFY(log.contains(QStringLiteral("Locked run: QT_PLUGIN_PATH ignored")));
    }

    // A repair leaves a running client's lock alone, also when started with other temporary and home folders,
    // where the client's name is out of sight (another network namespace), and from a copy of the client in another
    // folder (another name, another data folder): the lock markers name the process.
    void repairLeavesARunningClientsLock_data()
    {
        QTest::addColumn<bool>("otherNamespace");
        QTest::addColumn<bool>("copy");
        QTest::newRow("other TMPDIR, HOME and runtime folder") << false << false;
        QTest::newRow("another network namespace") << true << false;
        QTest::newRow("a copy of the client in another folder") << false << true;
    }
    void repairLeavesARunningClientsLock()
    {
        QFETCH(bool, otherNamespace);
        QFETCH(bool, copy);
        if (otherNamespace && ::geteuid() != 0)
            QSKIP("a network namespace of its own needs root");
        TestWindow dock("dock", QStringLiteral("test panel"));
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        LockedClient locked;
        ClientProcess &client = locked.client;
        QProcess *p = locked.startLocked(dock);
        QVERIFY(p);
        QCOMPARE(locked.markers().size(), 1);

        QTemporaryDir elsewhere;
        ClientProcess copied;
        ClientProcess &repairing = copy ? copied : client;
        // The same account's desktop settings, which the repair is to put back.
        repairing.env() = client.env();
        repairing.env().insert(QStringLiteral("TMPDIR"), elsewhere.path());
        repairing.env().insert(QStringLiteral("HOME"), elsewhere.path());
        repairing.env().insert(QStringLiteral("XDG_RUNTIME_DIR"), elsewhere.path());
        if (otherNamespace)
            repairing.setLauncher({QStringLiteral("unshare"), QStringLiteral("--net")});
        QProcess *repair = repairing.start({QStringLiteral("--repair")});
        QVERIFY(repair->waitForFinished(30000));
        QCOMPARE(repair->exitCode(), 1);
        QVERIFY(locked.readConsole(repair).contains(QStringLiteral("a client is running on this account")));
        QCOMPARE(p->state(), QProcess::Running);
        QCOMPARE(mapState(dock.id()), QStringLiteral("IsUnMapped"));
        QVERIFY(locked.policiesOn());
        QCOMPARE(locked.markers().size(), 1);

        // Once the client is gone, the same repair undoes what it left.
        p->kill();
        QVERIFY(p->waitForFinished(10000));
        QProcess *after = repairing.start({QStringLiteral("--repair")});
        QVERIFY(after->waitForFinished(30000));
        QCOMPARE(after->exitCode(), 0);
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        QTRY_VERIFY(locked.policiesReset());
        // A copy elsewhere has its own data folder; the client's own marker there goes at its next start.
        QCOMPARE(locked.markers().isEmpty(), !copy);
    }

    // Nobody has to remember --repair: the next start after a locked run died undoes what it left, first.
    void startAfterAKilledLockedRunRepairsFirst()
    {
        TestWindow dock("dock", QStringLiteral("test panel"));
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        LockedClient locked;
        ClientProcess &client = locked.client;
        QProcess *p = locked.startLocked(dock);
        QVERIFY(p);
        QCOMPARE(locked.markers().size(), 1);

        p->kill();
        QVERIFY(p->waitForFinished(10000));
        QCOMPARE(mapState(dock.id()), QStringLiteral("IsUnMapped"));

        client.start({QStringLiteral("--nohook")});
        QVERIFY(client.waitForLog(QStringLiteral("The last locked run did not end: its lock is undone first")));
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        QTRY_VERIFY(locked.policiesReset());
        QVERIFY(locked.markers().isEmpty());
        QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
    }

    // Another program holds the keyboard when the locked client starts: it would get Alt+Tab and the other system
    // keys. The exam page waits, behind a notice, until the client holds the keyboard; held for good, the client
    // ends with code 1 and leaves the desktop as it found it.
    void keyboardHeldByAnotherProgram_data()
    {
        QTest::addColumn<bool>("released");
        QTest::newRow("let go after a few seconds") << true;
        QTest::newRow("never let go") << false;
    }
    void keyboardHeldByAnotherProgram()
    {
        QFETCH(bool, released);
        TestWindow grabber("grab", QStringLiteral("keyboard holder"));
        QVERIFY(!grabber.id().isEmpty());
        LockedClient locked;
        ClientProcess &client = locked.client;
        QProcess *p = client.start({});
        QVERIFY(client.waitForLog(QStringLiteral("The keyboard is held by another program")));
        QTest::qWait(2500);
        QVERIFY(!client.logText().contains(QStringLiteral("打开主页")));
        if (released) {
            grabber.close();
            QVERIFY(client.waitForLog(QStringLiteral("the exam starts")));
            QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
            QVERIFY(client.logText().contains(QStringLiteral("Keyboard grab held")));
            return;
        }
        // Before it ends, the client tells the candidate whom to ask, in a box that waits for an answer; the
        // invigilator frees the keyboard and answers it.
        QVERIFY(client.waitForLog(QStringLiteral("The keyboard stayed held by another program for 30 s"), 60000));
        QString box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visibleWindows(QStringLiteral("^警告$")).value(0)).isEmpty(), 10000);
        QCOMPARE(p->state(), QProcess::Running);
        grabber.close();
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
        type({QStringLiteral("Return")});
        QVERIFY(p->waitForFinished(15000));
        QCOMPARE(p->exitCode(), 1);
        QVERIFY(!client.logText().contains(QStringLiteral("打开主页")));
        QVERIFY(locked.readConsole(p).contains(QStringLiteral("another program holds the keyboard")));
        QVERIFY(locked.markers().isEmpty());
        QTRY_VERIFY(locked.policiesReset());
    }

    // An exam centre that blocks listed programs: the locked client shows the check page instead of the exam, one
    // card per finding with its title and evidence, until the programs end; then the exam takes its place. With
    // "flag" the exam starts at once and the findings are only reported.
    void environmentCheckHoldsTheExamBack_data()
    {
        QTest::addColumn<QString>("level");
        QTest::newRow("block") << QStringLiteral("block");
        QTest::newRow("flag") << QStringLiteral("flag");
    }
    void environmentCheckHoldsTheExamBack()
    {
        QFETCH(QString, level);
        LockedClient locked;
        ClientProcess &client = locked.client;
        const QString first = QStringLiteral("vlmone%1").arg(QCoreApplication::applicationPid() % 10000000);
        const QString second = QStringLiteral("vlmtwo%1").arg(QCoreApplication::applicationPid() % 10000000);
        StandIn firstStandIn(client.dir(), first);
        StandIn secondStandIn(client.dir(), second);
        QVERIFY(firstStandIn.running() && secondStandIn.running());

        TestHttpServer server;
        QVERIFY(server.start());
        TestHttpResponse exam;
        exam.body = "<!DOCTYPE html><title>exam</title>exam";
        server.route("/exam.html", exam);
        TestHttpResponse beacon;
        beacon.status = 204;
        server.route("/seen", beacon);
        server.route("/gone", beacon);
        QVERIFY(observeCheckPage(client.path(QStringLiteral("html/checks.html")), server.baseUrl()));
        {
            CAppConfig settings;
            settings.init(client.path(QStringLiteral("Setting.ini")), true, 0);
            settings.setValue(QStringLiteral("Common/MainPage"), server.url(QStringLiteral("/exam.html")));
            settings.setValue(QStringLiteral("Check/Processes"), level);
            settings.setValue(QStringLiteral("Check/ProcessList"), QString(first + QLatin1Char(',') + second));
            // What the machine itself is (a virtual one, say) or how the test reaches it must not get in the way.
            settings.setValue(QStringLiteral("Check/VirtualMachine"), QStringLiteral("off"));
            settings.setValue(QStringLiteral("Check/RemoteControl"), QStringLiteral("off"));
            QVERIFY(settings.sync());
        }

        client.start({});
        QVERIFY(client.waitForLog(QStringLiteral("Check processes (%1): ").arg(level)));
        if (level == QLatin1String("flag")) {
            QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
            QTRY_COMPARE_WITH_TIMEOUT(server.hits("/exam.html"), 1, 30000);
            QVERIFY(!client.logText().contains(QStringLiteral("block the exam")));
            const QList<TestHttpRequest> requests = server.requests();
            QVERIFY(std::none_of(requests.cbegin(), requests.cend(),
                                 [](const TestHttpRequest &r) { return r.path.startsWith("/seen"); }));
            return;
        }
        QVERIFY(client.waitForLog(QStringLiteral("The environment checks block the exam: the check page is shown")));
        // The page as the candidate sees it: a card for each program, named in its title, with the process as
        // evidence, marked as what holds the exam back.
        const auto card = [](const QString &name) {
            return QJsonObject{{QStringLiteral("title"), QStringLiteral("检测到禁止运行的程序（%1）").arg(name)},
                               {QStringLiteral("level"), QStringLiteral("阻止考试")}};
        };
        QTRY_VERIFY_WITH_TIMEOUT(cardsShown(server).size() == 2, 60000);
        QJsonArray cards = cardsShown(server);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject c = cards.at(i).toObject();
            const QString name = i == 0 ? first : second;
            const qint64 pid = i == 0 ? firstStandIn.pid() : secondStandIn.pid();
            QCOMPARE(c.value(QStringLiteral("title")).toString(), card(name).value(QStringLiteral("title")).toString());
            QCOMPARE(c.value(QStringLiteral("level")).toString(), card(name).value(QStringLiteral("level")).toString());
            const QString evidence = c.value(QStringLiteral("evidence")).toString();
            QVERIFY2(evidence.startsWith(QStringLiteral("%1: pid %2 ").arg(name).arg(pid)), qPrintable(evidence));
        }
        QVERIFY(!client.logText().contains(QStringLiteral("打开主页")));
        QCOMPARE(server.hits("/exam.html"), 0);

        // One program ends: its card goes, the other stays, and the exam still waits.
        firstStandIn.stop();
        QTRY_VERIFY_WITH_TIMEOUT(cardsShown(server).size() == 1, 30000);
        QCOMPARE(cardsShown(server).first().toObject().value(QStringLiteral("title")).toString(),
                 card(second).value(QStringLiteral("title")).toString());
        QCOMPARE(server.hits("/exam.html"), 0);

        secondStandIn.stop();
        QVERIFY(client.waitForLog(QStringLiteral("Nothing blocks any more: the exam starts")));
        QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/exam.html"), 1, 30000);
        // The check page goes once the exam is there.
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/gone") >= 1, 30000);
    }

    void unlockedClientTouchesNothing()
    {
        TestWindow dock("dock", QStringLiteral("test panel"));
        QVERIFY(dock.waitForState(QStringLiteral("IsViewable")));
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        LockedClient unlocked;
        ClientProcess &client = unlocked.client;
        client.start({QStringLiteral("--nohook")});
        const QString id = clientWindow();
        QVERIFY(!id.isEmpty());
        QVERIFY(client.waitForLog(QStringLiteral("打开主页")));

        QVERIFY(!client.logText().contains(QStringLiteral("hook")));
        QCOMPARE(mapState(dock.id()), QStringLiteral("IsViewable"));
        QVERIFY(unlocked.settings().isEmpty());
        QVERIFY(!netWmState(id).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    void lockedStartNeedsX11_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("refused");
        QTest::newRow("locked start refused") << QStringList() << true;
        QTest::newRow("unlocked start runs") << QStringList{QStringLiteral("--nohook")} << false;
    }
    void lockedStartNeedsX11()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, refused);
        LockedClient locked;
        ClientProcess &client = locked.client;
        client.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (refused) {
            // No box is shown where nobody could answer it: the run ends at once.
            QByteArray out;
            QCOMPARE(client.run(args, &out), 1);
            const QString text = QString::fromUtf8(out);
            const QString expected =
                QStringLiteral(R"(Locked start refused: no X11 connection (platform "offscreen"))");
            QVERIFY2(text.contains(expected), out.constData());
            QVERIFY(client.logText().contains(expected));
            QVERIFY(!client.logText().contains(QStringLiteral("hook true")));
            QVERIFY(locked.settings().isEmpty());
        } else {
            client.start(args);
            QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
            QVERIFY(!client.logText().contains(QStringLiteral("refused")));
        }
    }
};

QTEST_MAIN(TestLockdown)
#include "tst_lockdown.moc"
