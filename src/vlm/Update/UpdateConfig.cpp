/*
 * Reads the three update settings from the application configuration, each with an empty text as
 * its default.
 */
#include "vlm/Update/UpdateConfig.h"

#include "vlm/Config/CAppConfig.h"

namespace update {

QString server()
{
    return CAppConfig::instance()->getString(QStringLiteral("Common/UpdateServer"), QString());
}

QString trustedCerts()
{
    return CAppConfig::instance()->getString(QStringLiteral("Common/TrustedCerts"), QString());
}

QString publicKey()
{
    return CAppConfig::instance()->getString(QStringLiteral("Update/PublicKey"), QString());
}

} // namespace update
