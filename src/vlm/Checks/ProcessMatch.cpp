/*
 * Decides whether a listed program name is a running process's name, and collects every process
 * that matches each listed program. findPrograms tries each process's names through sameProgram
 * and stops at the first match, so a process counts once per program even when its command name
 * and its executable both match. Evidence and pids grow together, index for index.
 */
#include "vlm/Checks/ProcessMatch.h"

namespace checks {

namespace {

// The kernel keeps TASK_COMM_LEN - 1 characters of a command name.
constexpr int kCommLength = 15;

QString withoutExe(const QString &name)
{
    return name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? name.chopped(4) : name;
}

} // namespace

bool sameProgram(const QString &listed, const QString &running)
{
    const QString a = withoutExe(listed.trimmed());
    const QString b = withoutExe(running.trimmed());
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a.compare(b, Qt::CaseInsensitive) == 0)
        return true;
    // "gnome-remote-desktop-daemon" runs as "gnome-remote-de"; a full-length name is all that is left of it.
    return running.size() == kCommLength && listed.size() > kCommLength &&
           listed.left(kCommLength).compare(running, Qt::CaseInsensitive) == 0;
}

QList<ProgramMatch> findPrograms(const QStringList &listed, const QList<RunningProcess> &running)
{
    QList<ProgramMatch> matches;
    for (const QString &program : listed) {
        ProgramMatch match{program, {}, {}};
        for (const RunningProcess &process : running) {
            for (const ProcessName &n : process.names) {
                if (!sameProgram(program, n.name))
                    continue;
                match.evidence << QStringLiteral("%1: pid %2 (%3: \"%4\")")
                                      .arg(program)
                                      .arg(process.pid)
                                      .arg(n.source, n.read.isEmpty() ? n.name : n.read);
                match.pids << process.pid;
                break;
            }
        }
        if (!match.evidence.isEmpty())
            matches << match;
    }
    return matches;
}

} // namespace checks
