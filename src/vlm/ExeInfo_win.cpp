#include "vlm/ExeInfo.h"

#include "common/Setting/DataFolder.h"
#include "vlm/win32/exeinfo_w32.h"

#include <QDir>
#include <QFileInfo>

namespace util {

namespace {

QString &chosenDataDir()
{
    static QString dir;
    return dir;
}

} // namespace

void restrictLibrarySearch()
{
    // The log does not exist yet, and a start without this is still better than none.
    w32::restrictLibrarySearch();
}

void useDataDir(const QString &dir)
{
    chosenDataDir() = QDir(dir).absolutePath();
    QDir::setCurrent(executableDir());
}

QString dataDir()
{
    return chosenDataDir().isEmpty() ? executableDir() : chosenDataDir();
}

QString dataPath(const QString &name)
{
    return QDir(dataDir()).filePath(name);
}

QString executableDir()
{
    const std::wstring path = w32::modulePath();
    if (path.empty())
        return QDir::currentPath();
    return QFileInfo(QString::fromStdWString(path)).absolutePath();
}

QString sharedDataDir()
{
    const QString dir = datafolder::userDataDir();
    // An account's first start: its user.ini begins as the machine's (the station's address, the renderer level
    // that works here), from the one the administrator put beside the client.
    if (!dir.isEmpty())
        datafolder::seed(QDir(dir).filePath(QStringLiteral("user.ini")),
                         {QDir(executableDir()).filePath(QStringLiteral("user.ini"))});
    return dir;
}

QString executablePath()
{
    return QString::fromStdWString(w32::modulePath());
}

QString userName()
{
    return QString::fromStdWString(w32::userName());
}

QByteArray processStartTime(qint64 pid)
{
    unsigned long long created = 0;
    if (pid <= 0 || !w32::processCreationTime(static_cast<unsigned long>(pid), created))
        return QByteArray();
    return QByteArray::number(created);
}

QVersionNumber executableVersion()
{
    // The build writes the version resource from the project version; reading it back means a patched
    // resource (as installers and signing tools sometimes do) is what the client reports.
    w32::FileVersion v;
    if (!w32::readFileVersion(w32::modulePath(), v))
        return QVersionNumber();
    return QVersionNumber(static_cast<int>(v.major), static_cast<int>(v.minor), static_cast<int>(v.micro));
}

} // namespace util
