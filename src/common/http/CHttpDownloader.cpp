#include "common/http/CHttpDownloader.h"

#include "common/http/HttpUtil.h"

#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>

CHttpDownloader::CHttpDownloader(QObject *parent)
    : QObject(parent), m_nam(new QNetworkAccessManager(this)), m_file(new QFile(this)),
      m_defaultDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
{}

CHttpDownloader::~CHttpDownloader()
{
    // A transfer cut short by the owner must not leave half a file behind.
    if (m_reply)
        cancel();
    if (m_file->isOpen())
        m_file->close();
}

QString CHttpDownloader::fileNameOf(const QString &url)
{
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    // Decoding may turn %5C into a backslash, which Windows reads as a separator: a name like "..\..\x.exe"
    // would land outside the chosen directory. Only the last component of either kind counts.
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

QString CHttpDownloader::download(const QString &url, const QString &dirpath)
{
    if (m_reply)
        return QString();

    const QString dir = dirpath.isEmpty() ? m_defaultDir : dirpath;
    QDir().mkpath(dir);
    const QString dest = QStringLiteral("%1/%2").arg(dir, fileNameOf(url));

    if (m_file->isOpen())
        m_file->close();
    m_file->setFileName(dest);
    // An empty name points at the directory itself, which cannot be opened as a file.
    if (fileNameOf(url).isEmpty() || !m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << "Cannot create download file" << dest << m_file->errorString();
        emit error(QStringLiteral("下载文件创建失败"));
        return QString();
    }

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    util::applySslConfig(request);
    m_reply = m_nam->get(request);
    util::acceptPinned(m_reply, m_trustedCerts);
    connect(m_reply, &QNetworkReply::finished, this, &CHttpDownloader::onReplyFinish);
    connect(m_reply, &QNetworkReply::readyRead, this, &CHttpDownloader::onReplyReadReady);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &CHttpDownloader::onReplyProgress);
    return dest;
}

void CHttpDownloader::cancel()
{
    if (m_reply)
        m_reply->abort();
    if (m_file->exists())
        m_file->remove();
}

void CHttpDownloader::onReplyReadReady()
{
    if (sender() != m_reply || !m_file->isOpen())
        return;
    // Chunk by chunk: installers never sit whole in memory.
    m_file->write(m_reply->readAll());
}

void CHttpDownloader::onReplyProgress(qlonglong byteRecv, qlonglong byteTotal)
{
    if (sender() != m_reply)
        return;
    emit progress(byteRecv, byteTotal);
}

void CHttpDownloader::onReplyFinish()
{
    if (sender() != m_reply)
        return;
    QNetworkReply *reply = m_reply;
    const bool failed = reply->error() != QNetworkReply::NoError;
    if (failed) {
        if (m_file->exists())
            m_file->remove(); // closes it first, which Windows needs before a delete
        qWarning().noquote() << "Download failed:" << util::networkErrorName(reply);
        emit error(QStringLiteral("连接失败[%1]").arg(static_cast<int>(reply->error())));
    } else if (m_file->isOpen()) {
        m_file->write(reply->readAll());
    }
    reply->deleteLater();
    m_reply = nullptr;
    if (m_file->isOpen())
        m_file->close();
    emit finish();
}
