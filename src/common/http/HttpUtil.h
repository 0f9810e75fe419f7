#pragma once

#include <QString>

class QNetworkReply;
class QNetworkRequest;

// Request helpers shared by every request the client builds for the update server.
namespace util {

// The process-wide TLS switch: "https" when set, "http" otherwise. Start-up stores "Common/SslEnable" in it;
// only makeUrl reads it.
extern bool sslEnabled;

// "https://<host>/<path>" or "http://…" by the TLS switch; the path's leading slashes are dropped so that host
// and path meet at exactly one slash. `host` may carry a port.
QString makeUrl(const QString &host, const QString &path);

// Lets the request speak any TLS protocol version the library offers. Peers are still verified as the
// framework does by default.
void applySslConfig(QNetworkRequest &request);

// Accepts the server of `reply` in spite of TLS verification errors when its certificate's SHA-256 fingerprint
// is listed in `trustedCerts` (the "Common/TrustedCerts" format); otherwise the errors stand, the reply fails
// and the errors are logged.
void acceptPinned(QNetworkReply *reply, const QString &trustedCerts);

// The symbolic name of the reply's network error, for log lines ("ContentNotFoundError").
QString networkErrorName(const QNetworkReply *reply);

} // namespace util
