#include "vlm/WebView/WebEngineSetup.h"

#include "vlm/WebView/ExamRequestInterceptor.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

// The resource is compiled into this static library, and nothing else names it: without this call a program
// that links the library would be linked without it.
static void initPolyfillResource()
{
    Q_INIT_RESOURCE(polyfills);
}

namespace {
const char kPolyfillScript[] = "valmora-polyfills";
} // namespace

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
    // The pages ask the profile whether the hash is sent, by its interceptor: no stale one may stay behind.
    profile->setUrlRequestInterceptor(nullptr);
    qDeleteAll(profile->findChildren<ExamRequestInterceptor *>(QString(), Qt::FindDirectChildrenOnly));
    if (!locked || key.isEmpty())
        return;
    profile->setUrlRequestInterceptor(new ExamRequestInterceptor(key, extraHeader.toLatin1(), profile));
}

QString polyfillSource()
{
    initPolyfillResource();
    QFile file(QStringLiteral(":/polyfills/polyfills.js"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void usePolyfills(bool enabled, QWebEngineProfile *profile)
{
    QWebEngineScriptCollection *scripts = (profile ? profile : QWebEngineProfile::defaultProfile())->scripts();
    const QList<QWebEngineScript> present = scripts->findScripts(QLatin1String(kPolyfillScript));
    for (const QWebEngineScript &script : present)
        scripts->remove(script);
    if (!enabled) {
        qInfo() << "Page polyfills off";
        return;
    }
    const QString source = polyfillSource();
    if (source.isEmpty()) {
        qWarning() << "Page polyfills missing from the build";
        return;
    }
    QWebEngineScript script;
    script.setName(QLatin1String(kPolyfillScript));
    // The engine's developer tools are pages of the profile too, written for this engine as it is.
    script.setSourceCode(QStringLiteral("// ==UserScript==\n// @exclude devtools://*\n// ==/UserScript==\n") + source);
    // Before the document's first script, in the world its scripts share, in every frame: a site's own code and
    // the libraries it loads see the additions as built-ins.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    scripts->insert(script);
    qInfo().noquote() << "Page polyfills on:" << script.sourceCode().size() << "characters";
}

QString chromiumVersion()
{
    const QRegularExpression chrome(QStringLiteral("\\bChrome/([0-9.]+)"));
    return chrome.match(QWebEngineProfile::defaultProfile()->httpUserAgent()).captured(1);
}

} // namespace webengine
