/*
 * Turns a byte count into the largest unit it reaches, with two decimals and its sign kept.
 */
#include "vlm/Update/FormatSize.h"

#include <cmath>

namespace util {

QString formatSize(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    const bool negative = bytes < 0;
    const double value = std::fabs(static_cast<double>(bytes));
    int i = 0;
    // For 1536 bytes, 1024 <= 1536 < 1048576, so i stops at 1 and the text is "1.50 KB". TB is the
    // cap.
    while (i < 4 && std::pow(1024.0, i + 1) <= value)
        ++i;
    const QString text =
        QStringLiteral("%1 %2").arg(value / std::pow(1024.0, i), 0, 'f', 2).arg(QLatin1String(units[i]));
    return negative ? QStringLiteral("-%1").arg(text) : text;
}

} // namespace util
