#include "vlm/Update/Updater.h"

#include "common/http/HttpUtil.h"
#include "common/release/VersionFile.h"
#include "vlm/Update/DescriptionCheck.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVersionNumber>

namespace {
const char kManual[] = "manual";
const char kTooLarge[] = "tooLarge";

const char kNoVersion[] = "获取版本信息失败，请联系管理员";
const char kUntrusted[] = "版本信息校验失败，请联系管理员";
} // namespace

Updater::Updater(QObject *parent) : QObject(parent), m_nam(new QNetworkAccessManager(this))
{
    qRegisterMetaType<Updater::StUpdateInfo>("Updater::StUpdateInfo");
}

void Updater::check(const QString &server, bool manual)
{
    const QString url = util::makeUrl(server, QStringLiteral("static/vlm-version.json"));
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    util::applySslConfig(request);
    QNetworkReply *reply = m_nam->get(request);
    if (manual)
        reply->setProperty(kManual, true);
    util::acceptPinned(reply, m_trustedCerts);
    // A description is a few hundred bytes; a server that sends megabytes is cut off before they pile up.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxVersionFileSize || total > kMaxVersionFileSize) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &Updater::onReplyVersion);
}

void Updater::setIgnoreVersion(const QString &version)
{
    if (!isIgnored(version))
        m_ignoreVersion = version;
}

bool Updater::isIgnored(const QString &version) const
{
    const QVersionNumber v = QVersionNumber::fromString(version);
    if (v.isNull())
        return true;
    const QVersionNumber ignore = QVersionNumber::fromString(m_ignoreVersion);
    return !ignore.isNull() && v <= ignore;
}

void Updater::onReplyVersion()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;

    StUpdateInfo info;
    info.manual = reply->property(kManual).toBool();
    QByteArray body;
    bool tooLarge = reply->property(kTooLarge).toBool();
    if (!tooLarge && reply->error() == QNetworkReply::NoError) {
        body = reply->read(kMaxVersionFileSize + 1);
        tooLarge = body.size() > kMaxVersionFileSize;
    }

    if (tooLarge) {
        qWarning() << "Version description larger than" << kMaxVersionFileSize << "bytes, not read";
        info.msg = QString::fromUtf8(kNoVersion);
    } else if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "Version check failed:" << util::networkErrorName(reply);
        info.msg = QStringLiteral("请求失败，请联系管理员");
    } else {
        StVersionFile file;
        // A description of the wrong shape counts as none: no half-read version is offered.
        if (!parseJson(body, file))
            file = StVersionFile();
        readDescription(file, reply->url(), info);
    }

    emit finish(info);
    reply->deleteLater();
}

void Updater::readDescription(const StVersionFile &file, const QUrl &from, StUpdateInfo &info)
{
    const bool keyDeployed = !m_publicKey.trimmed().isEmpty();
    // With a release key, nothing the description says counts before its signature verifies: the server, or
    // anyone between it and the client, could otherwise pair a signed installer with any version.
    if (keyDeployed) {
        const DescriptionVerdict verdict = checkDescription(file, m_publicKey);
        if (verdict != DescriptionVerdict::Ok) {
            qWarning().noquote() << "Version description refused:" << descriptionVerdictText(verdict);
            info.msg = QString::fromUtf8(kUntrusted);
            return;
        }
    }

    const QVersionNumber remote = QVersionNumber::fromString(file.version);
    if (remote.isNull()) {
        info.msg = QString::fromUtf8(kNoVersion);
        return;
    }
    info.version = file.version;
    info.fileurl = file.fileurl;
    info.sha256 = file.sha256;
    info.signature = file.signature;
    if (keyDeployed)
        info.release = file.descriptionSignature.trimmed() + QLatin1Char(' ') +
                       QString::fromLatin1(descriptionText(file).toBase64());
    const QVersionNumber local = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    info.newer = local < remote;
    // Forcing is about leaving an old version behind: a description without "lowversion" never forces the
    // running version, nor an older one, onto anybody.
    const QVersionNumber low = QVersionNumber::fromString(file.lowversion);
    info.force = info.newer && (low.isNull() || local < low);
    const QVersionNumber ignore = QVersionNumber::fromString(m_ignoreVersion);
    info.ignored = !ignore.isNull() && remote <= ignore;

    if (keyDeployed)
        return;
    // Without a key, the installer's digest is only as trustworthy as the channel the description came by.
    if (from.scheme() != QLatin1String("https")) {
        qWarning().noquote() << "Version description refused: fetched over" << from.scheme()
                             << "and Update/PublicKey is empty, so nothing vouches for the installer's sha256";
        info.msg = QString::fromUtf8(kUntrusted);
        info.refused = true;
        return;
    }
    if (!m_warnedUnsigned) {
        qWarning() << "Updates are not signed: Update/PublicKey is empty; installers are checked against the "
                      "sha256 of a description fetched over verified https";
        m_warnedUnsigned = true;
    }
}
