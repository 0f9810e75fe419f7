#pragma once

// Signals of remote control that do not depend on the platform, and how they make one finding.

#include "vlm/Checks/Checks.h"
#include "vlm/Checks/ProcessMatch.h"

#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace checks {

// What was seen of remote control, by whether it happens now.
struct RemoteSignals
{
    QStringList active; // someone sees or drives this session now
    QStringList idle;   // it could happen: a server waiting or listening, a login that does not carry the display
    RemoteSignals &operator+=(const RemoteSignals &other);
};

// Evidence when an X display name points at another host ("10.0.0.5:0", "tcp/host:10.0"); empty for a local
// display (":0", "unix:0", "localhost:0", the loopback addresses, a socket path).
QString remoteDisplay(const QString &display);

// The number of a display reached over TCP on this machine ("localhost:10.0", "127.0.0.1:10",
// "tcp/localhost:10"), which is how sshd forwards X to a login; -1 for any other display.
int loopbackTcpDisplay(const QString &display);

// An SSH login, from the variables sshd sets: active when the client's display is forwarded through it, idle
// when the display is this machine's own (the login then only started the client).
RemoteSignals sshSession(const QProcessEnvironment &env);

// A TCP socket of a process, established or listening; addresses as "203.0.113.5:443" or "[::1]:5900".
struct TcpSocket
{
    bool listening = false;
    QString local;
    QString remote; // empty while listening
};

// What could be read of one process's sockets, and where.
struct ProcessSockets
{
    bool readable = false; // another user's process may hide its sockets
    QString source;        // e.g. "/proc/42/net/tcp"
    QList<TcpSocket> sockets;
};

// Each process of the running remote-control programs: active with an established connection, idle when it
// only listens, has no connection, or hides its sockets.
RemoteSignals programActivity(const QList<ProgramMatch> &programs, const QHash<qint64, ProcessSockets> &sockets);

// One finding holding every signal; it can block only when one of them is active.
std::optional<Finding> remoteFinding(const RemoteSignals &found);

} // namespace checks
