#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

struct Run
{
    int code = -1;
    QString out;
};

Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment(),
        int ms = 300000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value of `key` in the [Desktop Entry] group of a desktop file.
QString desktopValue(const QString &file, const QString &key)
{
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

mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// The Debian package as CPack builds it from this build tree, unpacked into a throw-away root with dpkg -x.
class TestPackage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
    QString m_control;
    const QString m_app = QStringLiteral("opt/valmora");

    QString inRoot(const QString &path) const { return m_root + QLatin1Char('/') + path; }

private slots:
    void initTestCase()
    {
        const QString out = m_work.filePath(QStringLiteral("out"));
        const Run cpack =
            run(QStringLiteral("cpack"), {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                          QStringLiteral(CPACK_CONFIG), QStringLiteral("-B"), out});
        QVERIFY2(cpack.code == 0, qPrintable(cpack.out));
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")});
        QCOMPARE(debs.size(), 1);
        QVERIFY2(debs.first().startsWith(QLatin1String("valmora_1.2.0_")), qPrintable(debs.first()));
        m_deb = out + QLatin1Char('/') + debs.first();
        m_root = m_work.filePath(QStringLiteral("root"));
        m_control = m_work.filePath(QStringLiteral("control"));
        QCOMPARE(run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, m_root}).code, 0);
        QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, m_control}).code, 0);
    }

    void holdsTheProgramsPagesAndDesktopFiles_data()
    {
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
        if (kind == QLatin1String("link")) {
            QVERIFY(info.isSymLink());
            const QString target = info.symLinkTarget();
            QCOMPARE(target, QStringLiteral("/") + m_app + QLatin1Char('/') + info.fileName());
            QVERIFY(QFileInfo(m_root + target).isExecutable());
            return;
        }
        QVERIFY2(info.isFile(), qPrintable(path));
        QCOMPARE(info.isExecutable(), kind == QLatin1String("program"));
        QVERIFY(info.size() > 0);
    }

    void holdsEveryBundledPage()
    {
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
        QVERIFY2(validate.code == 0 && validate.out.trimmed().isEmpty(), qPrintable(validate.out));
        QCOMPARE(desktopValue(file, QStringLiteral("Exec")), exec);
        QVERIFY(QFileInfo(m_root + exec).isExecutable());
        const QString icon = desktopValue(file, QStringLiteral("Icon"));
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
        QCOMPARE(run(QStringLiteral("bash"), {QStringLiteral("-n"), launcher}).code, 0);
        QVERIFY(readText(launcher).contains(QStringLiteral("client_default=\"/%1/Valmora\"").arg(m_app)));
        const QString control = readText(m_control + QStringLiteral("/control"));
        const QString recommends = control.section(QStringLiteral("Recommends: "), 1).section(QLatin1Char('\n'), 0, 0);
        for (const char *package : {"cage", "qtwayland5", "dbus-daemon"})
            QVERIFY2(recommends.contains(QLatin1String(package)), package);
    }

    void unpackedProgramsRun()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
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
            QCOMPARE(modeOf(path), mode_t(0755));
            QCOMPARE(run(QStringLiteral("sh"), {QStringLiteral("-n"), path}).code, 0);
        }
    }

    // The maintainer scripts run against the unpacked root (dpkg's DPKG_ROOT); the group commands are stand-ins
    // that record what they were asked, so the machine's own groups stay as they are.
    void maintainerScriptsPrepareAndPurgeTheWritableFolder_data()
    {
        QTest::addColumn<bool>("groupExists");
        QTest::newRow("first installation: the group is made") << false;
        QTest::newRow("upgrade: the group is kept") << true;
    }
    void maintainerScriptsPrepareAndPurgeTheWritableFolder()
    {
        QFETCH(bool, groupExists);
        QTemporaryDir stubs;
        const QString calls = stubs.filePath(QStringLiteral("calls"));
        auto stub = [&](const QString &name, const QString &body) {
            QFile f(stubs.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >>'%2'\n%3\n").arg(name, calls, body).toUtf8());
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
        stub(QStringLiteral("getent"), groupExists ? QStringLiteral("exit 0") : QStringLiteral("exit 2"));
        stub(QStringLiteral("groupadd"), QStringLiteral("exit 0"));
        stub(QStringLiteral("chgrp"), QStringLiteral("exit 0"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), stubs.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("DPKG_ROOT"), m_root);
        const QString app = inRoot(m_app);

        const Run configure = run(m_control + QStringLiteral("/postinst"), {QStringLiteral("configure")}, env);
        QVERIFY2(configure.code == 0, qPrintable(configure.out));
        QCOMPARE(modeOf(app), mode_t(03775));
        QCOMPARE(modeOf(app + QStringLiteral("/log")), mode_t(02775));
        QCOMPARE(modeOf(app + QStringLiteral("/dump")), mode_t(02775));
        QCOMPARE(modeOf(app + QStringLiteral("/Setting.ini")), mode_t(0644));
        const QStringList log = readText(calls).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(log.contains(QStringLiteral("groupadd --system valmora")), !groupExists);
        for (const QString &dir : QStringList{app, app + QStringLiteral("/log"), app + QStringLiteral("/dump")})
            QVERIFY2(log.contains(QStringLiteral("chgrp valmora ") + dir), qPrintable(log.join(QLatin1Char('\n'))));

        // A second configure keeps the administrator's settings.
        {
            QFile settings(app + QStringLiteral("/Setting.ini"));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Common]\nMainPage=x\n");
        }
        QCOMPARE(run(m_control + QStringLiteral("/postinst"), {QStringLiteral("configure")}, env).code, 0);
        QCOMPARE(readText(app + QStringLiteral("/Setting.ini")), QStringLiteral("[Common]\nMainPage=x\n"));

        // Purging takes what was written beside the programs (dpkg has removed the programs themselves).
        QFile(app + QStringLiteral("/log/Valmora.log")).open(QIODevice::WriteOnly);
        QFile(app + QStringLiteral("/user.ini")).open(QIODevice::WriteOnly);
        QCOMPARE(run(m_control + QStringLiteral("/postrm"), {QStringLiteral("purge")}, env).code, 0);
        for (const char *gone : {"/log", "/dump", "/Setting.ini", "/user.ini"})
            QVERIFY2(!QFileInfo::exists(app + QLatin1String(gone)), gone);
        QVERIFY(QFileInfo(app + QStringLiteral("/Valmora")).isExecutable());
        QVERIFY(::chmod(QFile::encodeName(app).constData(), 0755) == 0);
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
