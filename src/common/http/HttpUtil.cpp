/*
 * Builds update-server URLs by the process-wide TLS switch, leaves the TLS version open on
 * requests, lets a reply through verification errors only for a pinned certificate, and names
 * network errors for the log.
 */
#include "common/http/HttpUtil.h"

#include "common/http/CertPin.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace util {

bool sslEnabled = false;

QString makeUrl(const QString &host, const QString &path)
{
    QString stripped = path;
    while (stripped.startsWith(QLatin1Char('/')))
        stripped.remove(0, 1);
    const QString pattern = sslEnabled ? QStringLiteral("https://%1/%2") : QStringLiteral("http://%1/%2");
    return pattern.arg(host, stripped);
}

void applySslConfig(QNetworkRequest &request)
{
    QSslConfiguration config = request.sslConfiguration();
    // Peer verification keeps the framework's default: the update server hands out code that the client runs.
    config.setProtocol(QSsl::AnyProtocol);
    request.setSslConfiguration(config);
}

void acceptPinned(QNetworkReply *reply, const QString &trustedCerts)
{
    // The reply is the connection's context, so the handler is dropped with the reply; the setting
    // is captured by value, so a later change reaches only replies made after it.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, trustedCerts](const QList<QSslError> &errors) {
        const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
        if (isPinned(chain, trustedCerts)) {
            qDebug().noquote() << "Pinned certificate accepted for" << reply->url().host();
            reply->ignoreSslErrors();
            return;
        }
        QStringList texts;
        for (const QSslError &e : errors)
            texts << e.errorString();
        qWarning().noquote() << "TLS verification failed for" << reply->url().host() << ':'
                             << texts.join(QStringLiteral("; "));
    });
}

QString networkErrorName(const QNetworkReply *reply)
{
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    // A code that has no name in the enum falls back to its number.
    return name ? QString::fromLatin1(name) : QString::number(reply->error());
}

} // namespace util
