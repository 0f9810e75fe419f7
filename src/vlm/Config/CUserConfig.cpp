/*
 * Keeps one process-wide instance of the per-machine settings and declares each key with its
 * default value.
 */
#include "vlm/Config/CUserConfig.h"

#include <QStandardPaths>

CUserConfig *CUserConfig::instance()
{
    static CUserConfig config;
    return &config;
}

void CUserConfig::loadKeys()
{
    // The download path falls back to the system's download folder, and the preferred IP defaults
    // to loopback; both keys carry a non-empty check.
    load(QStringLiteral("Common/DownloadPath"), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
         isNotEmpty);
    load(QStringLiteral("Common/LocalIp"), QString());
    load(QStringLiteral("Common/LocalMac"), QString());
    load(QStringLiteral("Neipc/PreferIp"), QStringLiteral("127.0.0.1"), isNotEmpty);
    load(QStringLiteral("Update/Ignore"), QString());
}
