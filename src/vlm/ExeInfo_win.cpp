#include "vlm/ExeInfo.h"

#include "vlm/win32/exeinfo_w32.h"

#include <QDir>
#include <QFileInfo>

namespace util {

QString executableDir()
{
    const std::wstring path = w32::modulePath();
    if (path.empty())
        return QDir::currentPath();
    return QFileInfo(QString::fromStdWString(path)).absolutePath();
}

QString sharedDataDir()
{
    const QString programData = qEnvironmentVariable("ProgramData");
    return programData.isEmpty() ? QString()
                                 : QDir(QDir::fromNativeSeparators(programData)).filePath(QStringLiteral("Valmora"));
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
