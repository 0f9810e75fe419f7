#pragma once

#include <QString>
#include <QStringList>

// Where a program keeps the files an account writes (its own settings, logs, crash reports) when the program
// folder is not that account's to write. A program folder that accounts could write would let one of them plant a
// qt.conf or a library that another account's client or the station then loads.

namespace datafolder {

// Where the Linux package keeps what earlier versions wrote beside the programs; root's, read by the programs
// when an account's own folder does not yet hold a file of that name.
inline constexpr char kLegacyDir[] = "/var/lib/valmora";

// Whether this account can create files in `dir` (a file is made and removed: a folder's permission bits or ACL
// say less; root ignores the bits, Windows grants through groups).
bool writable(const QString &dir);

// This account's own folder, made if missing: on Linux $XDG_DATA_HOME/valmora (~/.local/share/valmora), and for an
// account without a usable home its own folder under /var/lib/valmora/users; on Windows its own folder in
// %ProgramData%\Valmora, which the service made (never the client). Empty when there is none.
QString userDataDir();
// The same from the given places (Linux): the data home as $XDG_DATA_HOME holds it, the home folder, and the
// folder of the per-account folders for accounts without a usable home.
QString userDataDirIn(const QString &xdgDataHome, const QString &home, const QString &usersDir);

// `target` made from the first of `sources` that exists and can be read, when `target` does not exist yet; the
// copy is readable by its owner only (it may hold a key). False when nothing was copied.
bool seed(const QString &target, const QStringList &sources);

} // namespace datafolder
