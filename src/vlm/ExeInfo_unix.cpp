#include "vlm/ExeInfo.h"

#include "valmora_version.h"

#include <QDir>
#include <QFileInfo>

namespace util {

QString executableDir()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    if (exe.exists())
        return QFileInfo(exe.canonicalFilePath()).absolutePath();
    return QDir::currentPath();
}

QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QVersionNumber executableVersion()
{
    return QVersionNumber(VALMORA_VERSION_MAJOR, VALMORA_VERSION_MINOR, VALMORA_VERSION_PATCH);
}

} // namespace util
