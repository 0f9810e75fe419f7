#include "vlm/Update/Updater.h"

#include "common/http/HttpUtil.h"
#include "common/release/VersionFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVersionNumber>

namespace {
const char kManual[] = "manual";
const char kTooLarge[] = "tooLarge";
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
        info.msg = QStringLiteral("获取版本信息失败，请联系管理员");
    } else if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "Version check failed:" << util::networkErrorName(reply);
        info.msg = QStringLiteral("请求失败，请联系管理员");
    } else {
        StVersionFile file;
        // A description of the wrong shape counts as none: no half-read version is offered.
        if (!parseJson(body, file))
            file = StVersionFile();
        info.version = file.version;
        info.fileurl = file.fileurl;
        info.sha256 = file.sha256;
        info.signature = file.signature;

        const QVersionNumber remote = QVersionNumber::fromString(file.version);
        if (remote.isNull()) {
            info.msg = QStringLiteral("获取版本信息失败，请联系管理员");
        } else {
            const QVersionNumber local = QVersionNumber::fromString(QCoreApplication::applicationVersion());
            info.newer = local < remote;
            const QVersionNumber low = QVersionNumber::fromString(file.lowversion);
            info.force = low.isNull() || local < low;
            const QVersionNumber ignore = QVersionNumber::fromString(m_ignoreVersion);
            info.ignored = !ignore.isNull() && remote <= ignore;
        }
    }

    emit finish(info);
    reply->deleteLater();
}
