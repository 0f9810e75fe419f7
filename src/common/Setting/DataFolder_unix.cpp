#include "common/Setting/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace datafolder {

namespace {

// `path`, made if missing, is this account's alone: a folder it owns that nobody else may write. Under the shared
// folder of /var/lib another account could have made the name first, or put a link there.
bool ownFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    return ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString passwdHome()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return QFile::decodeName(found->pw_dir);
    return QString();
}

} // namespace

QString userDataDirIn(const QString &xdgDataHome, const QString &home, const QString &usersDir)
{
    // A relative XDG_DATA_HOME is to be ignored; accounts made for a kiosk often have a home that does not exist.
    QString base;
    if (QDir::isAbsolutePath(xdgDataHome))
        base = xdgDataHome;
    else if (QDir::isAbsolutePath(home) && QFileInfo(home).isDir())
        base = QDir(home).filePath(QStringLiteral(".local/share"));
    if (!base.isEmpty() && QDir().mkpath(base)) {
        const QString dir = QDir::cleanPath(QDir(base).filePath(QStringLiteral("valmora")));
        if (ownFolder(dir))
            return dir;
    }
    if (!usersDir.isEmpty()) {
        const QString dir = QDir::cleanPath(QDir(usersDir).filePath(QString::number(::geteuid())));
        if (ownFolder(dir))
            return dir;
    }
    return QString();
}

QString userDataDir()
{
    QString home = qEnvironmentVariable("HOME");
    if (!QDir::isAbsolutePath(home))
        home = passwdHome();
    return userDataDirIn(qEnvironmentVariable("XDG_DATA_HOME"), home,
                         QLatin1String(kLegacyDir) + QStringLiteral("/users"));
}

} // namespace datafolder
