#include "support/ClientProcess.h"
#include "vlm/Config/CAppConfig.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// The exam session as the display manager starts it, on a headless screen: the launcher valmora-kiosk runs cage
// with the client inside. Cage refuses to run as root, so the session runs as a test account that the test
// creates and removes. The screen is read back with grim, as a screen capture program of the session would.
//
// Cage's headless screen stops showing new frames of a client that covers it whole and unturned (it hands the
// client's buffer to the screen directly, which the headless screen does not take): the session here runs turned
// by half a turn (-r -r), which grim turns back.

namespace {

// Whether this build takes cage's headless screen for the exam session, as the tests run it.
constexpr bool headlessKiosk()
{
    return VALMORA_HEADLESS_KIOSK != 0;
}

const QSize kScreen(1280, 720); // the size of cage's headless screen

QString launcherPath()
{
    return QStringLiteral(VALMORA_KIOSK);
}

// An account that exists for the length of the test, with a name no other run uses at the same time.
class TestAccount
{
public:
    TestAccount() : m_name(QStringLiteral("vlmkiosk%1").arg(QCoreApplication::applicationPid()))
    {
        m_created =
            QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--user-group"),
                                                          QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                                                          QStringLiteral("/usr/sbin/nologin"), m_name}) == 0;
    }
    ~TestAccount()
    {
        if (!m_created)
            return;
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-u"), m_name});
        QTest::qWait(200);
        QProcess::execute(QStringLiteral("userdel"), {m_name});
        QProcess::execute(QStringLiteral("groupdel"), {m_name});
    }
    bool created() const { return m_created; }
    QString name() const { return m_name; }
    QStringList asUser() const
    {
        return {QStringLiteral("setpriv"), QStringLiteral("--reuid=") + m_name, QStringLiteral("--regid=") + m_name,
                QStringLiteral("--clear-groups")};
    }
    bool give(const QString &path) const
    {
        return QProcess::execute(QStringLiteral("chown"),
                                 {QStringLiteral("-R"), m_name + QLatin1Char(':') + m_name, path}) == 0;
    }

private:
    QString m_name;
    bool m_created = false;
};

// What a session of the test account needs around it: its own runtime folder (the compositor's socket), and
// the headless screen. The environment is made from nothing: the test's own display must not leak in, or the
// compositor would open a window on it instead of a screen of its own.
QProcessEnvironment sessionEnvironment(const QString &runtime, const QString &home)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    return env;
}

// The Wayland socket a compositor made in `runtime`, empty while there is none.
QString waylandSocket(const QString &runtime)
{
    const QStringList sockets = QDir(runtime)
                                    .entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files)
                                    .filter(QRegularExpression(QStringLiteral("^wayland-\\d+$")));
    return sockets.isEmpty() ? QString() : sockets.first();
}

// The processes that run `exe`.
QList<qint64> processesOf(const QString &exe)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == exe)
            pids << pid;
    }
    return pids;
}

// The share of the screen where the compositor shows nothing of a client (its background is black).
double uncovered(const QImage &image)
{
    qint64 black = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if ((image.pixel(x, y) & 0xffffff) == 0)
                ++black;
        }
    }
    return double(black) / (double((image.height() + 3) / 4) * double((image.width() + 3) / 4));
}

// The share of the screen's middle (below the client's toolbar, above its status bar) that is not blank: a page
// that has been drawn, not the empty view of one still loading.
double drawn(const QImage &image)
{
    qint64 marked = 0;
    qint64 all = 0;
    for (int y = image.height() / 10; y < image.height() * 9 / 10; y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            ++all;
            if ((image.pixel(x, y) & 0xffffff) != 0xffffff)
                ++marked;
        }
    }
    return all ? double(marked) / double(all) : 0;
}

// One exam session: the launcher under the test account, the client copied to a folder of its own.
class Session
{
public:
    explicit Session(const TestAccount &account) : m_account(account)
    {
        QDir(m_client.dir()).mkpath(QStringLiteral("log"));
        CAppConfig settings;
        settings.init(m_client.path(QStringLiteral("Setting.ini")), true, 0);
        // What the test machine is (a virtual one) must not hold the exam back.
        settings.setValue(QStringLiteral("Check/VirtualMachine"), QStringLiteral("off"));
        settings.sync();
    }
    ~Session() { stop(); }

    ClientProcess &client() { return m_client; }
    QString runtime() const { return m_runtime.path(); }
    QString kioskLog() const
    {
        QFile f(m_client.path(QStringLiteral("log/valmora-kiosk.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Starts the launcher as the display manager would, with `launcherArgs` before the client's path and `clientArgs`
    // after it. `client` replaces the copied client.
    bool start(const QStringList &clientArgs, const QString &client = QString(), const QString &firstOnPath = QString())
    {
        if (!m_account.give(m_client.dir()) || !m_account.give(m_runtime.path()))
            return false;
        QProcessEnvironment env = sessionEnvironment(m_runtime.path(), m_client.path(QStringLiteral("home")));
        if (!firstOnPath.isEmpty())
            env.insert(QStringLiteral("PATH"), firstOnPath + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(m_extra);
        m_launcher.setProcessEnvironment(env);
        m_launcher.setWorkingDirectory(m_client.dir());
        m_launcher.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList args = m_account.asUser().mid(1) +
                                 QStringList{launcherPath(), QStringLiteral("-r"), QStringLiteral("-r"),
                                             client.isEmpty() ? m_client.exe() : client} +
                                 clientArgs;
        m_launcher.start(m_account.asUser().first(), args);
        return m_launcher.waitForStarted();
    }
    QProcess &launcher() { return m_launcher; }
    // A variable that the launcher finds in its environment besides the session's own.
    void addVariable(const QString &name, const QString &value) { m_extra.insert(name, value); }

    // A screenshot of the session's screen, null when grim could not take one.
    QImage screenshot()
    {
        const QString socket = waylandSocket(m_runtime.path());
        if (socket.isEmpty())
            return QImage();
        QProcess grim;
        QProcessEnvironment env = sessionEnvironment(m_runtime.path(), m_client.path(QStringLiteral("home")));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        grim.setProcessEnvironment(env);
        grim.start(m_account.asUser().first(),
                   m_account.asUser().mid(1) + QStringList{QStringLiteral("grim"), QStringLiteral("-")});
        if (!grim.waitForFinished(20000) || grim.exitCode() != 0)
            return QImage();
        return QImage::fromData(grim.readAllStandardOutput(), "PNG");
    }

    // Waits until the screen shows a client over all of it, with its page drawn; returns the screenshot (null on
    // time-out).
    QImage waitForPageOnScreen(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            const QImage shot = screenshot();
            if (!shot.isNull() && uncovered(shot) < 0.01 && drawn(shot) > 0.02)
                return shot;
            QTest::qWait(200);
        }
        return QImage();
    }

    void stop()
    {
        if (m_launcher.state() == QProcess::NotRunning)
            return;
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-u"), m_account.name()});
        m_launcher.waitForFinished(10000);
    }

private:
    const TestAccount &m_account;
    ClientProcess m_client;
    QTemporaryDir m_runtime;
    QProcess m_launcher;
    QProcessEnvironment m_extra;
};

// Writes an executable shell script.
bool writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("#!/bin/sh\n" + body) < 0)
        return false;
    f.close();
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                           QFile::ExeOther);
}

} // namespace

class TestKiosk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the session runs as a test account that the test creates: root only");
        for (const char *program : {"cage", "grim", "setpriv", "useradd"}) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty() &&
                QStandardPaths::findExecutable(QLatin1String(program), {QStringLiteral("/usr/sbin")}).isEmpty())
                QSKIP(qPrintable(
                    QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(QLatin1String(program))));
        }
        m_account = std::make_unique<TestAccount>();
        QVERIFY(m_account->created());
    }
    void cleanupTestCase() { m_account.reset(); }

    // The session shows the exam page over the whole screen and nothing else; a client killed in the middle of
    // the exam is back on screen at once, and the launcher says so.
    void examPageAloneAndBackAfterAKill()
    {
        if (!headlessKiosk())
            QSKIP("this build refuses cage's headless screen (configure with -DVALMORA_TEST_KIOSK=ON)");
        Session session(*m_account);
        {
            // The session's client is locked: its exam site comes from the settings, never from its command line.
            CAppConfig settings;
            settings.init(session.client().path(QStringLiteral("Setting.ini")), true, 0);
            settings.setValue(QStringLiteral("Common/MainPage"), QStringLiteral("html/demo/index.html"));
            QVERIFY(settings.sync());
        }
        QVERIFY(session.start({}));
        ClientProcess &client = session.client();
        QVERIFY2(client.waitForLog(QStringLiteral("打开主页"), 60000), qPrintable(client.logText().right(3000)));
        const QString log = client.logText();
        QVERIFY2(log.contains(QStringLiteral("hook true")), qPrintable(log.right(3000)));
        QVERIFY(log.contains(QStringLiteral("Kiosk compositor: the key table applies to the client's own key events")));
        QVERIFY(!log.contains(QStringLiteral("refused")));

        const QImage shot = session.waitForPageOnScreen(30000);
        QVERIFY2(!shot.isNull(), "the client never covered the screen");
        QCOMPARE(shot.size(), kScreen);
        if (const QByteArray dir = qgetenv("VALMORA_SCREENSHOT_DIR"); !dir.isEmpty())
            shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/kiosk-session.png"));

        const QList<qint64> before = processesOf(client.exe());
        QCOMPARE(before.size(), 1);
        QElapsedTimer sinceKill;
        sinceKill.start();
        QCOMPARE(::kill(pid_t(before.first()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!processesOf(client.exe()).isEmpty() && processesOf(client.exe()) != before, 5000);
        const qint64 restarted = sinceKill.elapsed();
        QVERIFY(!session.waitForPageOnScreen(30000).isNull());
        qInfo("the client ran again %lld ms after the kill and was back on screen after %lld ms", restarted,
              sinceKill.elapsed());
        QVERIFY2(session.kioskLog().contains(QStringLiteral("the client died by signal 9: starting it again")),
                 qPrintable(session.kioskLog()));
        // The new run found the lock of the killed one and undid it before locking again.
        QTRY_VERIFY(client.logText().count(QStringLiteral("hook true")) == 2);
        QVERIFY(session.launcher().state() == QProcess::Running);
    }

    // The launcher's rule, with stand-ins for the client: a failed run starts again, a normal end ends the
    // session (and cage with it).
    void normalEndEndsTheSession_data()
    {
        QTest::addColumn<QString>("runs");   // the exit status of each run, in order
        QTest::addColumn<QString>("logged"); // what the launcher says between them
        QTest::newRow("quit") << QStringLiteral("0") << QStringLiteral("the client ended normally: the session ends");
        QTest::newRow("failed, then quit")
            << QStringLiteral("3 0") << QStringLiteral("the client failed with exit status 3: starting it again");
        QTest::newRow("crashed, then quit")
            << QStringLiteral("abort 0") << QStringLiteral("the client died by signal 6: starting it again");
    }
    void normalEndEndsTheSession()
    {
        QFETCH(QString, runs);
        QFETCH(QString, logged);
        Session session(*m_account);
        // Each run takes the next outcome from a file and removes it.
        const QString script = session.client().path(QStringLiteral("standin"));
        const QString outcomes = session.client().path(QStringLiteral("outcomes"));
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\n"
                    "set -- $(cat \"$(dirname \"$0\")/outcomes\")\n"
                    "outcome=$1; shift; echo \"$@\" > \"$(dirname \"$0\")/outcomes\"\n"
                    "[ \"$outcome\" = abort ] && kill -ABRT $$\n"
                    "exit \"$outcome\"\n");
            QFile o(outcomes);
            QVERIFY(o.open(QIODevice::WriteOnly));
            o.write(runs.toUtf8());
        }
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther);
        QVERIFY(session.start({}, script));
        QVERIFY2(session.launcher().waitForFinished(30000), qPrintable(session.kioskLog()));
        QCOMPARE(session.launcher().exitStatus(), QProcess::NormalExit);
        QCOMPARE(session.launcher().exitCode(), 0);
        const QString log = session.kioskLog();
        QVERIFY2(log.contains(logged), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("the client ended normally: the session ends")), qPrintable(log));
        QCOMPARE(log.count(QStringLiteral("client started")), runs.split(QLatin1Char(' ')).size());
    }

    // Chinese input: an installed input-method daemon is started in the session, and the client is told to use it.
    // The daemon outlives what started it, as ibus-daemon does: the session still ends with the client, and the
    // daemon is told to go.
    void inputMethodWhenInstalled()
    {
        Session session(*m_account);
        const QString bin = session.client().path(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const auto script = [](const QString &path, const QByteArray &body) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write("#!/bin/sh\n" + body) < 0)
                return false;
            f.close();
            return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther);
        };
        // Stand-ins that write down how they were started. The daemon leaves two processes behind, as ibus-daemon
        // does: itself, which `ibus exit` ends, and a helper of its own that outlives it.
        QVERIFY(script(bin + QStringLiteral("/ibus-daemon"), "d=$(dirname \"$0\"); echo \"$@\" > \"$d/ibus-args\"\n"
                                                             "sleep 600 & echo $! > \"$d/ibus-pid\"\n"
                                                             "(sleep 600 &)\n"));
        QVERIFY(script(bin + QStringLiteral("/ibus"),
                       "d=$(dirname \"$0\"); echo \"$@\" >> \"$d/ibus-calls\"; kill \"$(cat \"$d/ibus-pid\")\"\n"));
        const QString client = session.client().path(QStringLiteral("standin"));
        QVERIFY(script(client, "echo \"$QT_IM_MODULE $QT_QPA_PLATFORM\" > \"$(dirname \"$0\")/client-env\"\n"));
        QVERIFY(session.start({}, client, bin));
        QVERIFY2(session.launcher().waitForFinished(30000), qPrintable(session.kioskLog()));
        QFile args(bin + QStringLiteral("/ibus-args"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QVERIFY2(args.readAll().contains("--daemonize"), "the daemon did not start in the background");
        QFile env(session.client().path(QStringLiteral("client-env")));
        QVERIFY(env.open(QIODevice::ReadOnly));
        QCOMPARE(env.readAll().trimmed(), QByteArray("ibus wayland"));
        QVERIFY(session.kioskLog().contains(QStringLiteral("input method: ibus started")));
        QFile calls(bin + QStringLiteral("/ibus-calls"));
        QVERIFY(calls.open(QIODevice::ReadOnly));
        QCOMPARE(calls.readAll().trimmed(), QByteArray("exit"));
        // The helper left behind is the test's to end.
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-u"), m_account->name()});
    }

    // The launcher runs the system's cage, not one that comes first on PATH, and hands it none of the variables
    // that the account's login scripts may have set.
    void theSystemsCageWithACleanEnvironment()
    {
        Session session(*m_account);
        const QString bin = session.client().path(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(writeScript(bin + QStringLiteral("/cage"), "touch \"$(dirname \"$0\")/cage-from-path\"; exit 1\n"));
        const QString client = session.client().path(QStringLiteral("standin"));
        QVERIFY(writeScript(client, "env > \"$(dirname \"$0\")/client-env\"\n"));
        session.addVariable(QStringLiteral("VALMORA_FROM_LOGIN_SCRIPT"), QStringLiteral("1"));
        session.addVariable(QStringLiteral("LC_TIME"), QStringLiteral("zh_CN.UTF-8"));
        QVERIFY(session.start({}, client, bin));
        QVERIFY2(session.launcher().waitForFinished(30000), qPrintable(session.kioskLog()));
        QCOMPARE(session.launcher().exitCode(), 0);
        QVERIFY2(session.kioskLog().contains(QStringLiteral("the client ended normally: the session ends")),
                 qPrintable(session.kioskLog()));
        QVERIFY(!QFileInfo::exists(bin + QStringLiteral("/cage-from-path")));
        QFile env(session.client().path(QStringLiteral("client-env")));
        QVERIFY(env.open(QIODevice::ReadOnly));
        const QByteArray seen = '\n' + env.readAll();
        QVERIFY2(!seen.contains("VALMORA_FROM_LOGIN_SCRIPT"), seen.constData());
        QVERIFY2(seen.contains("\nLC_TIME=zh_CN.UTF-8\n"), seen.constData());
        QVERIFY2(seen.contains("\nXDG_RUNTIME_DIR=" + QFile::encodeName(session.runtime()) + '\n'), seen.constData());
    }

    // Cage as the system has it, but not the session's: one that lets the terminals be switched, one that the
    // client did not start (it shows something else, the client connects to it from outside).
    void cageThatIsNotTheSessionsIsRefused_data()
    {
        QTest::addColumn<QStringList>("cageOptions");
        QTest::addColumn<bool>("startsTheClient");
        QTest::addColumn<QString>("reason");
        QTest::newRow("terminal switching on (-s)")
            << QStringList{QStringLiteral("-s")} << true << QStringLiteral("it lets the terminals be switched (-s)");
        QTest::newRow("started apart from the client")
            << QStringList() << false << QStringLiteral("it did not start this session");
    }
    void cageThatIsNotTheSessionsIsRefused()
    {
        QFETCH(QStringList, cageOptions);
        QFETCH(bool, startsTheClient);
        QFETCH(QString, reason);
        ClientProcess client;
        QTemporaryDir runtime;
        QVERIFY(m_account->give(runtime.path()) && m_account->give(client.dir()));
        const QStringList cage = QStringList{QStringLiteral("/usr/bin/cage")} + cageOptions +
                                 QStringList{QStringLiteral("-r"), QStringLiteral("-r"), QStringLiteral("--")};
        client.env() = sessionEnvironment(runtime.path(), client.path(QStringLiteral("home")));
        client.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        QProcess other;
        if (startsTheClient) {
            client.setLauncher(m_account->asUser() + cage);
        } else {
            other.setProcessEnvironment(sessionEnvironment(runtime.path(), client.path(QStringLiteral("home"))));
            other.start(m_account->asUser().first(), m_account->asUser().mid(1) + cage +
                                                         QStringList{QStringLiteral("sleep"), QStringLiteral("600")});
            QVERIFY(other.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(!waylandSocket(runtime.path()).isEmpty(), 20000);
            client.env().insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket(runtime.path()));
            client.setLauncher(m_account->asUser());
        }
        client.start({});
        QVERIFY2(client.waitForLog(QStringLiteral("Locked start refused"), 60000),
                 qPrintable(client.logText().right(2000)));
        const QString log = client.logText();
        QVERIFY2(log.contains(QStringLiteral("is not the kiosk compositor: ") + reason), qPrintable(log.right(2000)));
        QVERIFY(!log.contains(QStringLiteral("hook true")));
        QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-u"), m_account->name()});
        other.waitForFinished(10000);
    }

    // The lock holds only in the kiosk compositor: under another Wayland compositor the locked start is refused
    // with the way to the exam session, before anything is locked.
    void otherCompositorIsRefused()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            QSKIP("weston is not installed (scripts/setup installs it)");
        ClientProcess client;
        QTemporaryDir runtime;
        QVERIFY(m_account->give(runtime.path()) && m_account->give(client.dir()));
        const QString socket = QStringLiteral("wayland-%1").arg(QCoreApplication::applicationPid());
        QProcess weston;
        weston.setProcessEnvironment(sessionEnvironment(runtime.path(), client.path(QStringLiteral("home"))));
        weston.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        weston.start(m_account->asUser().first(),
                     m_account->asUser().mid(1) +
                         QStringList{QStringLiteral("weston"), QStringLiteral("--backend=headless-backend.so"),
                                     QStringLiteral("--idle-time=0"), QStringLiteral("--socket=") + socket});
        QVERIFY(weston.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.filePath(socket)), 20000);

        client.env() = sessionEnvironment(runtime.path(), client.path(QStringLiteral("home")));
        client.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        client.env().insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        client.setLauncher(m_account->asUser());
        client.start({});
        QVERIFY2(client.waitForLog(QStringLiteral("Locked start refused"), 60000),
                 qPrintable(client.logText().right(2000)));
        const QString log = client.logText();
        QVERIFY2(
            log.contains(QStringLiteral("is not the kiosk compositor: its executable is /usr/bin/weston, not cage")),
            qPrintable(log.right(2000)));
        QVERIFY(!log.contains(QStringLiteral("hook true")));

        weston.terminate();
        if (!weston.waitForFinished(10000)) {
            weston.kill();
            weston.waitForFinished();
        }
    }

private:
    std::unique_ptr<TestAccount> m_account;
};

QTEST_GUILESS_MAIN(TestKiosk)
#include "tst_kiosk.moc"
