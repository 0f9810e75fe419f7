#pragma once

// What Linux's /proc says of sockets and of the processes that hold them. Linux only; the fake trees of the tests
// are read the same way as the real one.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace checks::procnet {

struct TcpEntry
{
    quint64 inode = 0;
    bool listening = false;
    int localPort = 0;
    QString local;  // "127.0.0.1:6010", "[::1]:6010"
    QString remote; // empty while listening
};

// The established and listening sockets of a tcp or tcp6 table ("/proc/net/tcp"); a missing file has none.
QList<TcpEntry> readTcp(const QString &path);

// The inodes of a process's sockets, from the links in `<proc>/<pid>/fd`; false when that folder cannot be
// read (another user's process).
bool socketInodes(const QString &proc, qint64 pid, QSet<quint64> &out);

// The inode of the first of `paths` that a unix socket listens on in a unix table ("/proc/net/unix"), an
// abstract name written "@name"; 0 when none listens.
quint64 unixListener(const QString &path, const QStringList &paths);

// The process that holds socket `inode`, among the processes whose command name `among` accepts and whose
// descriptors can be read; 0 when none. The name is read first: a desktop holds tens of thousands of descriptors,
// and this runs on the client's main thread every few seconds.
qint64 ownerOf(const QString &proc, quint64 inode, const std::function<bool(const QString &name)> &among);

// A process's command name and its parent's id (0 when unknown).
QString commandName(const QString &proc, qint64 pid);
qint64 parentOf(const QString &proc, qint64 pid);

} // namespace checks::procnet
