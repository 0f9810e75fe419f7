#include "support/ClientProcess.h"
#include "vlm/Config/CAppConfig.h"

#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

// The client's screen count against "Check/MaxDisplays" on a desktop with two screens. Xvfb shows Qt one screen
// whatever it is told; weston's X11 backend with two outputs, inside the test's Xvfb, gives a client on Qt's
// Wayland platform two. Weston does not run as root, so it and the client run as the account nobody.

namespace {

const QStringList kAsNobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                            QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};

bool giveToNobody(const QString &path)
{
    return QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), path}) ==
           0;
}

} // namespace

class TestDisplays : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the compositor and the client run as another account: root only");
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            QSKIP("weston is not installed (scripts/setup installs it)");
    }

    void twoScreens_data()
    {
        QTest::addColumn<int>("maxDisplays");
        QTest::addColumn<bool>("found");
        QTest::newRow("one allowed") << 1 << true;
        QTest::newRow("two allowed") << 2 << false;
    }
    void twoScreens()
    {
        QFETCH(int, maxDisplays);
        QFETCH(bool, found);

        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QVERIFY(giveToNobody(runtime.path()));
        const QString socket = QStringLiteral("valmora-test-%1").arg(QCoreApplication::applicationPid());
        QProcess weston;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        weston.setProcessEnvironment(env);
        weston.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        weston.start(kAsNobody.first(),
                     kAsNobody.mid(1) +
                         QStringList{QStringLiteral("weston"), QStringLiteral("--backend=x11-backend.so"),
                                     QStringLiteral("--output-count=2"), QStringLiteral("--use-pixman"),
                                     QStringLiteral("--idle-time=0"), QStringLiteral("--socket=") + socket});
        QVERIFY(weston.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.filePath(socket)), 20000);

        ClientProcess client;
        {
            CAppConfig settings;
            settings.init(client.path(QStringLiteral("Setting.ini")), true, 0);
            settings.setValue(QStringLiteral("Check/MaxDisplays"), maxDisplays);
            // What the machine is must not add findings of its own to the log.
            settings.setValue(QStringLiteral("Check/VirtualMachine"), QStringLiteral("off"));
            QVERIFY(settings.sync());
        }
        QVERIFY(giveToNobody(client.dir()));
        client.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        client.env().insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        client.env().insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        client.setLauncher(kAsNobody);
        client.start({QStringLiteral("--nohook")});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页"), 60000));
        const QString line = QStringLiteral("Check displays (flag): 检测到 2 个显示器");
        if (found) {
            QVERIFY2(client.waitForLog(line, 20000), qPrintable(client.logText().right(2000)));
        } else {
            // The check ran at the start, before the page was opened.
            QVERIFY(!client.logText().contains(QStringLiteral("Check displays")));
        }

        weston.terminate();
        if (!weston.waitForFinished(10000)) {
            weston.kill();
            weston.waitForFinished();
        }
    }
};

QTEST_GUILESS_MAIN(TestDisplays)
#include "tst_displays.moc"
