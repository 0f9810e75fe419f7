#include "vlm/WebView/ExamRequestInterceptor.h"

#include "vlm/WebPolicy/PagePolicy.h"
#include "vlm/WebView/CWebEnginePage.h"

ExamRequestInterceptor::ExamRequestInterceptor(QString key, QByteArray extraHeader, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_key(std::move(key)), m_extraHeader(std::move(extraHeader))
{}

void ExamRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return;
    // The rules are read per request: the main page can change at run time (a new --main, the settings).
    if (!util::isExamOrigin(url, CWebEnginePage::siteRules()))
        return;
    const QByteArray hash = util::requestHash(url, m_key);
    info.setHttpHeader(kHeader, hash);
    if (!m_extraHeader.isEmpty())
        info.setHttpHeader(m_extraHeader, hash);
}
