#include "common/Setting/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace datafolder {

bool writable(const QString &dir)
{
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".valmora-write-XXXXXX")));
    return probe.open();
}

bool seed(const QString &target, const QStringList &sources)
{
    if (QFileInfo::exists(target))
        return false;
    for (const QString &source : sources) {
        QFile from(source);
        if (!from.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = from.readAll();
        QFile to(target);
        // Made for the owner alone before a byte is written: the station's file holds its signing key.
        if (!to.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
        to.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        if (to.write(bytes) != bytes.size()) {
            to.remove();
            return false;
        }
        return true;
    }
    return false;
}

} // namespace datafolder
