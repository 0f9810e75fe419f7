#pragma once

#include "vlm/WebPolicy/LogThrottle.h"

#include <QUrl>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>

namespace util {
struct SiteRules;
}

// The page behind every tab, on the shared default profile: keeps navigation to the exam site and the allowed
// hosts, attaches the script bridge while it shows the exam site, answers permission requests and certificate
// errors, and saves downloads from allowed sites to the user's desktop.
class CWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    // What one console message may put into the log, in characters.
    static constexpr int kConsoleLimit = 500;
    // A refused address in the log, in characters, and how many refusals a second are logged: a page that
    // repeats a refused navigation must not fill the log and rotate the earlier lines away.
    static constexpr int kRefusedUrlLimit = 200;
    static constexpr int kRefusedLinesPerSecond = 10;

    explicit CWebEnginePage(QObject *parent = nullptr);
    ~CWebEnginePage() override;

    // The rules of the current deployment: main page, "Common/MainDomain", "Common/AllowedHosts", own pages.
    static util::SiteRules siteRules();
    // The exam site: the main page's origin, hosts under "Common/MainDomain", the client's local pages.
    static bool isExamOrigin(const QUrl &url);

    // The page whose script opened this one. A window that another site opened may show that site's script its
    // first, empty document, so it gets the bridge only with an exam document of its own.
    void setOpener(QWebEnginePage *opener);

signals:
    // Something the page tried was refused; `notice` tells the candidate, in a few words.
    void refused(const QString &notice);

protected:
    // Loads only the exam site, the allowed hosts and the client's own pages, in every frame; no URL ever goes to
    // an outside program. Takes the script bridge away before a document of another site can be made with it.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    // Accepts an invalid certificate only when its fingerprint is pinned in "Common/TrustedCerts".
    bool certificateError(const QWebEngineCertificateError &error) override;
    // No native file dialog in a locked run: on Windows it is an Explorer view that can start programs. With
    // "Common/AllowUpload" the client's own dialog, shut in the upload folder; without, none.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                            const QStringList &acceptedMimeTypes) override;
    // Logs what the exam pages write to their console, cut to kConsoleLimit characters; other sites' console
    // stays out of the client's log.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;

    // The page's alert, confirm and prompt boxes in Chinese, titled by what they ask ("提示", "确认", "输入"): the
    // engine's own title carries the page's address, a local file's path included.
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private:
    // The address of the document on the page now; empty while the page has none or cannot tell.
    QUrl committedUrl() const;
    // At a main-frame request: the document to come must not find the bridge unless it is the exam site's, and
    // the document still on the page must not get it because an exam address was asked for.
    void prepareBridgeFor(const QUrl &target);
    // At a commit, and when a navigation ends without one: the bridge is the document's that is on the page.
    void followCommittedPage();

    // One line for a refused navigation or download, within the throttle; the count of those left out follows at
    // the end of their second.
    void logRefusal(const QString &line);
    void logLeftOut();
    // A redirect from the exam site to another origin, while the requests carry the exam key's hash: the engine
    // keeps a request's headers when it follows a redirect, so following it would hand the hash to that origin.
    bool redirectTakesTheHashAway(const QUrl &target, NavigationType type, bool isMainFrame);

    // Where the navigations that a redirect may continue began: the main frame's one, the frames' latest (the
    // engine does not say which frame a redirect is for).
    QUrl m_mainRequest;
    QList<QUrl> m_frameRequests;

    bool m_openedOutsideExam = false;
    LogThrottle m_refusalLog{kRefusedLinesPerSecond};
    bool m_leftOutPending = false;

protected slots:
    // Grants a feature to the exam site only; every other origin is denied.
    void onFeaturePermissionRequested(const QUrl &url, QWebEnginePage::Feature ft);
    void onDownloadRequested(QWebEngineDownloadItem *download);
    void onDownloadFinished();
    void onDownloadStateChanged(QWebEngineDownloadItem::DownloadState state);
};
