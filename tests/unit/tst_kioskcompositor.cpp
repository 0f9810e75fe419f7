#include "common/hook/wayland/KioskCompositor.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
