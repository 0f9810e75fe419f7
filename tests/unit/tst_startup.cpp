/*
 * Tests the start-up helpers one at a time, each without a display or an application object. They
 * cover the choice of data folder, OpenGL attributes, the version text, options answered before
 * start-up, the single-instance name and its lock markers, the filtering of engine switches for a
 * locked run, the incident built from refused switches, and the local page URL. Most helpers are
 * pure functions checked against table rows. The lock-marker helpers take the process start-time
 * lookup as a parameter, and the tests pass the real one. EnvironmentOverride sets a variable for
 * one scope and then restores it, so accountMarkerDir can be shown to ignore the environment
 * without the change reaching other tests.
 */
#include "vlm/EngineSwitches.h"
#include "vlm/ExeInfo.h"
#include "vlm/LockedEnvironment.h"
#include "vlm/SingleInstance.h"
#include "vlm/Startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <unistd.h>

namespace {

// A variable set for a scope, and as it was again after it.
class EnvironmentOverride
{
public:
    // Records whether the variable was set and its old value before overwriting it. This lets the
    // destructor tell a variable that was unset from one that was set to empty.
    EnvironmentOverride(const char *name, const QByteArray &value)
        : m_name(name), m_was(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
        qputenv(name, value);
    }
    // Puts back the old value, or unsets the variable if it was not set before.
    ~EnvironmentOverride()
    {
        if (m_was)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }
    // Copying is deleted so that no two objects restore the same variable.
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;

private:
    // Kept as a pointer and not copied, so the name must outlive the object; the string literals
    // used here do.
    const char *m_name;
    bool m_was;
    QByteArray m_value;
};

} // namespace

// Declared as an appless test, so no QCoreApplication exists. That is the state the pre-start
// helpers run in, and it leaves application attributes free to be set.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // The client writes beside itself where it can; a program folder it cannot write (a standard account under
    // Program Files) sends it to the shared data folder's own folder of the account, which the platform's lookup
    // makes. A folder it names that does not exist is never made here: on Windows the root is the service's, and
    // one an account made first would let it read or redirect every other account's files.
    void dataFolderIsTheProgramFolderWhereWritable_data()
    {
        QTest::addColumn<bool>("programFolderWritable");
        QTest::addColumn<bool>("sharedGiven");
        QTest::addColumn<bool>("sharedExists");
        QTest::addColumn<QString>("expected");
        // Only a writable program folder is chosen outright. A read-only one moves to the shared
        // folder only when that folder already exists; otherwise the program folder is kept.
        QTest::newRow("writable program folder") << true << true << true << "program";
        QTest::newRow("read-only program folder") << false << true << true << "shared";
        QTest::newRow("read-only, shared folder missing") << false << true << false << "program";
        QTest::newRow("read-only, no shared folder") << false << false << false << "program";
    }
    void dataFolderIsTheProgramFolderWhereWritable()
    {
        QFETCH(bool, programFolderWritable);
        QFETCH(bool, sharedGiven);
        QFETCH(bool, sharedExists);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QString program = dir.filePath(QStringLiteral("Valmora"));
        QVERIFY(QDir().mkpath(program));
        if (!programFolderWritable) {
            // Root writes through permission bits: a program "folder" below a plain file is what nobody can write.
            QFile blocker(dir.filePath(QStringLiteral("file")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            // The blocker is an empty plain file, so this path can never be made or written.
            program = dir.filePath(QStringLiteral("file/Valmora"));
        }
        // An empty path stands for a platform that names no shared folder.
        const QString shared = sharedGiven ? dir.filePath(QStringLiteral("ProgramData/Valmora")) : QString();
        if (sharedExists)
            QVERIFY(QDir().mkpath(shared));
        // The shared folder comes through a callable, standing in for the platform lookup.
        const QString chosen = startup::chooseDataDir(program, [shared] { return shared; });
        QCOMPARE(chosen, expected == QLatin1String("program") ? program : shared);
        // The row with a missing shared folder checks that the choice did not make it.
        if (sharedGiven && !sharedExists)
            QVERIFY(!QFileInfo::exists(shared));
        // The probe leaves nothing behind.
        QCOMPARE(QDir(program).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void openGLLevels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("software");
        QTest::addColumn<bool>("gles");
        QTest::addColumn<QString>("logText");
        QTest::newRow("0 software") << 0 << true << false << QStringLiteral("using SoftwareOpenGL");
        QTest::newRow("1 desktop") << 1 << false << false << QStringLiteral("using DesktopOpenGL");
        QTest::newRow("2 gles") << 2 << false << true << QStringLiteral("using OpenGLES");
        // An unknown level sets neither the software nor the GLES attribute and logs nothing, but
        // the contexts are still shared.
        QTest::newRow("7 unknown") << 7 << false << false << QString();
    }
    void openGLLevels()
    {
        QFETCH(int, level);
        QFETCH(bool, software);
        QFETCH(bool, gles);
        QFETCH(QString, logText);
        // Application attributes last for the whole process, so they are cleared before each row;
        // otherwise one row's result would pass into the next.
        for (auto a : {Qt::AA_ShareOpenGLContexts, Qt::AA_UseSoftwareOpenGL, Qt::AA_UseOpenGLES})
            QCoreApplication::setAttribute(a, false);
        startup::setOpenGLAttributes(level);
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
        QCOMPARE(QCoreApplication::testAttribute(Qt::AA_UseSoftwareOpenGL), software);
        QCOMPARE(QCoreApplication::testAttribute(Qt::AA_UseOpenGLES), gles);
        QCOMPARE(startup::openGLLogText(level), logText);
    }

    void versionStringDropsTheFourthNumber()
    {
        // The fourth number is dropped; a version with only two numbers is padded, so 10.0 becomes
        // "10.0.0-x".
        QCOMPARE(startup::versionString(QVersionNumber({1, 2, 0, 7}), QStringLiteral("221103182620")),
                 QStringLiteral("1.2.0-221103182620"));
        QCOMPARE(startup::versionString(QVersionNumber(10, 0), QStringLiteral("x")), QStringLiteral("10.0.0-x"));
    }

    // Only the options that answer and end are taken before the application exists; a start is left alone.
    void answersWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("starts");
        // "-v" in the next row is taken as "--version" even after another option.
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << QStringLiteral("Valmora 1.2.0-x\n");
        QTest::newRow("version after other options")
            << QStringList{QStringLiteral("--nohook"), QStringLiteral("-v")} << QStringLiteral("Valmora 1.2.0-x\n");
        QTest::newRow("help") << QStringList{QStringLiteral("-h")} << QStringLiteral("Usage: Valmora");
        QTest::newRow("a start") << QStringList{QStringLiteral("--nohook"), QStringLiteral("--main=a.html")}
                                 << QString();
        // After "--" nothing is an option, and "--main=--version" is the value of --main. Both
        // therefore give no answer, and the start goes ahead.
        QTest::newRow("after --, no option")
            << QStringList{QStringLiteral("--"), QStringLiteral("--version")} << QString();
        QTest::newRow("a value that looks like one") << QStringList{QStringLiteral("--main=--version")} << QString();
    }
    void answersWithoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, starts);
        const QString answer = startup::answerWithoutDisplay(args, QStringLiteral("1.2.0-x"));
        QVERIFY2(starts.isEmpty() ? answer.isEmpty() : answer.startsWith(starts), qPrintable(answer));
    }

    void moduleBannerIsFixed()
    {
        QCOMPARE(startup::moduleBannerText(),
                 QStringLiteral("\n    +--- Module ---+\n    + ETYPE: EROOM\n    + Neipc on\n    + Emerg on\n"
                                "    + Analy off\n    + Detdev off\n    +--------------+"));
    }

    void instanceNameCarriesTheAccountAndTheFolder_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("prefix");
        // The name is the prefix, the escaped account, a dash and the folder hash.
        QTest::newRow("user id") << QStringLiteral("1000") << QStringLiteral("ZTValmora-1000-");
        QTest::newRow("dots and dashes stay") << QStringLiteral("k.li-2") << QStringLiteral("ZTValmora-k.li-2-");
        // Characters outside letters, digits, dots and dashes become "_" plus two hex digits: '/'
        // becomes _2f, '\' becomes _5c and a space becomes _20. This gives "a_2fb_5cc_20d".
        QTest::newRow("path characters written out")
            << QStringLiteral("a/b\\c d") << QStringLiteral("ZTValmora-a_2fb_5cc_20d-");
        // The underscore itself is escaped as _5f. The account "a_2fb" becomes "a_5f2fb", so it
        // cannot meet "a/b", which becomes "a_2fb".
        QTest::newRow("an underscore too, so that no two names meet")
            << QStringLiteral("a_2fb") << QStringLiteral("ZTValmora-a_5f2fb-");
        // Non-ASCII text is escaped byte by byte in its UTF-8 form, six bytes for these two
        // characters.
        QTest::newRow("chinese written out")
            << QStringLiteral("考生") << QStringLiteral("ZTValmora-_e8_80_83_e7_94_9f-");
    }
    void instanceNameCarriesTheAccountAndTheFolder()
    {
        QFETCH(QString, account);
        QFETCH(QString, prefix);
        const QString name = startup::instanceName(account, QStringLiteral("/opt/valmora"));
        QVERIFY2(name.startsWith(prefix), qPrintable(name));
        // The folder as 16 hex digits: short enough for a socket's name whatever the path.
        QCOMPARE(name.size(), prefix.size() + 16);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(name.mid(prefix.size())).hasMatch());
        // Another installation of the same account has a name of its own; the same folder written with a
        // trailing slash is the same installation.
        QVERIFY(startup::instanceName(account, QStringLiteral("/opt/valmora2")) != name);
        QCOMPARE(startup::instanceName(account, QStringLiteral("/opt/valmora/")), name);
    }

    // The marker names the locking process by its id and start time: a process that later has the same id, or a
    // marker that names no start time, holds no lock.
    void lockMarkerNamesTheLockingProcess_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("runs");
        // A marker is the process id, a space and the process start time. This one names the test
        // process itself.
        const QByteArray own = QByteArray::number(QCoreApplication::applicationPid());
        QTest::newRow("this process") << own + ' ' + util::processStartTime(QCoreApplication::applicationPid()) << true;
        QTest::newRow("the same id, started at another time") << own + " 1" << false;
        // A marker with the id alone, as an older client wrote it, names no start time and so
        // holds no lock.
        QTest::newRow("an older client's marker: the id only") << own + '\n' << false;
        // The id is far above any real process id, so no such process runs.
        QTest::newRow("a process that does not run") << QByteArray("999999999 12345") << false;
        QTest::newRow("damaged") << QByteArray("x 1") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void lockMarkerNamesTheLockingProcess()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, runs);
        // The start-time lookup is passed in. A marker counts only when the id runs now and its
        // start time matches the one recorded.
        QCOMPARE(startup::lockHolderRuns(startup::parseLockMarker(text), util::processStartTime), runs);
    }

    // The account's folder of markers holds those of every installation folder; a repair from any of them finds a
    // running locked client by its marker there. Markers of processes that are gone are cleared; another
    // account's, or a name that only begins like this account's, never count.
    void accountMarkersFindALockedRunFromAnyFolder_data()
    {
        // A marker that truly names this running process.
        const QByteArray own = QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
                               util::processStartTime(QCoreApplication::applicationPid());
        const QString account = QStringLiteral("1000");
        const QString elsewhere =
            startup::instanceName(account, QStringLiteral("/media/usb/client")) + QStringLiteral(".locked");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("kept");
        // held tells whether accountLockHeld reports a lock; kept tells whether the marker file
        // still exists after the call.
        QTest::newRow("a running client in another folder") << elsewhere << own << true << true;
        // A dead client's marker, and in the next row a damaged one, are cleared as well as
        // ignored.
        QTest::newRow("a client of that folder that died")
            << elsewhere << QByteArray("999999999 12345") << false << false;
        QTest::newRow("a damaged marker") << elsewhere << QByteArray("x") << false << false;
        QTest::newRow("another account's running client")
            << startup::instanceName(QStringLiteral("1001"), QStringLiteral("/opt/valmora")) + QStringLiteral(".locked")
            << own << false << true;
        // The name for account "1000-x" begins with "ZTValmora-1000-", which is this account's own
        // prefix. A plain prefix match would take it; the name must be read whole.
        QTest::newRow("an account whose name begins like this one's")
            << startup::instanceName(QStringLiteral("1000-x"), QStringLiteral("/opt/valmora")) +
                   QStringLiteral(".locked")
            << own << false << true;
        // Without the ".locked" ending, the file is neither counted nor cleared.
        QTest::newRow("not a marker") << startup::instanceName(account, QStringLiteral("/opt/valmora")) +
                                             QStringLiteral(".lock")
                                      << own << false << true;
    }
    void accountMarkersFindALockedRunFromAnyFolder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(bool, held);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile marker(dir.filePath(name));
        QVERIFY(marker.open(QIODevice::WriteOnly) && marker.write(text) == text.size());
        marker.close();
        QCOMPARE(startup::accountLockHeld(dir.path(), QStringLiteral("1000"), util::processStartTime), held);
        QCOMPARE(QFileInfo::exists(marker.fileName()), kept);
        // An empty folder path finds no lock.
        QVERIFY(!startup::accountLockHeld(QString(), QStringLiteral("1000"), util::processStartTime));
    }

    // The folder is the account's own: made once, not writable by others, the same at every call.
    void accountMarkerFolderIsTheAccountsOwn()
    {
        const QString dir = startup::accountMarkerDir();
        QVERIFY(!dir.isEmpty());
        QCOMPARE(startup::accountMarkerDir(), dir);
        const QFileInfo info(dir);
        QVERIFY(info.isDir() && !info.isSymLink());
        // The folder belongs to the effective user and is writable only by that user.
        QCOMPARE(info.ownerId(), ::geteuid());
        QVERIFY(!(info.permissions() & (QFile::WriteGroup | QFile::WriteOther)));
        // No variable of the environment moves it.
        QString again;
        {
            // Both overrides end with the scope, so later tests see the environment as it was.
            const EnvironmentOverride runtime("XDG_RUNTIME_DIR", QDir::tempPath().toUtf8() + "/elsewhere");
            const EnvironmentOverride tmp("TMPDIR", QDir::tempPath().toUtf8() + "/elsewhere");
            again = startup::accountMarkerDir();
        }
        QCOMPARE(again, dir);
    }

    void lockMarkerReadsBackWhatItWrites()
    {
        // Id 4711 and start time "123456" must survive writing and parsing unchanged.
        const startup::LockMarker written{4711, "123456"};
        const startup::LockMarker read = startup::parseLockMarker(startup::lockMarkerText(written));
        QCOMPARE(read.pid, written.pid);
        QCOMPARE(read.started, written.started);
    }

    // A running process's start time stays the same; a process that has ended, and is waited for, has none.
    void processStartTimeIsThatOfTheProcess()
    {
        const QByteArray own = util::processStartTime(QCoreApplication::applicationPid());
        QVERIFY(!own.isEmpty());
        QCOMPARE(util::processStartTime(QCoreApplication::applicationPid()), own);
        QProcess child;
        // A real child process, so that its start time can be read while it runs.
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(child.waitForStarted());
        QVERIFY(!util::processStartTime(child.processId()).isEmpty());
        child.kill();
        QVERIFY(child.waitForFinished());
        // waitForFinished reaps the child, so its id no longer names a process and no start time
        // is found.
        QVERIFY(util::processStartTime(child.processId()).isEmpty());
    }

    // Only --nohook makes a run unlocked, read as the parser reads the command line.
    void lockedRunUnlessNohook_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("locked");
        QTest::newRow("no options") << QStringList() << true;
        QTest::newRow("--nohook") << QStringList{QStringLiteral("--nohook")} << false;
        QTest::newRow("--nohook with a page")
            << QStringList{QStringLiteral("--main=a.html"), QStringLiteral("--nohook")} << false;
        // The parser takes "--nohook" here as the value of --main, so the run stays locked.
        QTest::newRow("--nohook as the page's value")
            << QStringList{QStringLiteral("--main"), QStringLiteral("--nohook")} << true;
        QTest::newRow("--nohook after --") << QStringList{QStringLiteral("--"), QStringLiteral("--nohook")} << true;
        // An option the client refuses keeps the run locked even when --nohook is given.
        QTest::newRow("an option the client refuses")
            << QStringList{QStringLiteral("--nohook"), QStringLiteral("-platformpluginpath"), QStringLiteral("/tmp")}
            << true;
        QTest::newRow("--repair") << QStringList{QStringLiteral("--repair")} << true;
    }
    void lockedRunUnlessNohook()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, locked);
        // The program name goes in front as argv[0], because the parser reads a full command line.
        QCOMPARE(startup::lockedRun(QStringList{QStringLiteral("Valmora")} + args), locked);
    }

    // One argument as the engine reads it, and what a locked run hands on of it.
    void engineSwitchesOfALockedRun_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("passed");
        QTest::newRow("allowed, two dashes") << "--disable-gpu"
                                             << "--disable-gpu";
        // One dash is accepted and written out with two; case is folded to lower case, and the
        // next row becomes "--disable-gpu".
        QTest::newRow("allowed, one dash") << "-disable-gpu-compositing"
                                           << "--disable-gpu-compositing";
        QTest::newRow("allowed, upper case") << "--Disable-GPU"
                                             << "--disable-gpu";
        QTest::newRow("allowed, a value after =") << "--use-gl=egl"
                                                  << "--use-gl=egl";
        // Quotes around a value are removed.
        QTest::newRow("allowed, a quoted value") << "--use-gl=\"desktop\""
                                                 << "--use-gl=desktop";
        QTest::newRow("allowed, a number") << "--num-raster-threads=4"
                                           << "--num-raster-threads=4";
        QTest::newRow("allowed, a scale") << "--force-device-scale-factor=1.25"
                                          << "--force-device-scale-factor=1.25";
        QTest::newRow("allowed, older name") << "--ignore-gpu-blacklist"
                                             << "--ignore-gpu-blacklist";
        // A switch that takes no value is passed on bare, and whatever followed the "=" is
        // dropped.
        QTest::newRow("a value it does not take is left out") << "--disable-gpu=--remote-debugging-port=1"
                                                              << "--disable-gpu";
        // A value-taking switch with a bad or missing value is dropped whole. The bad value may
        // contain a space, be missing, be empty after "=", or use a comma as the decimal sign.
        QTest::newRow("a value with a space") << "--use-gl=egl --remote-debugging-port=9222"
                                              << "";
        QTest::newRow("a value missing") << "--use-gl"
                                         << "";
        QTest::newRow("a value missing, with =") << "--num-raster-threads="
                                                 << "";
        QTest::newRow("a scale that is no number") << "--force-device-scale-factor=1,5"
                                                   << "";
        QTest::newRow("debugging, two dashes") << "--remote-debugging-port=9222"
                                               << "";
        QTest::newRow("debugging, one dash") << "-remote-debugging-port=9222"
                                             << "";
        QTest::newRow("debugging, upper case") << "--REMOTE-DEBUGGING-PORT=9222"
                                               << "";
        QTest::newRow("debugging, a pipe") << "--remote-debugging-pipe"
                                           << "";
        QTest::newRow("no sandbox") << "--no-sandbox"
                                    << "";
        QTest::newRow("an extension") << "--load-extension=/tmp/x"
                                      << "";
        QTest::newRow("a renderer of one's choosing") << "--renderer-cmd-prefix=/tmp/x"
                                                      << "";
        QTest::newRow("features") << "--enable-features=Foo"
                                  << "";
        // Three dashes name another switch, which is not allowed.
        QTest::newRow("three dashes name another switch") << "---disable-gpu"
                                                          << "";
        QTest::newRow("no switch") << "disable-gpu"
                                   << "";
        QTest::newRow("dashes alone") << "--"
                                      << "";
        // An allowed switch's name inside another switch's value does not count.
        QTest::newRow("the name's part of a value") << "--lang=--disable-gpu"
                                                    << "";
    }
    void engineSwitchesOfALockedRun()
    {
        QFETCH(QString, argument);
        QFETCH(QString, passed);
        QCOMPARE(startup::allowedEngineSwitch(argument), passed);
    }

    // The whole variable: split as the engine splits it, with what was dropped by name.
    void engineFlagsOfALockedRun_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QByteArray>("kept");
        // Dropped entries are listed by switch name; a word that is not a switch is listed as
        // written.
        QTest::addColumn<QString>("dropped"); // by name, space-separated
        QTest::newRow("the tests' own") << "--disable-gpu" << QByteArray("--disable-gpu") << "";
        QTest::newRow("nothing") << "" << QByteArray() << "";
        QTest::newRow("two dashes") << "--disable-gpu --remote-debugging-port=9222" << QByteArray("--disable-gpu")
                                    << "remote-debugging-port";
        QTest::newRow("one dash") << "-remote-debugging-port=9222 --disable-gpu" << QByteArray("--disable-gpu")
                                  << "remote-debugging-port";
        QTest::newRow("quoted whole") << "\"--remote-debugging-port=9222\" \"--disable-gpu\""
                                      << QByteArray("--disable-gpu") << "remote-debugging-port";
        // Quotes make one word of the whole text. It reads as use-gl with a value containing a
        // space, and is dropped by the name use-gl.
        QTest::newRow("quoted, with a space inside")
            << "\"--use-gl=egl --remote-debugging-port=9222\"" << QByteArray() << "use-gl";
        // A value given as the next word is not joined to its switch. "9222" and "egl" are dropped
        // as words of their own, and use-gl has no value.
        QTest::newRow("a value as the next word")
            << "--remote-debugging-port 9222 --use-gl egl" << QByteArray() << "remote-debugging-port 9222 use-gl egl";
        QTest::newRow("tabs and line breaks") << "\t--disable-gpu\n--remote-debugging-address=0.0.0.0 "
                                              << QByteArray("--disable-gpu") << "remote-debugging-address";
        // "--" is dropped as written, and the switch after it is dropped by its name.
        QTest::newRow("after --, no switch")
            << "--disable-gpu -- --use-gl=egl" << QByteArray("--disable-gpu") << "-- use-gl";
        // An unmatched quote runs to the end as one word.
        QTest::newRow("an unmatched quote")
            << "--disable-gpu \"--no-sandbox" << QByteArray("--disable-gpu") << "no-sandbox";
    }
    void engineFlagsOfALockedRun()
    {
        QFETCH(QString, flags);
        QFETCH(QByteArray, kept);
        QFETCH(QString, dropped);
        const startup::EngineFlags result = startup::lockedEngineFlags(flags);
        QCOMPARE(result.kept, kept);
        QCOMPARE(result.dropped.join(QLatin1Char(' ')), dropped);
    }

    // The invigilator hears of what a locked run refused, in one line that whatever was set cannot make long.
    void refusedSwitchesAreAnIncident_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QString>("text"); // empty: no incident
        // Every line of the incident starts with this fixed prefix.
        const QString prefix = QStringLiteral("锁定运行拒绝了浏览器引擎的开关：");
        QTest::newRow("nothing dropped") << QStringList() << QString();
        QTest::newRow("a switch and the debugging variable")
            << QStringList{QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("remote-debugging-port")}
            << prefix + QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING, remote-debugging-port");
        // Seven names give the first five and the total count, so the line has a bounded length
        // whatever was set.
        QTest::newRow("more than five: the first five and the count")
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g")}
            << prefix + QStringLiteral("a, b, c, d, e 等 7 个");
        // A name longer than 60 characters is cut to 60, followed by an ellipsis.
        QTest::newRow("a long name cut short") << QStringList{QString(70, QLatin1Char('x'))}
                                               << prefix + QString(60, QLatin1Char('x')) + QStringLiteral("…");
        // Each line-break character becomes a space, so "\r\n" turns into two spaces and no forged
        // log line can begin.
        QTest::newRow("line breaks in an argument") << QStringList{QStringLiteral("\"--x\n[2030-01-01]\r\nforged")}
                                                    << prefix + QStringLiteral("\"--x [2030-01-01]  forged");
    }
    void refusedSwitchesAreAnIncident()
    {
        QFETCH(QStringList, dropped);
        QFETCH(QString, text);
        const QString at = QStringLiteral("2026-06-01T08:00:00.000Z");
        // Nothing dropped gives no incident at all, not an empty one.
        const std::optional<IncidentState> incident = startup::refusedSwitchesIncident(dropped, at);
        QCOMPARE(incident.has_value(), !text.isEmpty());
        if (!incident)
            return;
        QCOMPARE(incident->id, QStringLiteral("engine-switch"));
        QCOMPARE(incident->at, at);
        QCOMPARE(incident->text, text);
    }

    void localPageIsBesideTheClient_data()
    {
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << QStringLiteral("/opt/valmora")
                               << QStringLiteral("file:///opt/valmora/html/index.html#/uplineLogin");
        // The space and the Chinese characters stay as written in the URL text, not
        // percent-escaped.
        QTest::newRow("space and chinese") << QStringLiteral("/srv/考试 客户端")
                                           << QStringLiteral("file:///srv/考试 客户端/html/index.html#/uplineLogin");
    }
    void localPageIsBesideTheClient()
    {
        QFETCH(QString, appDir);
        QFETCH(QString, url);
        const QString page = startup::localPageUrl(appDir);
        QCOMPARE(page, url);
        // The browser resolves it the same way it resolves every page it opens.
        const QUrl resolved = QUrl::fromUserInput(page, appDir);
        QCOMPARE(resolved.toLocalFile(), appDir + QStringLiteral("/html/index.html"));
        QCOMPARE(resolved.fragment(), QStringLiteral("/uplineLogin"));
    }
};

// No application object is made, which matches the state the pre-start helpers are meant for.
QTEST_APPLESS_MAIN(TestStartup)
#include "tst_startup.moc"
