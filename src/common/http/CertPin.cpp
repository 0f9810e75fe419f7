/*
 * Reduces the "Common/TrustedCerts" setting to bare lower-case fingerprints and compares them with
 * the SHA-256 digest of the server's leaf certificate; isPinned parses the setting again on every
 * call.
 */
#include "common/http/CertPin.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace util {

QStringList parseFingerprints(const QString &setting)
{
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    QStringList result;
    const QStringList entries = setting.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Any whitespace or colon inside an entry goes, so " AB:CD:… " becomes "abcd…"; only an entry
    // of exactly 64 hex digits survives.
    for (QString entry : entries) {
        entry.remove(QLatin1Char(':'));
        entry = entry.simplified().remove(QLatin1Char(' ')).toLower();
        if (hex64.match(entry).hasMatch())
            result << entry;
    }
    return result;
}

QString certificateFingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

bool isPinned(const QList<QSslCertificate> &chain, const QString &setting)
{
    if (chain.isEmpty() || chain.first().isNull())
        return false;
    return parseFingerprints(setting).contains(certificateFingerprint(chain.first()));
}

} // namespace util
