#pragma once

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

namespace util {

// The directory of the running executable. Unlike QCoreApplication::applicationDirPath() it needs no
// application object, so the OpenGL mode can be read from beside the executable before one exists.
QString executableDir();
// The data folder for the client's files when its own folder is not writable: %ProgramData%\Valmora on Windows;
// on Linux the account's own (datafolder::userDataDir), started from the user.ini that an earlier layout kept
// beside the programs. Empty when there is none.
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
