#include "vlm/WebView/CWebEnginePage.h"

#include "common/http/CertPin.h"
#include "common/widgets/MessageBox.h"
#include "vlm/App/AppState.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/WebPolicy/PagePolicy.h"
#include "vlm/WebView/CWebChannel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>
#include <QWebEngineScript>

namespace {
// Marks a download that broke off, so that its end is reported as a failure rather than a cancellation.
const char kFailed[] = "vlmDownloadFailed";
} // namespace

CWebEnginePage::CWebEnginePage(QObject *parent) : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent)
{
    setWebChannel(CWebChannel::instance(), QWebEngineScript::MainWorld);
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &CWebEnginePage::onFeaturePermissionRequested);
    // Every page listens on the one shared profile; the first one to see a request takes it (see below).
    connect(profile(), &QWebEngineProfile::downloadRequested, this, &CWebEnginePage::onDownloadRequested);
    qDebug().noquote() << profile()->httpUserAgent();
}

CWebEnginePage::~CWebEnginePage() = default;

bool CWebEnginePage::certificateError(const QWebEngineCertificateError &error)
{
    qWarning().noquote() << error.errorDescription() << error.url().toString();
    // An exam room may run its own server with a self-signed certificate; it is trusted once its fingerprint
    // is deployed. Anything else stops the load with the engine's error page: a page we cannot authenticate
    // must not see the candidate's answers.
    const QString pinned = CAppConfig::instance()->getString(QStringLiteral("Common/TrustedCerts"), QString());
    if (util::isPinned(error.certificateChain(), pinned)) {
        qInfo().noquote() << "Pinned certificate accepted for" << error.url().host();
        return true;
    }
    return false;
}

QStringList CWebEnginePage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                        const QStringList &acceptedMimeTypes)
{
    if (AppState::instance()->hook) {
        qInfo().noquote() << "File chooser refused while the client is locked:" << url().toString();
        return QStringList();
    }
    return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
}

bool CWebEnginePage::isExamOrigin(const QUrl &url)
{
    const QUrl mainPage = QUrl::fromUserInput(AppState::instance()->mainPage, QCoreApplication::applicationDirPath());
    const QString mainDomain = CAppConfig::instance()->getString(QStringLiteral("Common/MainDomain"), QString());
    return util::isExamOrigin(url, mainPage, mainDomain);
}

void CWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                              int lineNumber, const QString &sourceID)
{
    // The script that wrote it, or the page for code without a source of its own (an eval, the address bar).
    const QUrl source(sourceID);
    if (!isExamOrigin(source.isValid() && !source.scheme().isEmpty() ? source : url()))
        return;
    QString text = message.left(kConsoleLimit);
    if (message.size() > kConsoleLimit)
        text += QStringLiteral("…");
    const QString where = QStringLiteral("js %1:%2:").arg(sourceID).arg(lineNumber);
    if (level == InfoMessageLevel)
        qInfo().noquote() << where << text;
    else
        qWarning().noquote() << where << text;
}

void CWebEnginePage::onFeaturePermissionRequested(const QUrl &url, QWebEnginePage::Feature ft)
{
    const bool granted = isExamOrigin(url);
    qInfo() << "Request permission" << ft << url << (granted ? "granted" : "denied");
    setFeaturePermission(url, ft, granted ? PermissionGrantedByUser : PermissionDeniedByUser);
}

void CWebEnginePage::onDownloadRequested(QWebEngineDownloadItem *download)
{
    // Accepting moves the item past the requested state, so the pages after the first leave it alone.
    if (!download || download->state() != QWebEngineDownloadItem::DownloadRequested)
        return;
    qInfo() << "Request download" << download->url();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    qInfo().noquote() << "Download dir:" << dir;
    // A fresh account may have no desktop folder yet. Where none can be made the engine gives up on the file,
    // which the candidate must hear as a failure, not as a cancellation of their own.
    if (!QDir().mkpath(dir)) {
        qWarning().noquote() << "Cannot create the download folder" << dir;
        download->setProperty(kFailed, true);
    }
    download->setDownloadDirectory(dir);
    connect(download, &QWebEngineDownloadItem::finished, this, &CWebEnginePage::onDownloadFinished,
            Qt::UniqueConnection);
    // The engine does not finish a download that broke off with a network error, it leaves it waiting for a
    // resume that this client never offers; such a download would end without a word to the candidate.
    connect(download, &QWebEngineDownloadItem::stateChanged, this, &CWebEnginePage::onDownloadStateChanged,
            Qt::UniqueConnection);
    download->accept();
}

void CWebEnginePage::onDownloadStateChanged(QWebEngineDownloadItem::DownloadState state)
{
    auto *download = qobject_cast<QWebEngineDownloadItem *>(sender());
    if (!download || state != QWebEngineDownloadItem::DownloadInterrupted || download->isFinished())
        return;
    qWarning().noquote() << "Download interrupted:" << download->interruptReasonString();
    // Nothing will resume it: cancel it, which drops the partial file and finishes the item, and then say that
    // it failed. Not from inside the engine's own notification, which must not be re-entered.
    download->setProperty(kFailed, true);
    QMetaObject::invokeMethod(download, &QWebEngineDownloadItem::cancel, Qt::QueuedConnection);
}

void CWebEnginePage::onDownloadFinished()
{
    auto *download = qobject_cast<QWebEngineDownloadItem *>(sender());
    if (!download)
        return;
    const QString name = download->downloadFileName();
    // Only a completed download is on the desktop; telling the candidate otherwise would hide a lost file.
    QString text;
    QMessageBox::Icon icon = QMessageBox::Warning;
    if (download->state() == QWebEngineDownloadItem::DownloadCompleted) {
        text = QStringLiteral("%1 已保存到桌面").arg(name);
        icon = QMessageBox::Information;
    } else if (download->state() == QWebEngineDownloadItem::DownloadCancelled &&
               !download->property(kFailed).toBool()) {
        text = QStringLiteral("%1 下载已取消，未保存").arg(name);
    } else {
        text = QStringLiteral("%1 下载失败，未保存").arg(name);
    }
    qInfo().noquote() << "Download finished:" << text;
    util::showMessageBox(view(), icon, QStringLiteral("文件下载结束"), text, {QStringLiteral("确定")}, 0, 0);
}
