#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

// Certificate pinning for exam rooms that run their own server with a self-signed certificate: the deployment
// setting "Common/TrustedCerts" lists SHA-256 fingerprints (hex, comma-separated; colons and spaces allowed,
// as `openssl x509 -fingerprint -sha256` prints them) of certificates accepted in spite of verification errors.
namespace util {

// The fingerprints of the setting, lower-case hex without separators; malformed entries are dropped.
QStringList parseFingerprints(const QString &setting);

// Lower-case hex SHA-256 of the certificate's DER form.
QString certificateFingerprint(const QSslCertificate &certificate);

// True when the server's own certificate (the first of the chain) is listed in `setting`.
bool isPinned(const QList<QSslCertificate> &chain, const QString &setting);

} // namespace util
