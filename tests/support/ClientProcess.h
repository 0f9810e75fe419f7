#pragma once

// Runs the real client executable from a private temporary directory, the way it is deployed: the executable
// with its pages beside it (its folder keeps its single-instance name apart from every other test's client), its own
// HOME and TMPDIR (so the web profiles of two tests never meet) and its own desktop settings file.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

class ClientProcess
{
public:
    ClientProcess()
    {
        const QString source = QStringLiteral(VALMORA_EXE);
        m_exe = m_dir.filePath(QStringLiteral("Valmora"));
        QFile::copy(source, m_exe);
        const QString html = QFileInfo(source).absolutePath() + QStringLiteral("/html");
        if (QFileInfo::exists(html))
            copyTree(html, m_dir.filePath(QStringLiteral("html")));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_env.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("tmp")));
        // The desktop settings a locked run or a repair changes go to a file of the test, never to the real ones.
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
        m_env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        // Whoever runs the tests may have logged in over SSH: the client's remote-control check would report that
        // login, and hold every locked run back when it carries the display. A test that wants it sets it again.
        for (const char *name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"})
            m_env.remove(QLatin1String(name));
        // A locked client refuses to start with code preloaded into it, as a machine running the tests may have
        // (a preloaded helper of the build system). A test that wants it sets it again.
        for (const char *name : {"LD_PRELOAD", "LD_AUDIT"})
            m_env.remove(QLatin1String(name));
    }
    ~ClientProcess()
    {
        for (QProcess *p : qAsConst(m_processes)) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }

    QString dir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString exe() const { return m_exe; }
    QProcessEnvironment &env() { return m_env; }
    // A command that runs the client, such as `ip netns exec NAME`; the client's path and arguments follow it.
    void setLauncher(const QStringList &launcher) { m_launcher = launcher; }

    // Starts the client with `args`, standard output and error merged; the process stays owned here and is
    // killed at the end of the test.
    QProcess *start(const QStringList &args, const QString &workDir = QString())
    {
        auto *p = new QProcess;
        p->setProcessEnvironment(m_env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setWorkingDirectory(workDir.isEmpty() ? m_dir.path() : workDir);
        if (m_launcher.isEmpty())
            p->start(m_exe, args);
        else
            p->start(m_launcher.first(), m_launcher.mid(1) + QStringList{m_exe} + args);
        m_processes << p;
        return p;
    }

    // Runs the client to its end; returns the exit code, or -1 when it did not end within `ms`.
    int run(const QStringList &args, QByteArray *output = nullptr, int ms = 30000)
    {
        QProcess *p = start(args);
        if (!p->waitForFinished(ms))
            return -1;
        if (output)
            *output = p->readAll();
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    QString logText() const
    {
        QFile f(m_dir.filePath(QStringLiteral("log/Valmora.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    bool waitForLog(const QString &text, int ms = 30000) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (logText().contains(text))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    static void copyTree(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        const QFileInfoList entries = QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo &e : entries) {
            if (e.isDir())
                copyTree(e.filePath(), to + QLatin1Char('/') + e.fileName());
            else
                QFile::copy(e.filePath(), to + QLatin1Char('/') + e.fileName());
        }
    }

    QTemporaryDir m_dir;
    QString m_exe;
    QProcessEnvironment m_env;
    QStringList m_launcher;
    QList<QProcess *> m_processes;
};
