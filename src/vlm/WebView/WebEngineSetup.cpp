#include "vlm/WebView/WebEngineSetup.h"

#include "vlm/WebView/ExamRequestInterceptor.h"

#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace webengine {

void applyGlobalSettings(bool allowInsecureContent)
{
    QWebEngineSettings *settings = QWebEngineSettings::defaultSettings();
    // The client's own local pages get it back, page by page (CWebEnginePage): no other local file does.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, allowInsecureContent);
}

void addUserAgentToken(const QString &version)
{
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    const QString token = QStringLiteral(" Valmora/") + version;
    if (!profile->httpUserAgent().endsWith(token))
        profile->setHttpUserAgent(profile->httpUserAgent() + token);
}

void sendRequestHash(bool locked, const QString &key, const QString &extraHeader)
{
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    if (!locked || key.isEmpty()) {
        profile->setUrlRequestInterceptor(nullptr);
        return;
    }
    profile->setUrlRequestInterceptor(new ExamRequestInterceptor(key, extraHeader.toLatin1(), profile));
}

} // namespace webengine
