#pragma once

// Signals of a remote session that do not depend on the platform.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace checks {

// Evidence when an X display name points at another host ("10.0.0.5:0", "tcp/host:10.0"); empty for a local
// display (":0", "unix:0", "localhost:0", the loopback addresses, a socket path).
QString remoteDisplay(const QString &display);

// Evidence of an SSH login: the variables sshd sets, one entry per variable set.
QStringList sshSession(const QProcessEnvironment &env);

} // namespace checks
