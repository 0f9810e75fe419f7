/*
 * Tests the client binary end to end, started through ClientProcess, which gives each test its own
 * folder of settings and logs. The tests cover options answered without a display and --repair
 * with and without a running client. They also cover the settings files a first start writes
 * (checked encrypted, key by key), the --main override, the replacement of an unusable OpenGL
 * level, the hand-over from a second start to the first window, and the close confirmation. Window
 * checks use xdotool and xwininfo on the test's X display.
 */
#include "common/crypto/aes.h"
#include "support/ClientProcess.h"

#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

namespace {

// Output of an X11 utility (xdotool, xwininfo) run on the test's display.
QString x11(const QString &program, const QStringList &args)
{
    // Waits up to 10 s and returns whatever standard output there is, trimmed. A program that
    // cannot start, or prints nothing, gives an empty text, which callers read as no window.
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The client's top-level window id once it is mapped, or an empty text.
QString waitForClientWindow(int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // Looks for visible windows titled exactly "Valmora", polled every 100 ms with the event
        // loop running. xdotool prints one id per line, and the first id is taken.
        const QString ids = x11(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^Valmora$")});
        if (!ids.isEmpty())
            return ids.split(QLatin1Char('\n')).first();
        QTest::qWait(100);
    }
    return QString();
}

bool isViewable(const QString &windowId)
{
    // xwininfo reports the map state of a mapped window as IsViewable, which tells a shown window
    // apart from a minimized one.
    return x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId}).contains(QStringLiteral("IsViewable"));
}

// Reads the raw text of `key` and decrypts it with the build's setting key. The flag is set only
// when the text is non-empty, decodes strictly, re-encodes to the same text and is a whole number
// of 16-byte blocks. For example, an empty value gives one padded block: 16 bytes, which is 24
// base64 characters.
QVariant decryptSetting(const QString &file, const QString &key, bool *isBase64OfCipher)
{
    QSettings ini(file, QSettings::IniFormat);
    const QByteArray text = ini.value(key).toString().toLatin1();
    const QByteArray cipher = QByteArray::fromBase64(text, QByteArray::AbortOnBase64DecodingErrors);
    *isBase64OfCipher = !text.isEmpty() && cipher.toBase64() == text && cipher.size() % 16 == 0;
    return aesDecrypt(cipher, QByteArrayLiteral(VALMORA_SETTING_KEY));
}

} // namespace

class TestClient : public QObject
{
    Q_OBJECT

private slots:
    // Asked from a terminal, with or without a display: the answer, exit 0, and no crash report or log.
    void answersWithoutStarting_data()
    {
        // Each row holds the option, whether the display variables stay set, and a piece the
        // output must contain; --help is recognized by the --nohook option it lists.
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("display");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("--version") << QStringLiteral("--version") << true << QByteArray("Valmora 1.2.0-221103182620");
        QTest::newRow("--version, no display")
            << QStringLiteral("--version") << false << QByteArray("Valmora 1.2.0-221103182620");
        QTest::newRow("-v, no display") << QStringLiteral("-v") << false << QByteArray("Valmora 1.2.0-221103182620");
        QTest::newRow("--help, no display") << QStringLiteral("--help") << false << QByteArray("--nohook");
    }
    void answersWithoutStarting()
    {
        QFETCH(QString, option);
        QFETCH(bool, display);
        QFETCH(QByteArray, printed);
        ClientProcess client;
        // With neither variable set, no display can be opened, so an exit code of 0 shows that the
        // answer comes before the application object.
        if (!display) {
            client.env().remove(QStringLiteral("DISPLAY"));
            client.env().remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        QByteArray out;
        QCOMPARE(client.run({option}, &out), 0);
        QVERIFY2(out.contains(printed), out.constData());
        // The dump and log folders are created only after the early answer in main, so their
        // absence shows the run ended before crash handling and the logger.
        QVERIFY(!QFileInfo::exists(client.path(QStringLiteral("dump"))));
        QVERIFY(!QFileInfo::exists(client.path(QStringLiteral("log"))));
    }

    void repairExitsWithoutLog()
    {
        ClientProcess client;
        // No client runs in this folder, so the repair goes ahead. It returns before the logger
        // starts and before Setting.ini is read, so neither may appear.
        QCOMPARE(client.run({QStringLiteral("--repair")}), 0);
        QVERIFY(!QFileInfo::exists(client.path(QStringLiteral("log"))));
        QVERIFY(!QFileInfo::exists(client.path(QStringLiteral("Setting.ini"))));
    }

    // A repair undoes a killed client's lock; a running client's lock is left to the client.
    void repairRefusedWhileAClientRuns()
    {
        ClientProcess client;
        QProcess *running = client.start({QStringLiteral("--nohook")});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
        QByteArray out;
        // The running client holds the instance name and the lock marker, so the repair must
        // refuse with exit 1 and leave that client running.
        QCOMPARE(client.run({QStringLiteral("--repair")}, &out), 1);
        QVERIFY2(out.contains("a client is running on this account; nothing was changed"), out.constData());
        QCOMPARE(running->state(), QProcess::Running);
    }

    void unknownOptionIsRefused()
    {
        ClientProcess client;
        QByteArray out;
        // QCommandLineParser::process prints an error naming the unknown option and exits with a
        // non-zero code.
        QVERIFY(client.run({QStringLiteral("--no-such-option")}, &out) != 0);
        QVERIFY2(out.contains("no-such-option"), out.constData());
    }

    void freshStartWritesBothSettingsFiles()
    {
        ClientProcess client;
        client.start({QStringLiteral("--nohook")});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页")));

        const QString setting = client.path(QStringLiteral("Setting.ini"));
        // Holds the values a first start writes to Setting.ini, each as decrypted bytes. An empty
        // entry is a key that exists with an empty value.
        const QMap<QString, QByteArray> expected{
            {QStringLiteral("Common/MainPage"), "https://exam.valmora.example/cexam"},
            {QStringLiteral("Common/MainDomain"), "exam.valmora.example"},
            {QStringLiteral("Common/UpdateServer"), "exam.valmora.example"},
            {QStringLiteral("Common/SslEnable"), "1"},
            {QStringLiteral("Neipc/DiscoverKey"), "valmoradiscovery"},
            {QStringLiteral("Neipc/FrameKey"), "ValmoraFrameKeyz"},
            {QStringLiteral("Neipc/StationKey"), ""},
            {QStringLiteral("Common/TrustedCerts"), ""},
            {QStringLiteral("Update/PublicKey"), ""},
            {QStringLiteral("Common/AllowInsecureContent"), "0"},
            {QStringLiteral("Common/AllowedHosts"), ""},
            {QStringLiteral("Common/QuitPassword"), ""},
            {QStringLiteral("Common/AllowUpload"), "0"},
            {QStringLiteral("Common/UploadDir"), ""},
            {QStringLiteral("Common/ExamKey"), ""},
            {QStringLiteral("Common/CompatRequestHashHeader"), ""},
            {QStringLiteral("Common/Polyfills"), "1"},
            {QStringLiteral("Common/UserAgentToken"), "1"},
            {QStringLiteral("Common/QuitDefaultYes"), "0"},
            {QStringLiteral("Check/VirtualMachine"), "flag"},
            {QStringLiteral("Check/RemoteControl"), "block"},
            {QStringLiteral("Check/Displays"), "flag"},
            {QStringLiteral("Check/Processes"), "flag"},
            {QStringLiteral("Check/MaxDisplays"), "1"},
            {QStringLiteral("Check/ProcessList"), ""},
        };
        // Setting.ini must hold exactly these 25 keys, no more and no fewer.
        QCOMPARE(QSettings(setting, QSettings::IniFormat).allKeys().size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            bool base64OfCipher = false;
            QCOMPARE(decryptSetting(setting, it.key(), &base64OfCipher).toByteArray(), it.value());
            // Even an empty value is stored encrypted: one block of padding.
            QVERIFY2(base64OfCipher, qPrintable(it.key()));
        }

        QSettings user(client.path(QStringLiteral("user.ini")), QSettings::IniFormat);
        // After a first start, user.ini holds six keys. Two are checked here: OpenGL level 1
        // matches the desktop renderer the log names below.
        QCOMPARE(user.allKeys().size(), 6);
        QCOMPARE(user.value(QStringLiteral("Neipc/PreferIp")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(user.value(QStringLiteral("OpenGL/Level")).toString(), QStringLiteral("1"));

        const QString log = client.logText();
        // The log must name the link type and the renderer, and its info lines must carry the
        // version and build stamp prefix.
        QVERIFY(log.contains(QStringLiteral("+ ETYPE: EROOM")));
        QVERIFY(log.contains(QStringLiteral("using DesktopOpenGL")));
        QVERIFY(log.contains(QStringLiteral("[v1.2.0-221103182620][INFO][0xMain]")));
    }

    void mainOptionOverridesForThisRunOnly()
    {
        ClientProcess client;
        QProcess *p = client.start({QStringLiteral("--nohook"), QStringLiteral("--main=http://127.0.0.1:9/exam.html")});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
        // Debug lines reach the console only; the file starts at info.
        QByteArray console;
        // Console output is gathered until the MainPage line shows the address given on the
        // command line. The file on disk must still hold the default, because --main is kept only
        // in AppState for this run.
        QTRY_VERIFY((console += p->readAll()).contains("MainPage: http://127.0.0.1:9/exam.html"));
        bool base64OfCipher = false;
        QCOMPARE(decryptSetting(client.path(QStringLiteral("Setting.ini")), QStringLiteral("Common/MainPage"),
                                &base64OfCipher)
                     .toByteArray(),
                 QByteArray("https://exam.valmora.example/cexam"));
    }

    void invalidOpenGLLevelIsReplaced()
    {
        ClientProcess client;
        {
            QSettings user(client.path(QStringLiteral("user.ini")), QSettings::IniFormat);
            // The test sets a level the client does not accept before the start; the client must
            // then log the desktop renderer and write back 1.
            user.setValue(QStringLiteral("OpenGL/Level"), 7);
        }
        // Started from another directory: the settings beside the executable are still the ones used.
        QTemporaryDir elsewhere;
        client.start({QStringLiteral("--nohook")}, elsewhere.path());
        QVERIFY(client.waitForLog(QStringLiteral("using DesktopOpenGL")));
        QSettings user(client.path(QStringLiteral("user.ini")), QSettings::IniFormat);
        QCOMPARE(user.value(QStringLiteral("OpenGL/Level")).toString(), QStringLiteral("1"));
        // No user.ini appears in the working folder, because the data folder is not taken from the
        // current directory.
        QVERIFY(!QFileInfo::exists(elsewhere.filePath(QStringLiteral("user.ini"))));
    }

    void secondStartBringsBackTheFirstWindow()
    {
        ClientProcess client;
        client.start({QStringLiteral("--nohook")});
        const QString id = waitForClientWindow();
        QVERIFY(!id.isEmpty());
        QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
        // The window is minimized first, so that if it is shown again afterwards, only the second
        // start can have done it.
        x11(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), id});
        QTRY_VERIFY(!isViewable(id));
        // The running client keeps logging on its own (update check, invigilator link); a second start would
        // show as a second start banner.
        const QString banner = QStringLiteral("+--- Module ---+");
        QCOMPARE(client.logText().count(banner), 1);

        // The second start finds the first client, exits with 0, and the first client's showMax
        // maps the window again. The banner count staying at 1 shows that the second start wrote
        // no log of its own.
        QCOMPARE(client.run({QStringLiteral("--nohook")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(isViewable(id), 10000);
        QCOMPARE(client.logText().count(banner), 1);
    }

    void confirmedCloseEndsWithTeardown()
    {
        ClientProcess client;
        QProcess *p = client.start({QStringLiteral("--nohook")});
        const QString id = waitForClientWindow();
        QVERIFY(!id.isEmpty());
        QVERIFY(client.waitForLog(QStringLiteral("打开主页")));
        // True while a visible window titled as the quit question exists.
        const auto questionShown = [] {
            return !x11(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--name"), QStringLiteral("^退出$")})
                        .isEmpty();
        };
        // The window manager's close request, then Enter on the question: its default answer is "否", and the
        // client runs on. Then the close request again, answered "是" with its shortcut.
        for (const QString &answer : {QStringLiteral("Return"), QStringLiteral("alt+y")}) {
            x11(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
            x11(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
            QTRY_VERIFY_WITH_TIMEOUT(questionShown(), 10000);
            x11(QStringLiteral("xdotool"), {QStringLiteral("key"), answer});
            // Waits until the question is gone, or until the client has ended after the second
            // answer.
            QTRY_VERIFY_WITH_TIMEOUT(!questionShown() || p->state() == QProcess::NotRunning, 10000);
            if (answer == QLatin1String("Return"))
                QCOMPARE(p->state(), QProcess::Running);
        }
        // The confirmed close runs the whole teardown: a normal exit with code 0, the quit and
        // Exit lines, and a running-time line in hh:mm:ss.mmm form followed by an empty line.
        QVERIFY(p->waitForFinished(15000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        const QString log = client.logText();
        QVERIFY(log.contains(QStringLiteral("User quit")));
        QVERIFY(log.contains(QStringLiteral("Exit 0")));
        QVERIFY(QRegularExpression(QStringLiteral(R"(Quit\. Process running time: \d\d:\d\d:\d\d\.\d{3}\n\n)"))
                    .match(log)
                    .hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
