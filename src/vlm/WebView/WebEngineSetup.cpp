#include "vlm/WebView/WebEngineSetup.h"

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

} // namespace webengine
