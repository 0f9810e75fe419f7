/*
 * Builds the name that identifies a client by its account and installation folder, and keeps the
 * lock markers that tell a later start whether a locked client still runs. A marker holds the
 * locking process's id and its start time. setLockMarker writes or removes the marker both in the
 * data folder and in the account's marker folder. readLockMarker reads the data-folder copy, and
 * accountLockHeld scans the account folder for the markers of every installation of that account.
 * lockHolderRuns decides whether a marker is live by comparing its stored start time with the one
 * that the passed function reports for that id.
 */
#include "vlm/SingleInstance.h"

#include "vlm/ExeInfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace startup {

namespace {

// Every other byte is written as "_" and two hex digits, "_" itself too, so no two names meet.
QString accountPart(const QString &account)
{
    QString safe;
    const QByteArray bytes = account.toUtf8();
    for (const char c : bytes) {
        // Only ASCII letters, digits, "." and "-" stay as they are. For example "a b" gives
        // "a_20b", while an account literally named "a_20b" gives "a_5f20b", so the two names stay
        // apart.
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (plain)
            safe += QLatin1Char(c);
        else
            safe += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return safe;
}

constexpr int kFolderDigits = 16;
const QLatin1String kMarkerSuffix(".locked");

QString accountMarkerPath()
{
    const QString dir = accountMarkerDir();
    // Empty when there is no account folder; setLockMarker then skips that path.
    return dir.isEmpty() ? QString() : QDir(dir).filePath(ownInstanceName() + kMarkerSuffix);
}

} // namespace

QString instanceName(const QString &account, const QString &appDir)
{
    const QString safe = accountPart(account);
    // A hash keeps the name short (a socket name has room for about a hundred bytes) whatever the folder's path.
    const QByteArray folder = QCryptographicHash::hash(QDir::cleanPath(appDir).toUtf8(), QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(kFolderDigits);
    return QString::fromLatin1(kInstanceName) + QLatin1Char('-') + safe + QLatin1Char('-') +
           QString::fromLatin1(folder);
}

QString ownInstanceName()
{
    return instanceName(instanceAccount(), util::executableDir());
}

QString lockMarkerPath()
{
    return QDir(util::dataDir()).filePath(ownInstanceName() + QStringLiteral(".locked"));
}

QByteArray lockMarkerText(const LockMarker &marker)
{
    return QByteArray::number(marker.pid) + ' ' + marker.started + '\n';
}

LockMarker parseLockMarker(const QByteArray &text)
{
    // simplified() trims the text and collapses whitespace, so "123 456\n" splits into "123" and
    // "456"; a missing field comes back empty from value().
    const QList<QByteArray> fields = text.simplified().split(' ');
    LockMarker marker;
    bool number = false;
    marker.pid = fields.value(0).toLongLong(&number);
    // A pid that is not a number, is zero or is negative gives an empty marker, which
    // lockHolderRuns treats as not running.
    if (!number || marker.pid <= 0)
        return LockMarker();
    marker.started = fields.value(1);
    return marker;
}

bool lockHolderRuns(const LockMarker &marker, QByteArray (*startTimeOf)(qint64))
{
    if (marker.pid <= 0 || marker.started.isEmpty())
        return false;
    // The id alone could belong to a later process that received the same number, so the start
    // time must match as well.
    return startTimeOf(marker.pid) == marker.started;
}

LockMarker readLockMarker()
{
    QFile file(lockMarkerPath());
    if (!file.open(QIODevice::ReadOnly))
        return LockMarker();
    return parseLockMarker(file.read(256));
}

void setLockMarker(bool locked)
{
    const QStringList paths{lockMarkerPath(), accountMarkerPath()};
    const qint64 pid = QCoreApplication::applicationPid();
    // The marker text is built even when removing, but it is only written when locked.
    const QByteArray text = lockMarkerText({pid, util::processStartTime(pid)});
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        if (!locked) {
            QFile::remove(path);
            continue;
        }
        QFile marker(path);
        // A short write counts as a failure too. Failures are only logged, and the run goes on.
        if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate) || marker.write(text) != text.size())
            qWarning().noquote() << "Lock marker not written:" << path << marker.errorString();
    }
}

bool accountLockHeld(const QString &dir, const QString &account, QByteArray (*startTimeOf)(qint64))
{
    if (dir.isEmpty())
        return false;
    const QString prefix =
        QString::fromLatin1(kInstanceName) + QLatin1Char('-') + accountPart(account) + QLatin1Char('-');
    bool held = false;
    const QFileInfoList entries = QDir(dir).entryInfoList({prefix + QLatin1Char('*') + kMarkerSuffix}, QDir::Files);
    for (const QFileInfo &entry : entries) {
        // The name of another account that merely begins like this one's is not this account's.
        const QString folder = entry.fileName().mid(prefix.size()).chopped(kMarkerSuffix.size());
        // With the prefix "ZTValmora-1000-", the file of an account named "1000-x" leaves "x-"
        // plus the 16 hex digits after the prefix. That is 18 characters and contains a "-", so it
        // is skipped.
        if (folder.size() != kFolderDigits || folder.contains(QLatin1Char('-')))
            continue;
        QFile file(entry.filePath());
        // An unreadable marker is left in place and counts as not held.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Reads at most 256 bytes. A live marker makes the result true, but the scan continues, so
        // stale markers later in the list are still removed.
        if (lockHolderRuns(parseLockMarker(file.read(256)), startTimeOf)) {
            held = true;
            continue;
        }
        file.close();
        // Reached for a marker whose process is gone or that has no start time; the file is
        // removed.
        QFile::remove(entry.filePath());
    }
    return held;
}

} // namespace startup
