#pragma once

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

    explicit CWebEnginePage(QObject *parent = nullptr);
    ~CWebEnginePage() override;

    // The rules of the current deployment: main page, "Common/MainDomain", "Common/AllowedHosts", own pages.
    static util::SiteRules siteRules();
    // The exam site: the main page's origin, hosts under "Common/MainDomain", the client's local pages.
    static bool isExamOrigin(const QUrl &url);

signals:
    // Something the page tried was refused; `notice` tells the candidate, in a few words.
    void refused(const QString &notice);

protected:
    // Loads only the exam site, the allowed hosts and the client's own pages, in every frame; no URL ever goes to
    // an outside program. Moves the script bridge with the main frame.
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
    // The bridge goes with the exam site: attached for it, detached for anything else.
    void followWithBridge(const QUrl &url);

protected slots:
    // Grants a feature to the exam site only; every other origin is denied.
    void onFeaturePermissionRequested(const QUrl &url, QWebEnginePage::Feature ft);
    void onDownloadRequested(QWebEngineDownloadItem *download);
    void onDownloadFinished();
    void onDownloadStateChanged(QWebEngineDownloadItem::DownloadState state);
};
