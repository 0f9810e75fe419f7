#pragma once

#include <QString>

namespace util {
// "1.50 KB": a byte count for people, in B, KB, MB, GB or TB with two decimals.
QString formatSize(qint64 bytes);
} // namespace util
