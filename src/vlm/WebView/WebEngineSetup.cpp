#include "vlm/WebView/WebEngineSetup.h"

#include <QWebEngineSettings>

namespace webengine {

void applyGlobalSettings(bool allowInsecureContent)
{
    QWebEngineSettings *settings = QWebEngineSettings::defaultSettings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, allowInsecureContent);
}

} // namespace webengine
