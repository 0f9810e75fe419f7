/*
 * Notes the session's terminal once, then on each check compares the terminal on show with it; the
 * first other terminal seen is kept with its time, so every later check reports that same
 * incident.
 */
#include "common/hook/linux/TerminalWatch.h"

#include <QDebug>
#include <QFile>

TerminalWatch::TerminalWatch(const QString &activePath, const QString &vtnr) : m_path(activePath)
{
    const QString active = read();
    if (active.isEmpty()) {
        qInfo().noquote() << "The terminal on show cannot be read from" << m_path
                          << "- terminal switches are not watched";
        return;
    }
    bool number = false;
    const int vt = vtnr.toInt(&number);
    // A `vtnr` of "2" gives "tty2"; "0", a negative number or text that is not a number falls back
    // to the terminal on show now.
    m_session = number && vt > 0 ? QStringLiteral("tty%1").arg(vt) : active;
    qInfo().noquote() << "Terminal switches watched: the session's terminal is" << m_session;
}

QString TerminalWatch::read() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Trimming drops the file's trailing newline, so "tty2\n" compares equal to "tty2".
    return QString::fromLatin1(file.readAll()).trimmed();
}

std::optional<util::LockIncident> TerminalWatch::check()
{
    if (!watching())
        return std::nullopt;
    // Once a switch is kept, the file is not read again, so a switch back does not clear it.
    if (m_seen.isEmpty()) {
        const QString active = read();
        // A file that can no longer be read tells nothing about the terminal.
        if (active.isEmpty() || active == m_session)
            return std::nullopt;
        m_seen = active;
        m_seenAt = util::incidentTime();
        qWarning().noquote() << "The terminal changed during the exam:" << m_session << "->" << m_seen;
    }
    return util::LockIncident{QStringLiteral("terminal"), QStringLiteral("考试期间切换了终端"),
                              m_session + QStringLiteral(" → ") + m_seen, m_seenAt};
}
