/*
 * Turns what the platform observed into remote-control signals and then into one finding. Display
 * names are split into protocol, host and number; remoteDisplay flags a host other than this
 * machine, and loopbackTcpDisplay picks out the loopback TCP form that sshSession pairs with the
 * SSH variables. programActivity sorts each matched process into active or idle by its sockets,
 * and remoteFinding joins everything collected, active signals first.
 */
#include "vlm/Checks/RemoteRule.h"

namespace checks {

namespace {

// Hosts are compared exactly, so only these three spellings count as loopback.
const char *const kLoopback[] = {"localhost", "127.0.0.1", "::1"};

struct DisplayName
{
    QString protocol; // "tcp", "unix" or empty
    QString host;     // empty for the local socket (":0")
    QString number;   // "10.0"
};

// "[protocol/]host:display[.screen]"; false for an empty name and a socket path (launchd's "/private/tmp/...:0"),
// which is local whatever follows it.
bool splitDisplay(const QString &display, DisplayName &out)
{
    const QString value = display.trimmed();
    if (value.isEmpty() || value.startsWith(QLatin1Char('/')))
        return false;
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    // The display number follows the last colon, so an IPv6 host keeps its own colons ("::1:0").
    out.host = value.left(colon);
    out.number = value.mid(colon + 1);
    // The protocol is cut from the host only after the number is taken: "tcp/localhost:10.0" gives
    // host "tcp/localhost" and number "10.0", then protocol "tcp" and host "localhost".
    const int slash = out.host.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        out.protocol = out.host.left(slash);
        out.host = out.host.mid(slash + 1);
    }
    return true;
}

bool isLoopback(const QString &host)
{
    for (const char *l : kLoopback) {
        if (host == QLatin1String(l))
            return true;
    }
    return false;
}

QString joined(const QStringList &items)
{
    // Caps the list at three items: five peers read "a, b, c and 2 more".
    if (items.size() <= 3)
        return items.join(QLatin1String(", "));
    return QStringLiteral("%1 and %2 more").arg(items.mid(0, 3).join(QLatin1String(", "))).arg(items.size() - 3);
}

} // namespace

RemoteSignals &RemoteSignals::operator+=(const RemoteSignals &other)
{
    // Appends the other's lines after this one's in both lists, keeping their order.
    active += other.active;
    idle += other.idle;
    return *this;
}

QString remoteDisplay(const QString &display)
{
    DisplayName d;
    if (!splitDisplay(display, d))
        return QString();
    // The unix protocol is a local socket whatever host it names.
    if (d.protocol == QLatin1String("unix") || d.host.isEmpty() || d.host == QLatin1String("unix") ||
        isLoopback(d.host))
        return QString();
    return QStringLiteral("DISPLAY=%1 (X display on host %2)").arg(display.trimmed(), d.host);
}

int loopbackTcpDisplay(const QString &display)
{
    DisplayName d;
    if (!splitDisplay(display, d) || d.protocol == QLatin1String("unix") || !isLoopback(d.host))
        return -1;
    bool ok = false;
    // Only the display number before any screen counts: "localhost:10.0" gives 10, while
    // "localhost:x" fails toInt and gives -1.
    const int number = d.number.section(QLatin1Char('.'), 0, 0).toInt(&ok);
    return ok && number >= 0 ? number : -1;
}

RemoteSignals sshSession(const QProcessEnvironment &env)
{
    QStringList variables;
    // A variable holding only blank space counts as unset.
    for (const char *name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) {
        const QString value = env.value(QLatin1String(name));
        if (!value.trimmed().isEmpty())
            variables << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
    }
    RemoteSignals found;
    if (variables.isEmpty())
        return found;
    const QString login = QStringLiteral("SSH login (%1)").arg(variables.join(QLatin1String(", ")));
    const QString display = env.value(QStringLiteral("DISPLAY")).trimmed();
    // sshd's X11 forwarding listens on a loopback port and sets DISPLAY to it: whoever logged in sees and
    // drives every window the client opens there.
    if (loopbackTcpDisplay(display) >= 0)
        found.active
            << QStringLiteral("%1 with DISPLAY=%2: the display is forwarded through the login").arg(login, display);
    else if (display.isEmpty())
        found.idle << QStringLiteral("%1, no display forwarded").arg(login);
    else
        found.idle << QStringLiteral("%1, DISPLAY=%2 is not forwarded through it").arg(login, display);
    return found;
}

RemoteSignals programActivity(const QList<ProgramMatch> &programs, const QHash<qint64, ProcessSockets> &sockets)
{
    RemoteSignals found;
    for (const ProgramMatch &program : programs) {
        for (int i = 0; i < program.evidence.size(); ++i) {
            const QString &process = program.evidence.at(i);
            // A pid missing from the map, or an index past the pids list (where value gives 0),
            // yields a default ProcessSockets that is unreadable with no source, so that process
            // is reported idle with "no socket list".
            const ProcessSockets s = sockets.value(program.pids.value(i));
            if (!s.readable) {
                found.idle << QStringLiteral("%1 running, its connections cannot be read (%2)")
                                  .arg(process, s.source.isEmpty() ? QStringLiteral("no socket list") : s.source);
                continue;
            }
            QStringList peers;
            QStringList listening;
            // Established sockets contribute their remote address and listening ones their local
            // address; a single established socket makes the process active, whatever else it
            // listens on.
            for (const TcpSocket &socket : s.sockets)
                (socket.listening ? listening : peers) << (socket.listening ? socket.local : socket.remote);
            if (!peers.isEmpty())
                found.active << QStringLiteral("%1 connected to %2 (%3)").arg(process, joined(peers), s.source);
            else if (!listening.isEmpty())
                found.idle << QStringLiteral("%1 listening on %2, no connection (%3)")
                                  .arg(process, joined(listening), s.source);
            else
                found.idle << QStringLiteral("%1 running, no connection (%2)").arg(process, s.source);
        }
    }
    return found;
}

std::optional<Finding> remoteFinding(const RemoteSignals &found)
{
    // All signals are listed so the invigilator sees the whole picture, what happens first.
    const QString evidence = (found.active + found.idle).join(QLatin1String("; "));
    // The evidence is empty only when both lists are empty, and then there is no finding at all.
    if (evidence.isEmpty())
        return std::nullopt;
    // Only an active signal builds the finding with its last field true; both cases keep the id
    // "remote" and carry the full evidence.
    if (!found.active.isEmpty())
        return Finding{QStringLiteral("remote"), QStringLiteral("检测到远程控制"), evidence, true};
    return Finding{QStringLiteral("remote"), QStringLiteral("可能被远程控制（未发现正在进行的远程连接）"), evidence,
                   false};
}

} // namespace checks
