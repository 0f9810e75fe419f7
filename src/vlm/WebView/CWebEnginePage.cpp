#include "vlm/WebView/CWebEnginePage.h"

#include "common/http/CertPin.h"
#include "common/widgets/MessageBox.h"
#include "vlm/App/AppState.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/WebPolicy/PagePolicy.h"
#include "vlm/WebView/CWebChannel.h"
#include "vlm/WebView/ExamRequestInterceptor.h"
#include "vlm/WebView/UploadDialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadItem>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <algorithm>

namespace {
// Marks a download that broke off, so that its end is reported as a failure rather than a cancellation.
const char kFailed[] = "vlmDownloadFailed";
} // namespace

CWebEnginePage::CWebEnginePage(QObject *parent) : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent)
{
    // No bridge until an exam document is on the page. The address shown changes at a commit, and also before
    // one (the client's own loads, a new window's first address) and back when nothing came of it: each time
    // the bridge follows what has really been committed. A navigation that ends without a commit (an answer
    // with no content, a download, an error) leaves the page as it was, and the bridge with it.
    connect(this, &QWebEnginePage::urlChanged, this, &CWebEnginePage::followCommittedPage);
    connect(this, &QWebEnginePage::loadFinished, this, &CWebEnginePage::followCommittedPage);
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &CWebEnginePage::onFeaturePermissionRequested);
    // Every page listens on the one shared profile; the first one to see a request takes it (see below).
    connect(profile(), &QWebEngineProfile::downloadRequested, this, &CWebEnginePage::onDownloadRequested);
    qDebug().noquote() << profile()->httpUserAgent();
}

CWebEnginePage::~CWebEnginePage()
{
    CWebChannel::instance()->detach(this);
}

util::SiteRules CWebEnginePage::siteRules()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    util::SiteRules rules;
    rules.mainPage = QUrl::fromUserInput(AppState::instance()->mainPage, appDir);
    rules.mainDomain = CAppConfig::instance()->getString(QStringLiteral("Common/MainDomain"), QString());
    rules.allowedHosts =
        util::parseHostList(CAppConfig::instance()->getString(QStringLiteral("Common/AllowedHosts"), QString()));
    // The folder of the local emergency page holds every page the client brings.
    const QUrl localPage(AppState::instance()->localPage);
    rules.ownPagesDir = localPage.isLocalFile() ? QFileInfo(localPage.toLocalFile()).path()
                                                : QDir(appDir).filePath(QStringLiteral("html"));
    return rules;
}

bool CWebEnginePage::isExamOrigin(const QUrl &url)
{
    return util::isExamOrigin(url, siteRules());
}

bool CWebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    const util::SiteRules rules = siteRules();
    switch (util::checkNavigation(url, this->url(), rules)) {
    case util::NavigationVerdict::Allowed:
        break;
    case util::NavigationVerdict::OtherSite:
        logRefusal(QStringLiteral("Navigation refused, not an allowed site: ") +
                   LogThrottle::cut(url.toString(QUrl::RemoveUserInfo), kRefusedUrlLimit));
        emit refused(
            QStringLiteral("考试期间不能打开此网址：%1").arg(url.host().isEmpty() ? url.scheme() : url.host()));
        return false;
    case util::NavigationVerdict::Scheme:
        // A mailto: or ms-settings: link would start an outside program over the exam.
        logRefusal(QStringLiteral("Navigation refused, scheme not loaded: ") +
                   LogThrottle::cut(url.scheme(), kRefusedUrlLimit));
        emit refused(QStringLiteral("考试期间不能打开此类链接（%1:）").arg(LogThrottle::cut(url.scheme(), 40)));
        return false;
    }
    if (redirectTakesTheHashAway(url, type, isMainFrame)) {
        logRefusal(QStringLiteral("Redirect refused, it would take the request hash off the exam site: ") +
                   LogThrottle::cut(url.toString(QUrl::RemoveUserInfo), kRefusedUrlLimit));
        emit refused(QStringLiteral("考试期间不能转到此网址：%1").arg(url.host()));
        return false;
    }
    if (isMainFrame) {
        // Local pages reach the network for the client's own pages only; set before the page's document exists.
        settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, util::isOwnLocalPage(url, rules));
        prepareBridgeFor(url);
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

bool CWebEnginePage::redirectTakesTheHashAway(const QUrl &target, NavigationType type, bool isMainFrame)
{
    if (type != NavigationTypeRedirect) {
        if (isMainFrame) {
            m_mainRequest = target;
        } else {
            m_frameRequests.append(target);
            while (m_frameRequests.size() > 16)
                m_frameRequests.removeFirst();
        }
        return false;
    }
    if (isExamOrigin(target) || !profile()->findChild<ExamRequestInterceptor *>())
        return false;
    if (isMainFrame)
        return isExamOrigin(m_mainRequest);
    // Any frame's navigation from the exam site may be the one redirected: refused rather than guessed.
    return std::any_of(m_frameRequests.cbegin(), m_frameRequests.cend(),
                       [](const QUrl &start) { return isExamOrigin(start); });
}

void CWebEnginePage::logRefusal(const QString &line)
{
    // The count of a second that is over comes first, so that the log reads in order.
    logLeftOut();
    if (m_refusalLog.allow()) {
        qInfo().noquote() << line;
        return;
    }
    // A flood that stops has its count told all the same, when its second is over.
    if (!m_leftOutPending) {
        m_leftOutPending = true;
        QTimer::singleShot(m_refusalLog.msLeftInSecond() + 5, this, [this] {
            m_leftOutPending = false;
            logLeftOut();
        });
    }
}

void CWebEnginePage::logLeftOut()
{
    if (const int leftOut = m_refusalLog.takeLeftOut())
        qInfo().noquote() << QStringLiteral("Navigation refused: %1 more lines left out in one second").arg(leftOut);
}

void CWebEnginePage::setOpener(QWebEnginePage *opener)
{
    m_openedOutsideExam = !opener || !CWebChannel::instance()->pages().contains(opener);
}

QUrl CWebEnginePage::committedUrl() const
{
    // The shown address runs ahead of the commit for the client's own loads and for a new window's first
    // navigation; the history's current entry runs ahead for a move through the history. Where both agree, that
    // is the document on the page.
    const QWebEngineHistoryItem current = history()->currentItem();
    if (!current.isValid() || current.url() != url())
        return QUrl();
    return url();
}

void CWebEnginePage::prepareBridgeFor(const QUrl &target)
{
    // Taken away before the next document exists, so that a page of another site is never born with it. The exam
    // page that asked to leave loses it a little early; should nothing be committed, it has it back at the end.
    if (!isExamOrigin(target)) {
        CWebChannel::instance()->detach(this);
        return;
    }
    // The engine gives the transport to the document on the page the moment the bridge is attached, and to every
    // document after it. Early is safe only where that document is the exam site's, or where there is none that
    // a script could reach: a page that the client opened and that has shown nothing yet. Everywhere else the
    // bridge waits for the exam document's commit.
    if (CWebChannel::instance()->pages().contains(this))
        return;
    if (committedUrl().isEmpty() && history()->count() == 0 && !m_openedOutsideExam)
        CWebChannel::instance()->attach(this);
}

void CWebEnginePage::followCommittedPage()
{
    const QUrl committed = committedUrl();
    if (committed.isEmpty())
        return;
    if (isExamOrigin(committed))
        CWebChannel::instance()->attach(this);
    else
        CWebChannel::instance()->detach(this);
}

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
    if (!AppState::instance()->hook)
        return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
    if (!CAppConfig::instance()->getBool(QStringLiteral("Common/AllowUpload"), false)) {
        qInfo().noquote() << "File chooser refused while the client is locked:" << url().toString();
        return QStringList();
    }
    const QString folder = upload::folder();
    if (folder.isEmpty())
        return QStringList();
    return upload::chooseFiles(view(), folder, mode == FileSelectOpenMultiple);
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
    // The page that started it, which may not be this one: every page hears every download of the profile.
    auto *origin = qobject_cast<CWebEnginePage *>(download->page());
    const QUrl from = origin ? origin->url() : QUrl();
    if (!util::downloadAllowed(download->url(), from, siteRules())) {
        // A page's own data: URL can be megabytes long.
        qInfo().noquote() << "Download refused, not from an allowed site:"
                          << LogThrottle::cut(download->url().toString(QUrl::RemoveUserInfo), kRefusedUrlLimit);
        download->cancel();
        emit(origin ? origin : this)
            ->refused(QStringLiteral("考试期间不能下载此网址的文件：%1").arg(download->url().host()));
        return;
    }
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

void CWebEnginePage::javaScriptAlert(const QUrl &, const QString &msg)
{
    util::showMessageBox(view(), QMessageBox::Information, QStringLiteral("提示"), msg, {QStringLiteral("确定")}, 0, 0);
}

bool CWebEnginePage::javaScriptConfirm(const QUrl &, const QString &msg)
{
    // The page decides what its question means; closing the box answers no, as the engine's own box does.
    return util::showMessageBox(view(), QMessageBox::Question, QStringLiteral("确认"), msg,
                                {QStringLiteral("确定"), QStringLiteral("取消")}, 0, 1) == 0;
}

bool CWebEnginePage::javaScriptPrompt(const QUrl &, const QString &msg, const QString &defaultValue, QString *result)
{
    QInputDialog dialog(view());
    dialog.setObjectName(QStringLiteral("pagePrompt"));
    dialog.setWindowTitle(QStringLiteral("输入"));
    dialog.setLabelText(msg);
    dialog.setTextValue(defaultValue);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *result = dialog.textValue();
    return true;
}
