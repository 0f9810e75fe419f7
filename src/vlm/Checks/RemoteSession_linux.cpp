#include "vlm/Checks/Probe.h"

#include "vlm/Checks/ProcNet.h"
#include "vlm/Checks/ProgramLists.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace checks::probe {

namespace {

// "Xorg: pid 2100, started by xrdp-sesman: pid 2000" when the process or one of its near ancestors is a
// remote-desktop server: xrdp starts a plain Xorg, a VNC server is the X server itself.
QString remoteDesktopServer(const QString &proc, qint64 pid)
{
    const QStringList servers = remoteServerNames();
    QStringList chain;
    bool remote = false;
    for (int depth = 0; depth < 4 && pid > 1; ++depth, pid = procnet::parentOf(proc, pid)) {
        const QString name = procnet::commandName(proc, pid);
        chain << QStringLiteral("%1: pid %2").arg(name).arg(pid);
        for (const QString &s : servers)
            remote = remote || sameProgram(s, name);
        if (remote)
            break;
    }
    return remote ? chain.join(QLatin1String(", started by ")) : QString();
}

// The X server of a local display is found by the socket it listens on.
QString displayServer(const Roots &roots, const QString &display)
{
    static const QRegularExpression local(QStringLiteral("^(unix)?:(\\d+)(\\.\\d+)?$"));
    const QRegularExpressionMatch m = local.match(display.trimmed());
    if (!m.hasMatch())
        return QString();
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + m.captured(2);
    const QString table = roots.proc + QStringLiteral("/net/unix");
    const quint64 inode = procnet::unixListener(table, {QLatin1Char('@') + socket, socket});
    // X servers are called X-something (Xorg, Xvnc, Xtigervnc); a remote-desktop server may serve the display itself.
    const QStringList servers = remoteServerNames();
    const auto xServer = [&servers](const QString &name) {
        if (name.startsWith(QLatin1Char('X')))
            return true;
        for (const QString &s : servers) {
            if (sameProgram(s, name))
                return true;
        }
        return false;
    };
    const qint64 owner = inode ? procnet::ownerOf(roots.proc, inode, xServer) : 0;
    const QString server = owner ? remoteDesktopServer(roots.proc, owner) : QString();
    if (server.isEmpty())
        return QString();
    return QStringLiteral("DISPLAY=%1 is served by %2 (%3: %4)").arg(display.trimmed(), server, table, socket);
}

// sshd forwards display N by listening on port 6000 + N; found without the variables a candidate can unset.
QString sshForwarder(const Roots &roots, const QString &display)
{
    const int number = loopbackTcpDisplay(display);
    if (number < 0)
        return QString();
    for (const char *file : {"/net/tcp", "/net/tcp6"}) {
        const QString table = roots.proc + QLatin1String(file);
        for (const procnet::TcpEntry &e : procnet::readTcp(table)) {
            if (!e.listening || e.localPort != 6000 + number)
                continue;
            const qint64 owner = procnet::ownerOf(
                roots.proc, e.inode, [](const QString &name) { return sameProgram(QStringLiteral("sshd"), name); });
            if (owner)
                return QStringLiteral("DISPLAY=%1 is forwarded by sshd: pid %2 (%3: listening on %4)")
                    .arg(display.trimmed())
                    .arg(owner)
                    .arg(table, e.local);
        }
    }
    return QString();
}

// The login manager's record of this client's session: a graphical session it marks remote (a login that a
// remote-desktop server made). A text login over SSH is the SSH rule's to judge.
QString remoteLogin(const Roots &roots, const QProcessEnvironment &env)
{
    QString id = env.value(QStringLiteral("XDG_SESSION_ID")).trimmed();
    if (id.isEmpty()) {
        QFile f(roots.proc + QStringLiteral("/self/sessionid"));
        if (f.open(QIODevice::ReadOnly))
            id = QString::fromLatin1(f.readAll()).trimmed();
    }
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id == QLatin1String("4294967295"))
        return QString();
    const QString path = roots.run + QStringLiteral("/systemd/sessions/") + id;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QHash<QString, QString> record;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        record.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    const QString type = record.value(QStringLiteral("TYPE"));
    if (record.value(QStringLiteral("REMOTE")) != QLatin1String("1") ||
        (type != QLatin1String("x11") && type != QLatin1String("wayland")))
        return QString();
    QStringList shown;
    for (const char *key : {"REMOTE", "TYPE", "SERVICE", "REMOTE_HOST", "REMOTE_USER"}) {
        const QString value = record.value(QLatin1String(key));
        if (!value.isEmpty())
            shown << QStringLiteral("%1=%2").arg(QLatin1String(key), value);
    }
    return QStringLiteral("%1: %2").arg(path, shown.join(QLatin1String(", ")));
}

} // namespace

QStringList remoteSession(const Roots &roots, const QProcessEnvironment &env)
{
    const QString display = env.value(QStringLiteral("DISPLAY"));
    QStringList found;
    for (const QString &e : {remoteDisplay(display), displayServer(roots, display), sshForwarder(roots, display),
                             remoteLogin(roots, env)}) {
        if (!e.isEmpty())
            found << e;
    }
    return found;
}

QHash<qint64, ProcessSockets> tcpSockets(const Roots &roots, const QList<qint64> &pids)
{
    QHash<qint64, ProcessSockets> out;
    for (const qint64 pid : pids) {
        ProcessSockets &s = out[pid];
        QSet<quint64> inodes;
        if (!procnet::socketInodes(roots.proc, pid, inodes)) {
            s.source = QStringLiteral("%1/%2/fd").arg(roots.proc).arg(pid);
            continue;
        }
        s.readable = true;
        // The process's own view: it may sit in another network namespace than the client.
        s.source = QStringLiteral("%1/%2/net/tcp").arg(roots.proc).arg(pid);
        for (const char *file : {"/net/tcp", "/net/tcp6"}) {
            for (const procnet::TcpEntry &e :
                 procnet::readTcp(QStringLiteral("%1/%2").arg(roots.proc).arg(pid) + QLatin1String(file))) {
                if (inodes.contains(e.inode))
                    s.sockets << TcpSocket{e.listening, e.local, e.remote};
            }
        }
    }
    return out;
}

} // namespace checks::probe
