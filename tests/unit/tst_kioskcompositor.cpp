#include "common/hook/wayland/KioskCompositor.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstddef>
#include <cstring>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A listening socket with a name of its own in the abstract namespace, and a connection to it.
struct Listener
{
    int fd = -1;
    sockaddr_un address = {};
    socklen_t size = 0;

    Listener()
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sun_family = AF_UNIX;
        const QByteArray name = "valmora-kiosk-test-" + QByteArray::number(QCoreApplication::applicationPid());
        std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
        size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int connect() const
    {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<const sockaddr *>(&address), size) != 0) {
            ::close(client);
            return -1;
        }
        return client;
    }
};

} // namespace

// What the client accepts as the kiosk compositor at the other end of its Wayland connection. The whole session
// (cage and the client under it, another compositor refused) runs in the end-to-end test; here, the rules.

class TestKioskCompositor : public QObject
{
    Q_OBJECT

private slots:
    void nestedCompositorsAreNoKiosk_data()
    {
        QTest::addColumn<QByteArrayList>("environment");
        QTest::addColumn<QString>("parent"); // empty: a screen of its own
        QTest::newRow("a session of its own")
            << QByteArrayList{"HOME=/home/exam", "XDG_RUNTIME_DIR=/run/user/1001"} << QString();
        QTest::newRow("a headless screen") << QByteArrayList{"WLR_BACKENDS=headless"} << QString();
        QTest::newRow("an empty DISPLAY") << QByteArrayList{"DISPLAY="} << QString();
        QTest::newRow("in a Wayland desktop")
            << QByteArrayList{"HOME=/h", "WAYLAND_DISPLAY=wayland-0"} << QStringLiteral("WAYLAND_DISPLAY=wayland-0");
        QTest::newRow("in an X11 desktop") << QByteArrayList{"DISPLAY=:0"} << QStringLiteral("DISPLAY=:0");
        QTest::newRow("handed a socket") << QByteArrayList{"WAYLAND_SOCKET=5"} << QStringLiteral("WAYLAND_SOCKET=5");
        QTest::newRow("told to open a window")
            << QByteArrayList{"WLR_BACKENDS=libinput,wayland"} << QStringLiteral("WLR_BACKENDS=libinput,wayland");
        QTest::newRow("told to open an X11 window")
            << QByteArrayList{"WLR_BACKENDS=x11"} << QStringLiteral("WLR_BACKENDS=x11");
        QTest::newRow("a name that only begins alike") << QByteArrayList{"DISPLAY_SIZE=1"} << QString();
    }
    void nestedCompositorsAreNoKiosk()
    {
        QFETCH(QByteArrayList, environment);
        QFETCH(QString, parent);
        const QString why = wayland::nestedIn(environment);
        if (parent.isEmpty())
            QVERIFY2(why.isEmpty(), qPrintable(why));
        else
            QVERIFY2(why.contains(parent), qPrintable(why));
    }

    void onlyTheSystemsCageIsTheKiosk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("owner"); // owned by the system (root)
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the system's cage") << QStringLiteral("cage") << 0755 << true << QString();
        QTest::newRow("another compositor") << QStringLiteral("weston") << 0755 << true << QStringLiteral("not cage");
        QTest::newRow("a cage anyone may replace")
            << QStringLiteral("cage") << 0777 << true << QStringLiteral("not owned and protected by the system");
        QTest::newRow("a cage its group may replace")
            << QStringLiteral("cage") << 0775 << true << QStringLiteral("not owned and protected by the system");
        QTest::newRow("a user's own cage")
            << QStringLiteral("cage") << 0755 << false << QStringLiteral("not owned and protected by the system");
        QTest::newRow("a cage found first on PATH, in a folder of the user's")
            << QStringLiteral("bin/cage") << 0755 << false << QStringLiteral("not owned and protected by the system");
    }
    void onlyTheSystemsCageIsTheKiosk()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QFETCH(bool, owner);
        QFETCH(QString, refusal);
        const bool root = ::geteuid() == 0;
        if (owner && !root)
            QSKIP("only root can make a file that the system owns");
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Root's file goes to an ordinary account (nobody), as a candidate's own copy would be.
        if (!owner && root)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_uid == 0, owner);
        QString why;
        QCOMPARE(wayland::isKioskExecutable(path, &why), refusal.isEmpty());
        QVERIFY2(why.contains(refusal), qPrintable(why));
    }

    void aDeletedOrMissingProgramIsNoKiosk()
    {
        QString why;
        QVERIFY(!wayland::isKioskExecutable(QStringLiteral("/usr/bin/cage (deleted)"), &why));
        QVERIFY(!wayland::isKioskExecutable(QString(), &why));
        QVERIFY(!wayland::isKioskExecutable(QStringLiteral("/nonexistent/cage"), &why));
    }

    // Cage's own options: -s lets the terminals be switched, alone or among other one-letter options; what follows
    // the options is the application's command line.
    void terminalSwitchingIsNoKiosk_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("switching");
        const auto words = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("the launcher's cage") << words("-r -r -- /usr/bin/valmora-kiosk --inside") << false;
        QTest::newRow("-s") << words("-s -- /usr/bin/valmora-kiosk --inside") << true;
        QTest::newRow("-s among other options") << words("-rs -- Valmora") << true;
        QTest::newRow("-s after a screen choice") << words("-m last -s -- Valmora") << true;
        QTest::newRow("a screen choice that reads like it") << words("-ms -- Valmora") << false;
        QTest::newRow("-s of the application") << words("-- Valmora -s") << false;
        QTest::newRow("-s of an application named without --") << words("-d Valmora -s") << false;
    }
    void terminalSwitchingIsNoKiosk()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, switching);
        const QString why = wayland::vtSwitchingIn(arguments);
        QVERIFY2(why.isEmpty() != switching, qPrintable(why));
    }

    // A compositor that shows on no screen keeps nothing from the candidate's view; only a build for the tests,
    // whose sessions have no monitor, takes one.
    void headlessScreenOnlyInTestBuilds_data()
    {
        QTest::addColumn<QByteArrayList>("environment");
        QTest::addColumn<bool>("testBuild");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a screen") << QByteArrayList{"HOME=/h"} << false << false;
        QTest::newRow("the screen's backends named") << QByteArrayList{"WLR_BACKENDS=drm,libinput"} << false << false;
        QTest::newRow("headless") << QByteArrayList{"WLR_BACKENDS=headless"} << false << true;
        QTest::newRow("headless beside input") << QByteArrayList{"WLR_BACKENDS=libinput,headless"} << false << true;
        QTest::newRow("headless in a test build") << QByteArrayList{"WLR_BACKENDS=headless"} << true << false;
    }
    void headlessScreenOnlyInTestBuilds()
    {
        QFETCH(QByteArrayList, environment);
        QFETCH(bool, testBuild);
        QFETCH(bool, refused);
        const QString why = wayland::headlessIn(environment, testBuild);
        QVERIFY2(why.isEmpty() != refused, qPrintable(why));
    }

    // The compositor must be the one that started the client: an ancestor, and the same process (by its start
    // time) as when it started the session, not another that was given its id since.
    void onlyAnAncestorStartedTheSession_data()
    {
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("ancestor");
        QTest::newRow("the parent") << "parent" << true;
        QTest::newRow("the parent's parent") << "grandparent" << true;
        QTest::newRow("the parent's id, another start time") << "parent, other start" << false;
        QTest::newRow("the process itself") << "self" << false;
        QTest::newRow("a process it started") << "child" << false;
        QTest::newRow("no process") << "none" << false;
    }
    void onlyAnAncestorStartedTheSession()
    {
        QFETCH(QString, process);
        QFETCH(bool, ancestor);
        qint64 grandparent = 0;
        qint64 pid = 0;
        QByteArray started;
        QProcess child;
        if (process.startsWith(QLatin1String("parent"))) {
            pid = ::getppid();
            started = wayland::startTimeOf(pid, &grandparent);
            if (process.endsWith(QLatin1String("other start")))
                started = QByteArray::number(started.toLongLong() + 1);
        } else if (process == QLatin1String("grandparent")) {
            wayland::startTimeOf(::getppid(), &pid);
            if (pid <= 1)
                QSKIP("the test runs straight under the first process");
            started = wayland::startTimeOf(pid);
        } else if (process == QLatin1String("self")) {
            pid = QCoreApplication::applicationPid();
            started = wayland::startTimeOf(pid);
        } else if (process == QLatin1String("child")) {
            child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(child.waitForStarted());
            pid = child.processId();
            started = wayland::startTimeOf(pid);
        } else {
            pid = 0x3fffffff;
            started = "1";
        }
        if (process != QLatin1String("none"))
            QVERIFY(!started.isEmpty());
        QCOMPARE(wayland::isAncestor(pid, started), ancestor);
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    }

    // A relay listens on a socket and then becomes cage (its id and start time stay), leaving the connections to
    // a process of its own that carries them to another compositor: the kernel still names the listener as the
    // peer, but the listener does not hold the other end of the connection.
    void aRelayWhoseListenerBecameCageHoldsNoConnection_data()
    {
        QTest::addColumn<bool>("relay"); // a forked process accepts the connection, not the listener
        QTest::newRow("the listener accepted") << false;
        QTest::newRow("a relay of the listener's accepted") << true;
    }
    void aRelayWhoseListenerBecameCageHoldsNoConnection()
    {
        QFETCH(bool, relay);
        Listener listener;
        QVERIFY(listener.fd >= 0);
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        pid_t accepter = 0;
        if (relay) {
            accepter = ::fork();
            QVERIFY(accepter >= 0);
            if (accepter == 0) {
                // The relay: it accepts, says so, and holds the connection until the test ends it.
                const int accepted = ::accept(listener.fd, nullptr, nullptr);
                const char byte = accepted >= 0 ? 1 : 0;
                if (::write(ready[1], &byte, 1) != 1)
                    ::_exit(1);
                ::pause();
                ::_exit(0);
            }
        }
        const int client = listener.connect();
        QVERIFY(client >= 0);
        int accepted = -1;
        if (relay) {
            char byte = 0;
            QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
            QCOMPARE(byte, char(1));
        } else {
            accepted = ::accept(listener.fd, nullptr, nullptr);
            QVERIFY(accepted >= 0);
        }
        struct ucred cred = {};
        socklen_t size = sizeof cred;
        QCOMPARE(::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &size), 0);
        QCOMPARE(qint64(cred.pid), QCoreApplication::applicationPid());

        QCOMPARE(wayland::holdsPeerEnd(client, cred.pid), !relay);
        if (relay)
            QVERIFY(wayland::holdsPeerEnd(client, accepter));

        ::close(client);
        if (accepted >= 0)
            ::close(accepted);
        ::close(ready[0]);
        ::close(ready[1]);
        if (relay) {
            ::kill(accepter, SIGKILL);
            ::waitpid(accepter, nullptr, 0);
        }
    }

    // The peer of a connection is the process the kernel names, here this test itself: not a compositor.
    void thePeerIsTheProcessAtTheOtherEnd()
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const wayland::Compositor c = wayland::peerOf(pair[0]);
        ::close(pair[0]);
        ::close(pair[1]);
        QCOMPARE(c.pid, QCoreApplication::applicationPid());
        QCOMPARE(c.executable, QCoreApplication::applicationFilePath());
        QVERIFY(!c.kiosk);
        QVERIFY2(c.reason.contains(QStringLiteral("not cage")), qPrintable(c.reason));
    }
};

QTEST_GUILESS_MAIN(TestKioskCompositor)
#include "tst_kioskcompositor.moc"
