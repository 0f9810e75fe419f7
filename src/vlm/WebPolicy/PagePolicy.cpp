#include "vlm/WebPolicy/PagePolicy.h"

namespace util {

namespace {

int effectivePort(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss"))
        return url.port(443);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("ws"))
        return url.port(80);
    return url.port();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme() == b.scheme() && a.host() == b.host() &&
           effectivePort(a) == effectivePort(b);
}

} // namespace

bool isExamOrigin(const QUrl &origin, const QUrl &mainPage, const QString &mainDomain)
{
    if (!origin.isValid())
        return false;
    if (origin.isLocalFile())
        return true;
    if (sameOrigin(origin, mainPage))
        return true;

    // A domain is compared label by label: "evilexam.example" is not under "exam.example".
    QString domain = mainDomain.trimmed().toLower();
    while (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    while (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    if (domain.isEmpty())
        return false;
    const QString scheme = origin.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = origin.host().toLower();
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

} // namespace util
