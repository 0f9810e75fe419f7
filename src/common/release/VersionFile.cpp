/*
 * Builds the exact UTF-8 text that a release description's signature covers, from the members of a
 * version file.
 */
#include "common/release/VersionFile.h"

#include <QStringList>

QByteArray descriptionText(const StVersionFile &file)
{
    // The hash is lowered here, so an upper-case hex value in the file yields the same signed
    // text.
    const QStringList lines{QStringLiteral("valmora-release-1"), file.version, file.lowversion, file.fileurl,
                            file.sha256.toLower()};
    for (const QString &line : lines) {
        if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
            return QByteArray();
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}
