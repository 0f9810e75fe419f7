#include "vlm/WebView/WebEngineSetup.h"

#include "vlm/WebView/ExamRequestInterceptor.h"

#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace webengine {

namespace {

// The engine reads its language once, when it starts, from its switches; it starts with the first use of the
// default profile below.
void useChinese()
{
    const QByteArray lang("--lang=zh-CN");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.split(' ').contains(lang))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.isEmpty() ? lang : flags + ' ' + lang);
}

} // namespace

void applyGlobalSettings(bool allowInsecureContent)
{
    useChinese();
    QWebEngineProfile::defaultProfile()->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh"));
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
