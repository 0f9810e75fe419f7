/*
 * Decides from URLs alone which pages, navigations, downloads and files the client accepts.
 * Private helpers compare schemes, origins with default ports, domains label by label, and cleaned
 * local paths. isAllowedPage joins them into the exam site, the allowed hosts and the client's own
 * local pages; checkNavigation and downloadAllowed build on it and judge blob: and data: URLs by
 * the page that made them. The folder checks resolve links on disk through canonical paths, so a
 * file that does not exist is never inside.
 */
#include "vlm/WebPolicy/PagePolicy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace util {

namespace {

bool isWeb(const QUrl &url)
{
    // Only http and https count as pages; ws, wss, file and the rest do not.
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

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
    // A URL without a host, such as an empty main page, is never an origin, so two of them do not
    // match each other.
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme() == b.scheme() && a.host() == b.host() &&
           effectivePort(a) == effectivePort(b);
}

// A domain is compared label by label: "evilexam.example" is not under "exam.example".
bool hostUnder(const QString &host, QString domain, bool includeDomain)
{
    // Surrounding dots are dropped: ".exam.example." becomes "exam.example".
    domain = domain.trimmed().toLower();
    while (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    while (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    // An empty domain matches nothing.
    if (domain.isEmpty() || host.isEmpty())
        return false;
    // Example: with "exam.example", "a.exam.example" ends with ".exam.example" and matches; the
    // domain itself matches only when includeDomain is set.
    return (includeDomain && host == domain) || host.endsWith(QLatin1Char('.') + domain);
}

// The clean absolute path of a local file URL, empty for anything else. Dot segments are gone, so "../" cannot
// climb out of a folder that the comparison below trusts.
QString localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    // cleanPath folds "/pages/../etc/x" to "/etc/x", which inFolder then judges.
    return QDir::cleanPath(url.toLocalFile());
}

bool inFolder(const QString &path, QString folder)
{
    folder = QDir::cleanPath(folder);
    // A folder of "." (the relative folder that QFileInfo::path gives for a bare file name) is
    // refused.
    if (path.isEmpty() || folder.isEmpty() || folder == QLatin1String("."))
        return false;
    // The trailing slash keeps "/pages" from taking in "/pages2/x"; the folder itself is not
    // inside it.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return path.startsWith(folder);
}

// A page the client shows: the exam site, an allowed host, the client's own local pages.
bool isAllowedPage(const QUrl &url, const SiteRules &rules)
{
    if (url.isLocalFile())
        return isOwnLocalPage(url, rules);
    // The host is lowercased before it is compared with the patterns.
    return isWeb(url) && (isExamOrigin(url, rules) || hostAllowed(url.host().toLower(), rules.allowedHosts));
}

// What a blob: URL was made by: "blob:https://exam.example/<id>" was made by https://exam.example; pages from
// local files make "blob:null/<id>", which says nothing about who made it.
QUrl blobCreator(const QUrl &blob)
{
    // The path of a blob URL is its creator's URL followed by the id; for "blob:null/<id>", the
    // inner URL is not web, so the result is an invalid URL.
    const QUrl inner(blob.path());
    return isWeb(inner) ? inner : QUrl();
}

} // namespace

QStringList parseHostList(const QString &list)
{
    QStringList hosts;
    // Example: " A.org,,b.org " gives "a.org" and "b.org".
    const QStringList entries = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QString host = entry.trimmed().toLower();
        if (!host.isEmpty())
            hosts << host;
    }
    return hosts;
}

bool hostAllowed(const QString &host, const QStringList &patterns)
{
    const QString name = host.toLower();
    if (name.isEmpty())
        return false;
    for (const QString &pattern : patterns) {
        // "*.x" matches only hosts under x; a pattern with "*" anywhere else never matches, and
        // any other pattern must equal the host once trimmed and lowercased.
        if (pattern.startsWith(QLatin1String("*."))) {
            if (hostUnder(name, pattern.mid(2), false))
                return true;
        } else if (!pattern.contains(QLatin1Char('*')) && name == pattern.trimmed().toLower()) {
            return true;
        }
    }
    return false;
}

bool isOwnLocalPage(const QUrl &url, const SiteRules &rules)
{
    const QString path = localPath(url);
    if (path.isEmpty())
        return false;
    if (inFolder(path, rules.ownPagesDir))
        return true;
    const QString mainPage = localPath(rules.mainPage);
    // A local main page also admits its siblings and every file under its folder.
    return !mainPage.isEmpty() && (path == mainPage || inFolder(path, QFileInfo(mainPage).path()));
}

bool isExamOrigin(const QUrl &url, const SiteRules &rules)
{
    if (!url.isValid())
        return false;
    if (url.isLocalFile())
        return isOwnLocalPage(url, rules);
    // The main page's exact origin counts even when its host is outside mainDomain.
    if (sameOrigin(url, rules.mainPage))
        return true;
    return isWeb(url) && hostUnder(url.host().toLower(), rules.mainDomain, true);
}

NavigationVerdict checkNavigation(const QUrl &target, const QUrl &from, const SiteRules &rules)
{
    const QString scheme = target.scheme();
    // http, https and file URLs are judged by isAllowedPage.
    if (isWeb(target) || target.isLocalFile())
        return isAllowedPage(target, rules) ? NavigationVerdict::Allowed : NavigationVerdict::OtherSite;
    if (scheme == QLatin1String("about")) {
        const QString page = target.path();
        // Only about:blank and about:srcdoc load; any other about: page gives Scheme.
        return page == QLatin1String("blank") || page == QLatin1String("srcdoc") ? NavigationVerdict::Allowed
                                                                                 : NavigationVerdict::Scheme;
    }
    if (scheme == QLatin1String("blob")) {
        const QUrl creator = blobCreator(target);
        // A known creator decides alone; `from` is used only for "blob:null".
        if (creator.isValid())
            return isAllowedPage(creator, rules) ? NavigationVerdict::Allowed : NavigationVerdict::OtherSite;
        return isAllowedPage(from, rules) ? NavigationVerdict::Allowed : NavigationVerdict::OtherSite;
    }
    // An empty `from`, as in the client's own loads, is not an allowed page, so a data: URL then
    // gives OtherSite.
    if (scheme == QLatin1String("data"))
        return isAllowedPage(from, rules) ? NavigationVerdict::Allowed : NavigationVerdict::OtherSite;
    // Every other scheme, such as mailto:, gives Scheme.
    return NavigationVerdict::Scheme;
}

bool downloadAllowed(const QUrl &url, const QUrl &from, const SiteRules &rules)
{
    // A web download must come from an allowed page; a file: URL falls through to false.
    if (isWeb(url))
        return isAllowedPage(url, rules);
    // What a page makes itself (a blob, a data URL) is the page's own.
    if (url.scheme() == QLatin1String("blob") || url.scheme() == QLatin1String("data"))
        return checkNavigation(url, from, rules) == NavigationVerdict::Allowed;
    return false;
}

QByteArray requestHash(const QUrl &url, const QString &key)
{
    // The fragment is dropped; the key is appended to the encoded URL with no separator.
    const QByteArray text = url.adjusted(QUrl::RemoveFragment).toEncoded() + key.toUtf8();
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

bool isHeaderName(const QString &name)
{
    if (name.isEmpty())
        return false;
    static const QString kSigns = QStringLiteral("!#$%&'*+-.^_`|~");
    for (const QChar c : name) {
        // Only ASCII letters and digits count as plain, so a non-ASCII letter makes the name
        // invalid.
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!plain && !kSigns.contains(c))
            return false;
    }
    return true;
}

bool isSameOrInsideFolder(const QString &path, const QString &folder)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so either one missing gives
    // false.
    return !real.isEmpty() && !root.isEmpty() && (real == root || inFolder(real, root));
}

QStringList filesInsideFolder(const QStringList &files, const QString &folder)
{
    QStringList inside;
    for (const QString &file : files) {
        const QString real = QFileInfo(file).canonicalFilePath();
        // The canonical path is what is kept, so two names for one file give the same entry twice.
        if (QFileInfo(real).isFile() && isSameOrInsideFolder(real, folder))
            inside << real;
    }
    return inside;
}

} // namespace util
