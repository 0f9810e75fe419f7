#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QLocalServer;

// One client per account and installation folder: a second start shows the running client's window and ends, and a
// repair start leaves a running client's lock alone. Both find the running client by a name and a marker that
// depend only on who runs the client and from where, never on the environment (TMPDIR, HOME, XDG_RUNTIME_DIR), which
// the candidate sets: otherwise a repair started with another TMPDIR would not see the client and undo its lock.

namespace startup {

inline constexpr char kInstanceName[] = "ZTValmora";

// "ZTValmora-<account>-<folder>": the account with each byte other than letters, digits, "." and "-" written as
// "_" and two hex digits (so that no two accounts share a name), the folder as the first 16 hex digits of the
// SHA-256 of its path. Two accounts, or two installations (each test's copy of the client), do not block each other.
QString instanceName(const QString &account, const QString &appDir);
// The account part of the name: the user id on Linux, the user name on Windows.
QString instanceAccount();
// This process's name: its account and the folder of its executable.
QString ownInstanceName();

// True when a client of this account answers on `name` within `waitMs`; the running client shows its window again.
bool instanceRunning(const QString &name, int waitMs);
// A server on `name` that later starts of this account find; null when none could be made (`error` says why).
// Linux: a socket in the abstract namespace, which has no file that TMPDIR could move or a candidate remove.
std::unique_ptr<QLocalServer> listenInstance(const QString &name, QString *error);

// The marker a locked run keeps while its lock holds: "<instance name>.locked" in the current directory (the data
// folder). It names the locking process by its id and its start time, so that a process that later gets the same
// id is not taken for it.
QString lockMarkerPath();
// Writes (true) or removes (false) the marker; CMainWindow::hook calls it with the lock.
void setLockMarker(bool locked);

struct LockMarker
{
    qint64 pid = 0;
    QByteArray started; // empty in a marker of an older client, which named the process id only
};
QByteArray lockMarkerText(const LockMarker &marker);
LockMarker parseLockMarker(const QByteArray &text);
// True when `marker` names a process that runs: the process with its id has its start time (`startTimeOf`, as
// util::processStartTime). A marker without a start time names no process that can be told apart: false.
bool lockHolderRuns(const LockMarker &marker, QByteArray (*startTimeOf)(qint64));
// The marker at lockMarkerPath(), read; a pid of 0 when there is none.
LockMarker readLockMarker();

// A folder that only this account's processes write and that no variable of the environment moves, where every
// locked run also leaves its marker, whatever folder it was started from: a repair started from a copy of the
// client in another folder finds a running client there. Linux: /run/user/<uid>, else /tmp/valmora-<uid>, each only
// when the account owns it and nobody else may write it; Windows: "Valmora" in the account's local application
// data. Empty when there is none.
QString accountMarkerDir();
// True when a marker of `account`'s in `dir` names a process that runs (lockHolderRuns); the markers of processes
// that are gone are removed on the way.
bool accountLockHeld(const QString &dir, const QString &account, QByteArray (*startTimeOf)(qint64));

} // namespace startup
