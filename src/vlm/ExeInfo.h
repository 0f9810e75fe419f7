#pragma once

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

namespace util {

// Libraries loaded by name come from the program's folder and the system's only (Windows; nothing to do elsewhere,
// where the loader never looks in the current folder). First thing in main.
void restrictLibrarySearch();

// The data folder main chose (chooseDataDir), from now on where user.ini, log/, dump/ and the lock marker go, and
// the folder that dataDir() names. On Linux it becomes the current directory, as it always was; on Windows the
// current directory becomes the program folder, since the framework still loads some libraries (the software
// renderer) by a bare name, and a folder another account can write must not be where it looks.
void useDataDir(const QString &dir);
// The folder given to useDataDir(), as an absolute path.
QString dataDir();
// `name` in the data folder, as files there are named in the log: relative to it on Linux, where it is the
// current directory ("dump/…", as the log always said), absolute on Windows.
QString dataPath(const QString &name);

// The directory of the running executable. Unlike QCoreApplication::applicationDirPath() it needs no
// application object, so the OpenGL mode can be read from beside the executable before one exists.
QString executableDir();
// The data folder for the client's files when its own folder is not writable: the account's own
// (datafolder::userDataDir; on Windows inside %ProgramData%\Valmora), started from the user.ini that an earlier
// layout kept beside the programs. Empty when there is none.
QString sharedDataDir();
// The full path of the running executable, also without an application object.
QString executablePath();

// The name of the account this process runs as (its number where the system knows no name).
QString userName();

// When the process `pid` started, as a text that only that process has (another process given the same id later
// has another one); empty when no such process runs or it cannot be looked at.
QByteArray processStartTime(qint64 pid);

// Major, minor and micro number of the executable's file version: the version resource on Windows, the
// project version compiled in elsewhere.
QVersionNumber executableVersion();

} // namespace util
