#pragma once

// Whether the client's Wayland connection ends in the kiosk compositor. On Wayland the compositor alone decides
// which keys reach which window and whether other programs can show themselves; the lock holds only in a
// compositor that runs the client as its only application. The proof is the process at the other end of the
// connection's socket, whose credentials the kernel vouches for: an environment variable proves nothing. And it
// must be this session's compositor: the one that started the client (an ancestor, the same process by its start
// time), which accepted the client's connection itself, on a real screen, with terminal switching off.

#include <QByteArrayList>
#include <QString>

namespace wayland {

// The executable's file name of the kiosk compositor.
inline constexpr char kKioskExecutable[] = "cage";

// Whether this build takes a compositor on a headless screen (no monitor, nothing a candidate sees) for the kiosk:
// the tests run the session on one. Fixed when the program is built; nothing at run time changes it.
extern const bool kHeadlessAllowed;

struct Compositor
{
    qint64 pid = 0;     // the peer of the connection, 0 when unknown
    QString executable; // its executable's path, as the kernel reports it
    bool kiosk = false;
    QString reason; // why it is not the kiosk compositor (for the log), empty when it is
};

// The compositor of the framework's own Wayland connection. Not kiosk when the framework does not run on Wayland.
Compositor compositor();

// The peer of a connected local socket.
Compositor peerOf(int socket);

// Why a compositor started with this environment shows on another desktop instead of the screen, or empty: a
// kiosk compositor nested in a window of an ordinary desktop would hold nothing.
QString nestedIn(const QByteArrayList &environment);

// Why a compositor started with this environment shows on no real screen, or empty: a headless one is refused
// unless `headlessAllowed`.
QString headlessIn(const QByteArrayList &environment, bool headlessAllowed);

// Why the kiosk compositor's command line (after the program's name) lets the terminals be switched (-s, alone
// or among other one-letter options), or empty.
QString vtSwitchingIn(const QStringList &arguments);

// Whether the process `pid`, which started at `startTime` (as /proc says), is an ancestor of this process: the
// compositor that started the session's launcher, which started the client; not another of the same id.
bool isAncestor(qint64 pid, const QByteArray &startTime);

// Whether the other end of the connected local socket is open in process `pid`: the process accepted the
// connection itself. The kernel names as the peer the process that listened, even when it then became another
// program and left the connections to a relay of its own.
bool holdsPeerEnd(int socket, qint64 pid);

// When process `pid` started, in clock ticks since boot, and its parent; empty and 0 when it does not run.
QByteArray startTimeOf(qint64 pid, qint64 *parent = nullptr);

// Whether an executable may stand for the kiosk compositor: named like it, and owned and writable by the system
// alone, so that no user can have put a program of their own in its place. `reason` says why not.
bool isKioskExecutable(const QString &path, QString *reason);

} // namespace wayland
