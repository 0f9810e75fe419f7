#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Decisions about what a web site may do inside the client, kept free of the web engine so they can be checked
// on their own.
namespace util {

// Where the exam may go, as the deployment and the start-up say.
struct SiteRules
{
    QUrl mainPage;
    // "Common/MainDomain": this host and every host under it.
    QString mainDomain;
    // "Common/AllowedHosts", one pattern per entry: a host name, or "*.example.org" for any host under
    // example.org (not example.org itself).
    QStringList allowedHosts;
    // The folder of the client's own local pages (the emergency page, the demo exam).
    QString ownPagesDir;
};

// The entries of a comma-separated host list, trimmed, in lower case, empty entries dropped.
QStringList parseHostList(const QString &list);

// True when `host` matches one of `patterns` (see SiteRules::allowedHosts).
bool hostAllowed(const QString &host, const QStringList &patterns);

// True for a local file among the client's own pages: under `ownPagesDir`, or in the folder of a main page that
// is itself a local file. Any other file of the machine is not a page of the client.
bool isOwnLocalPage(const QUrl &url, const SiteRules &rules);

// True for the exam site: the origin of the main page, hosts equal to or under the main domain, and the client's
// own local pages. Only these get the script bridge, the camera, the microphone, the screen and the other
// features a page can ask for. Hosts that are merely allowed are not the exam site.
bool isExamOrigin(const QUrl &url, const SiteRules &rules);

enum class NavigationVerdict
{
    Allowed,
    OtherSite, // http or https to a host outside the exam site and the allowed hosts, or a foreign local file
    Scheme,    // a scheme the client never loads: its URL would go to an outside program, or is not a page
};

// Whether a frame may load `target`. `from` is the page that navigates (empty for the client's own loads): pages
// may use about:blank and about:srcdoc, and blob: and data: URLs only when an allowed page made them. Nothing
// else but http, https and the client's own local pages loads.
NavigationVerdict checkNavigation(const QUrl &target, const QUrl &from, const SiteRules &rules);

// True when a download from `url`, started by the page at `from`, may be saved.
bool downloadAllowed(const QUrl &url, const QUrl &from, const SiteRules &rules);

// What a locked client sends with each request to the exam site so that the server can tell it from any other
// browser: lower-case hex SHA-256 of the request's absolute URL without its fragment, followed by the key
// ("Common/ExamKey").
QByteArray requestHash(const QUrl &url, const QString &key);

// True for a name that may head a request header: one token of letters, digits and !#$%&'*+-.^_`|~.
bool isHeaderName(const QString &name);

// True when `path` is `folder` or lies under it, once links and dot segments are resolved on the disk.
bool isSameOrInsideFolder(const QString &path, const QString &folder);

// The files of `files` that are regular files inside `folder` or its subfolders, once links and dot segments are
// resolved: a link in the folder that points elsewhere does not take a file out of it.
QStringList filesInsideFolder(const QStringList &files, const QString &folder);

} // namespace util
