/*
 * Builds the Debian package with cpack once, unpacks its files with dpkg -x and its control area
 * with dpkg-deb -e into a temporary work folder, and the other tests read those two trees. Helpers
 * run outside tools with merged output and a timeout, read text files, pick keys from a desktop
 * file's Desktop Entry group, and stat paths without following links. Tests check the installed
 * files and their executable bits, that bundled pages match their sources, that desktop entries
 * validate and point at installed programs, that the programs run offscreen, and the control
 * file's dependency lines. The maintainer scripts are run as root against a fresh unpacked copy.
 */
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// code stays -1 when the process failed to start, timed out or crashed, so any check for 0 fails;
// out is still filled.
struct Run
{
    int code = -1;
    QString out;
};

// stdout and stderr are merged so out holds both in order; the default timeout is 300000 ms, five
// minutes.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment(),
        int ms = 300000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // An empty environment leaves QProcess's default, which inherits this process's environment.
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // A process that never started also makes waitForFinished return false, leaving code at -1.
    if (p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

// A missing or unreadable file reads as an empty string, the same as an empty file; the
// Setting.ini check after a first installation relies on this.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value of `key` in the [Desktop Entry] group of a desktop file.
QString desktopValue(const QString &file, const QString &key)
{
    // Example: with "[Desktop Entry]", "Name[de]=X", "Name=Y", Name gives "Y", because the
    // appended '=' skips localized keys. A later "[Desktop Action ...]" header turns inEntry off,
    // so keys in that group are ignored. Only the first match counts.
    const QStringList lines = readText(file).split(QLatin1Char('\n'));
    bool inEntry = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return QString();
}

// lstat reports a link itself, not its target. On failure owner and group become all ones, so
// every check against root's 0 fails, and the mode stays 0.
struct stat statOf(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_uid = st.st_gid = 0xffffffffU;
    return st;
}
mode_t modeOf(const QString &path)
{
    // Keeps the setuid, setgid and sticky bits but drops the file type, so values such as 03775 or
    // 01733 compare directly.
    return statOf(path).st_mode & 07777;
}
uid_t ownerOf(const QString &path)
{
    return statOf(path).st_uid;
}
gid_t groupOf(const QString &path)
{
    return statOf(path).st_gid;
}

// A file of the old layout: its place beside the programs, its bytes and owner, and where an upgrade leaves it
// (a name in the program folder, or "-" and a name in the legacy folder).
struct Written
{
    // A path relative to the folder written into; its subfolders must already exist.
    QString name;
    QByteArray bytes;
    // Used as both owner and group.
    uid_t owner;
    // A leading '-' means the file is expected under the legacy folder at the rest of the path.
    QString placed;

    // Writes, flushes, then changes the owner through the open handle; any failing step makes the
    // chain return false.
    bool writeIn(const QString &dir) const
    {
        QFile f(dir + QLatin1Char('/') + name);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush() &&
               ::fchown(f.handle(), owner, owner) == 0;
    }
};

} // namespace

// The Debian package as CPack builds it from this build tree, unpacked into a throw-away root with dpkg -x.
class TestPackage : public QObject
{
    Q_OBJECT

private:
    // Holds the build output and both unpacked trees for the whole run.
    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
    QString m_control;
    // Relative to the unpacked root, without a leading slash; prefixing "/" gives the installed
    // absolute path.
    const QString m_app = QStringLiteral("opt/valmora");

    QString inRoot(const QString &path) const { return m_root + QLatin1Char('/') + path; }

private slots:
    void initTestCase()
    {
        const QString out = m_work.filePath(QStringLiteral("out"));
        const Run cpack =
            run(QStringLiteral("cpack"), {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                          QStringLiteral(CPACK_CONFIG), QStringLiteral("-B"), out});
        // On failure the message shows cpack's merged output.
        QVERIFY2(cpack.code == 0, qPrintable(cpack.out));
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")});
        // Exactly one package is expected, named with this version.
        QCOMPARE(debs.size(), 1);
        QVERIFY2(debs.first().startsWith(QLatin1String("valmora_1.2.0_")), qPrintable(debs.first()));
        m_deb = out + QLatin1Char('/') + debs.first();
        m_root = m_work.filePath(QStringLiteral("root"));
        m_control = m_work.filePath(QStringLiteral("control"));
        // dpkg -x only extracts files and runs no maintainer script; dpkg-deb -e extracts the
        // control area holding control, postinst and postrm.
        QCOMPARE(run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, m_root}).code, 0);
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, m_control}).code, 0);
    }

    void holdsTheProgramsPagesAndDesktopFiles_data()
    {
        // kind "program" requires an executable regular file, "file" a regular file without the
        // executable bit, and "link" a symlink.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        // clang-format off
        QTest::newRow("client") << "opt/valmora/Valmora" << "program";
        QTest::newRow("station") << "opt/valmora/valmora-station" << "program";
        QTest::newRow("administration tool") << "opt/valmora/valmora-admin" << "program";
        QTest::newRow("emergency page") << "opt/valmora/html/index.html" << "file";
        QTest::newRow("demo exam page") << "opt/valmora/html/demo/index.html" << "file";
        QTest::newRow("client desktop entry") << "usr/share/applications/valmora.desktop" << "file";
        QTest::newRow("station desktop entry") << "usr/share/applications/valmora-station.desktop" << "file";
        QTest::newRow("client icon") << "usr/share/icons/hicolor/scalable/apps/valmora.svg" << "file";
        QTest::newRow("station icon") << "usr/share/icons/hicolor/scalable/apps/valmora-station.svg" << "file";
        QTest::newRow("exam session entry") << "usr/share/wayland-sessions/valmora.desktop" << "file";
        QTest::newRow("exam session launcher") << "usr/bin/valmora-kiosk" << "program";
        QTest::newRow("station on the PATH") << "usr/bin/valmora-station" << "link";
        QTest::newRow("tool on the PATH") << "usr/bin/valmora-admin" << "link";
        // clang-format on
    }
    void holdsTheProgramsPagesAndDesktopFiles()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        const QFileInfo info(inRoot(path));
        // A link must point, by absolute path, to the file of the same name in the program folder;
        // for example usr/bin/valmora-admin must point to /opt/valmora/valmora-admin. The target
        // is checked under m_root, not on this machine.
        if (kind == QLatin1String("link")) {
            QVERIFY(info.isSymLink());
            const QString target = info.symLinkTarget();
            QCOMPARE(target, QStringLiteral("/") + m_app + QLatin1Char('/') + info.fileName());
            QVERIFY(QFileInfo(m_root + target).isExecutable());
            return;
        }
        QVERIFY2(info.isFile(), qPrintable(path));
        // Plain files fail if they are executable, not only programs that are not.
        QCOMPARE(info.isExecutable(), kind == QLatin1String("program"));
        QVERIFY(info.size() > 0);
    }

    void holdsEveryBundledPage()
    {
        // Every file in the source's html tree must be installed under the program folder's html
        // at the same relative path with the same text; build files are skipped.
        const QString source = QStringLiteral(VALMORA_SOURCE_DIR) + QStringLiteral("/html");
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        int pages = 0;
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String("CMakeLists.txt")))
                continue;
            const QString installed = inRoot(m_app + QStringLiteral("/html/") + QDir(source).relativeFilePath(file));
            QVERIFY2(QFileInfo(installed).isFile(), qPrintable(installed));
            QCOMPARE(readText(installed), readText(file));
            ++pages;
        }
        // Stops a wrong or empty source path from passing with no pages checked.
        QVERIFY(pages >= 2);
    }

    void desktopEntriesStartWhatThePackageHolds_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("exec");
        QTest::newRow("client") << "valmora.desktop"
                                << "/opt/valmora/Valmora";
        QTest::newRow("station") << "valmora-station.desktop"
                                 << "/opt/valmora/valmora-station";
    }
    void desktopEntriesStartWhatThePackageHolds()
    {
        QFETCH(QString, entry);
        QFETCH(QString, exec);
        const QString file = inRoot(QStringLiteral("usr/share/applications/") + entry);
        const Run validate = run(QStringLiteral("desktop-file-validate"), {file});
        // Warnings fail too: the validator must exit 0 and print nothing.
        QVERIFY2(validate.code == 0 && validate.out.trimmed().isEmpty(), qPrintable(validate.out));
        QCOMPARE(desktopValue(file, QStringLiteral("Exec")), exec);
        // Exec is absolute, so it is looked up by prefixing the unpacked root.
        QVERIFY(QFileInfo(m_root + exec).isExecutable());
        const QString icon = desktopValue(file, QStringLiteral("Icon"));
        // Icon is a bare name that must resolve to an SVG in the scalable hicolor apps folder.
        QVERIFY(QFileInfo::exists(inRoot(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon))));
    }

    // The display manager lists the exam session by this entry, and its launcher starts the installed client.
    void examSessionStartsTheInstalledClient()
    {
        const QString file = inRoot(QStringLiteral("usr/share/wayland-sessions/valmora.desktop"));
        const Run validate = run(QStringLiteral("desktop-file-validate"), {file});
        QVERIFY2(validate.code == 0 && validate.out.trimmed().isEmpty(), qPrintable(validate.out));
        QCOMPARE(desktopValue(file, QStringLiteral("Name")), QStringLiteral("Valmora 考试"));
        QCOMPARE(desktopValue(file, QStringLiteral("Exec")), QStringLiteral("/usr/bin/valmora-kiosk"));
        const QString launcher = inRoot(QStringLiteral("usr/bin/valmora-kiosk"));
        // bash -n parses the launcher without running it.
        QCOMPARE(run(QStringLiteral("bash"), {QStringLiteral("-n"), launcher}).code, 0);
        QVERIFY(readText(launcher).contains(QStringLiteral("client_default=\"/%1/Valmora\"").arg(m_app)));
        const QString control = readText(m_control + QStringLiteral("/control"));
        // The single line after "Recommends: "; if the field is absent this is empty and every
        // check below fails.
        const QString recommends = control.section(QStringLiteral("Recommends: "), 1).section(QLatin1Char('\n'), 0, 0);
        for (const char *package : {"cage", "qtwayland5", "dbus-daemon"})
            QVERIFY2(recommends.contains(QLatin1String(package)), package);
    }

    void unpackedProgramsRun()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the client start without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Only the printed version is checked, not the exit code.
        const Run version = run(inRoot(m_app + QStringLiteral("/Valmora")), {QStringLiteral("--version")}, env, 60000);
        QVERIFY2(version.out.contains(QLatin1String("Valmora 1.2.0-221103182620")), qPrintable(version.out));
        const Run help = run(inRoot(m_app + QStringLiteral("/valmora-admin")), {QStringLiteral("--help")}, env);
        QCOMPARE(help.code, 0);
        QVERIFY(help.out.contains(QLatin1String("station-config")));
    }

    void controlNamesWhatTheProgramsNeed()
    {
        const QString control = readText(m_control + QStringLiteral("/control"));
        const QString depends = control.section(QStringLiteral("Depends: "), 1).section(QLatin1Char('\n'), 0, 0);
        for (const char *package : {"libqt5webenginewidgets5", "libqt5webchannel5", "libssl3", "fonts-wqy-microhei"})
            QVERIFY2(depends.contains(QLatin1String(package)), package);
        for (const char *script : {"postinst", "postrm"}) {
            const QString path = m_control + QLatin1Char('/') + QLatin1String(script);
            // Each maintainer script must be mode 0755 and parse with sh -n.
            QCOMPARE(modeOf(path), mode_t(0755));
            QCOMPARE(run(QStringLiteral("sh"), {QStringLiteral("-n"), path}).code, 0);
        }
    }

    // The maintainer scripts run against a root the package is unpacked into (dpkg's DPKG_ROOT). The old layout
    // let the group valmora write the program folder (3775), and the accounts' files lay there: an upgrade keeps
    // every one of them, moves what an account wrote out of the program folder, and leaves the folder root's.
    void configureLeavesTheProgramFolderRootsAlone_data()
    {
        QTest::addColumn<bool>("oldLayout");
        QTest::addColumn<bool>("movedBefore"); // a second upgrade: the legacy folder holds logs of its own
        QTest::newRow("first installation") << false << false;
        QTest::newRow("upgrade from the group-writable folder") << true << false;
        QTest::newRow("upgrade, logs moved by an earlier one") << true << true;
    }
    void configureLeavesTheProgramFolderRootsAlone()
    {
        QFETCH(bool, oldLayout);
        QFETCH(bool, movedBefore);
        if (::geteuid() != 0)
            QSKIP("the files of other accounts and root's are made with chown: root only");
        // A fresh unpacked root for each row, so one row's moves do not leak into the next.
        QTemporaryDir work;
        const QString root = work.filePath(QStringLiteral("root"));
        QCOMPARE(run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, root}).code, 0);
        const QString app = root + QLatin1Char('/') + m_app;
        const QString legacy = root + QStringLiteral("/var/lib/valmora");
        const uid_t account = 65534; // nobody: an exam or invigilator account

        // What the old layout held: the administrator's files (root's) and the accounts' (nobody's).
        const QList<Written> old = {
            {QStringLiteral("Setting.ini"), "[Common]\nMainPage=x\n", 0, QStringLiteral("Setting.ini")},
            {QStringLiteral("app.ini"), "[Deployment]\n", 0, QStringLiteral("app.ini")},
            {QStringLiteral("user.ini"), "[Neipc]\nPreferIp=10.0.0.2\n", account, QStringLiteral("-user.ini")},
            {QStringLiteral("station.ini"), "signing key\n", account, QStringLiteral("-station.ini")},
            {QStringLiteral("log/Valmora.log"), "a line\n", account, QStringLiteral("-log/Valmora.log")},
            {QStringLiteral("log/valmora-kiosk.log"), "kiosk\n", account,
             QLatin1String(movedBefore ? "-log/valmora-kiosk.log.1" : "-log/valmora-kiosk.log")},
            {QStringLiteral("dump/Valmora-1.dmp"), "dump\n", account, QStringLiteral("-dump/Valmora-1.dmp")},
            {QStringLiteral("qt.conf"), "[Paths]\nPlugins=/tmp/p\n", account,
             QStringLiteral("-from-program-folder/qt.conf")},
            {QStringLiteral("0-abc.locked"), "1 2\n", account, QStringLiteral("-from-program-folder/0-abc.locked")},
        };
        if (oldLayout) {
            // log and dump must exist before files are written into them.
            for (const QString &sub : {QStringLiteral("log"), QStringLiteral("dump")})
                QVERIFY(QDir(app).mkpath(sub));
            for (const Written &w : old)
                QVERIFY(w.writeIn(app));
            // Rebuilds the old permissions: root owns the folders, nobody's group may write, the
            // program folder is 03775 and its subfolders 02775.
            for (const QString &path : QStringList{app, app + QStringLiteral("/log"), app + QStringLiteral("/dump")}) {
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 0, account), 0);
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), path == app ? 03775 : 02775), 0);
            }
        }
        if (movedBefore) {
            QVERIFY(QDir(legacy).mkpath(QStringLiteral("log")));
            // Owned by root; its placed is empty because it is checked on its own further down.
            QVERIFY((Written{QStringLiteral("log/valmora-kiosk.log"), "earlier\n", 0, QString()}).writeIn(legacy));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DPKG_ROOT"), root);
        const Run configure = run(m_control + QStringLiteral("/postinst"), {QStringLiteral("configure")}, env);
        // On failure the message shows the script's output.
        QVERIFY2(configure.code == 0, qPrintable(configure.out));

        // The folder and all it holds are root's, and nobody else may write there.
        QCOMPARE(ownerOf(app), uid_t(0));
        QCOMPARE(groupOf(app), gid_t(0));
        QCOMPARE(modeOf(app), mode_t(0755));
        // Hidden and system entries are walked too; links are skipped because lstat reports a
        // link's own mode, which grants everyone write.
        QDirIterator it(app, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileInfo().isSymLink())
                continue;
            QVERIFY2(ownerOf(path) == 0, qPrintable(path));
            // No group or other write bit may remain on any entry.
            QVERIFY2((modeOf(path) & 022) == 0, qPrintable(path));
        }
        QVERIFY(QFileInfo(app + QStringLiteral("/Valmora")).isExecutable());
        // The file must exist after a first installation as well, since a missing file reads as
        // mode 0.
        QCOMPARE(modeOf(app + QStringLiteral("/Setting.ini")), mode_t(0644));
        QCOMPARE(modeOf(legacy), mode_t(0755));
        // Sticky, with write and search but no read for group and others: accounts can create
        // entries there but not list them.
        QCOMPARE(modeOf(legacy + QStringLiteral("/users")), mode_t(01733));

        // Nothing is lost: the administrator's files stay, the accounts' moved with their owner.
        if (oldLayout) {
            for (const Written &w : old) {
                // For example "-dump/Valmora-1.dmp" is read from the legacy folder as
                // dump/Valmora-1.dmp, while "app.ini" stays beside the programs.
                const bool stays = !w.placed.startsWith(QLatin1Char('-'));
                const QString path =
                    stays ? app + QLatin1Char('/') + w.placed : legacy + QLatin1Char('/') + w.placed.mid(1);
                QVERIFY2(readText(path) == QString::fromUtf8(w.bytes), qPrintable(path));
                // A moved file keeps its account as owner.
                QCOMPARE(ownerOf(path), w.owner);
                // What was moved must be gone from the program folder.
                if (!stays)
                    QVERIFY2(!QFileInfo::exists(app + QLatin1Char('/') + w.name), qPrintable(w.name));
            }
        }
        // The earlier log is untouched; the newly moved one went to valmora-kiosk.log.1.
        if (movedBefore)
            QCOMPARE(readText(legacy + QStringLiteral("/log/valmora-kiosk.log")), QStringLiteral("earlier\n"));

        // A second configure changes nothing.
        QCOMPARE(run(m_control + QStringLiteral("/postinst"), {QStringLiteral("configure")}, env).code, 0);
        // The administrator's settings survive the second run; after a first installation the file
        // reads empty.
        QCOMPARE(readText(app + QStringLiteral("/Setting.ini")),
                 oldLayout ? QStringLiteral("[Common]\nMainPage=x\n") : QString());
        QCOMPARE(modeOf(app), mode_t(0755));

        // Purging takes what the administrator wrote beside the programs and what was moved out of the folder
        // (dpkg has removed the programs themselves).
        QCOMPARE(run(m_control + QStringLiteral("/postrm"), {QStringLiteral("purge")}, env).code, 0);
        QVERIFY(!QFileInfo::exists(app + QStringLiteral("/Setting.ini")));
        QVERIFY(!QFileInfo::exists(legacy));
        // Purge removes configuration, not the programs, which are still in this unpacked copy.
        QVERIFY(QFileInfo(app + QStringLiteral("/Valmora")).isExecutable());
    }
};

// No widgets are created, so a core application is enough.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
