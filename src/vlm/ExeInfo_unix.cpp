#include "vlm/ExeInfo.h"

#include "common/Setting/DataFolder.h"

#include "valmora_version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace util {

void restrictLibrarySearch() {}

void useDataDir(const QString &dir)
{
    QDir::setCurrent(dir);
}

QString dataDir()
{
    return QDir::currentPath();
}

QString dataPath(const QString &name)
{
    return name;
}

QString executableDir()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    if (exe.exists())
        return QFileInfo(exe.canonicalFilePath()).absolutePath();
    return QDir::currentPath();
}

QString sharedDataDir()
{
    const QString dir = datafolder::userDataDir();
    // An account's first start: its user.ini begins as the machine's (the station's address, the renderer level
    // that works here), from the one an earlier layout kept beside the programs (the package moved it to the
    // legacy folder) or from one the administrator put beside the client.
    if (!dir.isEmpty())
        datafolder::seed(QDir(dir).filePath(QStringLiteral("user.ini")),
                         {QLatin1String(datafolder::kLegacyDir) + QStringLiteral("/user.ini"),
                          QDir(executableDir()).filePath(QStringLiteral("user.ini"))});
    return dir;
}

QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString userName()
{
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QByteArray processStartTime(qint64 pid)
{
    if (pid <= 0)
        return QByteArray();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QByteArray();
    // The name in parentheses may hold spaces and parentheses itself: the fields are counted after the last ")".
    // What follows is field 3, the state; the start time in clock ticks since boot is field 22.
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // A process that has ended but was not yet waited for (Z, X) holds nothing any more.
    if (fields.size() <= 19 || fields.at(0) == "Z" || fields.at(0) == "X")
        return QByteArray();
    return fields.at(19);
}

QVersionNumber executableVersion()
{
    return QVersionNumber(VALMORA_VERSION_MAJOR, VALMORA_VERSION_MINOR, VALMORA_VERSION_PATCH);
}

} // namespace util
