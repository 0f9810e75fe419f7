#include "vlm/Neipc/NeipcMulticast.h"

namespace util {

QString joinError(int error, const QString &reason)
{
    // Discovery takes an empty text for a membership that holds.
    if (error == 0 && reason.isEmpty())
        return QString();
    if (reason.isEmpty())
        return QStringLiteral("error %1").arg(error);
    return QStringLiteral("error %1 (%2)").arg(error).arg(reason);
}

} // namespace util
