#pragma once

// Whether the client's Wayland connection ends in the kiosk compositor. On Wayland the compositor alone decides
// which keys reach which window and whether other programs can show themselves; the lock holds only in a
// compositor that runs the client as its only application. The proof is the process at the other end of the
// connection's socket, whose credentials the kernel vouches for: an environment variable proves nothing.

#include <QByteArrayList>
#include <QString>

namespace wayland {

// The executable's file name of the kiosk compositor.
inline constexpr char kKioskExecutable[] = "cage";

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

// Whether an executable may stand for the kiosk compositor: named like it, and owned and writable by the system
// alone, so that no user can have put a program of their own in its place. `reason` says why not.
bool isKioskExecutable(const QString &path, QString *reason);

} // namespace wayland
