#pragma once

// A program that runs under a name of the test's choosing, for the checks that look for programs by name: a copy
// of sleep, so that the name is the command's own (a link would show the target's) and nothing else on the
// machine matters. Ended with the object.

#include <QFile>
#include <QProcess>
#include <QString>

class StandIn
{
public:
    // Copies sleep to `dir`/`name` and starts it. Linux keeps 15 characters of a command's name: keep `name` shorter.
    StandIn(const QString &dir, const QString &name) : m_path(dir + QLatin1Char('/') + name)
    {
        if (!QFile::copy(QStringLiteral("/bin/sleep"), m_path) ||
            !QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner))
            return;
        m_process.start(m_path, {QStringLiteral("600")});
        m_process.waitForStarted();
    }
    ~StandIn() { stop(); }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QString m_path;
    QProcess m_process;
};
