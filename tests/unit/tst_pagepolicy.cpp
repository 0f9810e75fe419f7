/*
 * Data-driven tests of the util page-policy helpers. They cover whether an origin belongs to the
 * exam, host allow-lists, navigation verdicts, downloads, upload paths, the request hash and
 * header-name checks. The private rules() helper builds a SiteRules from a main page and a main
 * domain with a fixed own-pages folder. The navigation and download tests then add allowed hosts
 * parsed from a comma list. The upload test builds a real folder tree, including a link, in a
 * temporary directory for each row, so the helper is checked against the disk rather than against
 * path text.
 */
#include "vlm/WebPolicy/PagePolicy.h"

#include <QCryptographicHash>
#include <QtTest>

class TestPagePolicy : public QObject
{
    Q_OBJECT

private slots:
    void examOrigins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("mainPage");
        QTest::addColumn<QString>("mainDomain");
        QTest::addColumn<bool>("exam");

        // Most rows share this main page and domain; the rows that differ show which of the two a
        // match came from.
        const QString page = QStringLiteral("https://exam.valmora.example/cexam");
        const QString domain = QStringLiteral("exam.valmora.example");
        QTest::newRow("main page's origin")
            << QStringLiteral("https://exam.valmora.example/") << page << domain << true;
        // The origin equals the main page's scheme, host and port, so it counts even though the
        // host lies outside the main domain.
        QTest::newRow("main page on another host")
            << QStringLiteral("http://127.0.0.1:8080/") << QStringLiteral("http://127.0.0.1:8080/exam.html") << domain
            << true;
        // Only the port differs from the main page's 8080, and that alone is enough to refuse the
        // origin.
        QTest::newRow("main page's host, other port")
            << QStringLiteral("http://127.0.0.1:8081/") << QStringLiteral("http://127.0.0.1:8080/exam.html") << domain
            << false;
        // Port 443 is the https default of the main page, but the scheme differs, so a matching
        // port does not make it the same origin.
        QTest::newRow("main page's host, other scheme")
            << QStringLiteral("http://127.0.0.1:443/") << QStringLiteral("https://127.0.0.1/exam.html") << domain
            << false;
        // An explicit :443 on https must compare equal to the implicit default port of the main
        // page.
        QTest::newRow("default port written out")
            << QStringLiteral("https://10.1.1.1:443/") << QStringLiteral("https://10.1.1.1/x") << domain << true;
        // A host matched through the main domain counts whatever its scheme or port, unlike a
        // match through the main page.
        QTest::newRow("the domain itself over http")
            << QStringLiteral("http://exam.valmora.example:8000/") << page << domain << true;
        QTest::newRow("host under the domain")
            << QStringLiteral("https://cdn.exam.valmora.example/") << page << domain << true;
        // Both the origin host and the configured domain are in mixed case, so the comparison must
        // ignore case on both sides.
        QTest::newRow("domain in capitals") << QStringLiteral("https://Media.EXAM.valmora.example/") << page
                                            << QStringLiteral("Exam.Valmora.Example") << true;
        // A leading dot on the configured domain must not stop a subdomain from matching.
        QTest::newRow("domain with a leading dot") << QStringLiteral("https://a.exam.valmora.example/") << page
                                                   << QStringLiteral(".exam.valmora.example") << true;
        // The host ends with the domain's text but not at a label boundary, so a plain suffix test
        // would wrongly accept it.
        QTest::newRow("look-alike prefix")
            << QStringLiteral("https://evilexam.valmora.example/") << page << domain << false;
        // The domain appears at the start of a longer host; only the end of the host may match.
        QTest::newRow("domain as a prefix of another")
            << QStringLiteral("https://exam.valmora.example.attacker.test/") << page << domain << false;
        QTest::newRow("parent of the domain") << QStringLiteral("https://valmora.example/") << page << domain << false;
        QTest::newRow("another site") << QStringLiteral("https://attacker.test/") << page << domain << false;
        // rules() sets the own-pages folder to /opt/valmora/html, so file URLs inside it count as
        // exam origins.
        QTest::newRow("the client's own local page")
            << QStringLiteral("file:///opt/valmora/html/index.html") << page << domain << true;
        // The path textually starts inside the own-pages folder, but ".." leaves it, so the path
        // must be normalised before it is compared.
        QTest::newRow("own pages' folder climbed out of")
            << QStringLiteral("file:///opt/valmora/html/../Setting.ini") << page << domain << false;
        QTest::newRow("another local file") << QStringLiteral("file:///etc/passwd") << page << domain << false;
        // "html2" shares the text prefix "html" but is another folder, so the check must respect
        // folder boundaries.
        QTest::newRow("folder beside the own pages")
            << QStringLiteral("file:///opt/valmora/html2/x.html") << page << domain << false;
        // With a file main page, other files in the main page's folder count; /srv/exam is not the
        // own-pages folder.
        QTest::newRow("local main page's folder") << QStringLiteral("file:///srv/exam/q2.html")
                                                  << QStringLiteral("file:///srv/exam/index.html") << domain << true;
        // A data URL carries no host, so it never matches the domain or the main page here.
        QTest::newRow("data page") << QStringLiteral("data:text/html,hi") << page << domain << false;
        QTest::newRow("empty origin") << QStringLiteral("") << page << domain << false;
        // An empty main domain must match no host, not every host.
        QTest::newRow("no main domain") << QStringLiteral("https://attacker.test/") << page << QString() << false;
        // An empty main page does not disable the domain match.
        QTest::newRow("no main page, domain still counts")
            << QStringLiteral("https://exam.valmora.example/") << QString() << domain << true;
    }
    void examOrigins()
    {
        QFETCH(QString, origin);
        QFETCH(QString, mainPage);
        QFETCH(QString, mainDomain);
        QFETCH(bool, exam);
        QCOMPARE(util::isExamOrigin(QUrl(origin), rules(mainPage, mainDomain)), exam);
    }

    void allowedHosts_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("allowed");
        // Spaces, capitals, an empty entry, a wildcard and a plain address in one list check that
        // parseHostList trims, ignores case and skips empty entries.
        const QString list = QStringLiteral(" Help.Example.org , *.cdn.example.net,,10.0.0.7 ");
        QTest::newRow("named host") << list << QStringLiteral("help.example.org") << true;
        QTest::newRow("named host in capitals") << list << QStringLiteral("HELP.example.org") << true;
        // A plainly named host covers itself alone, not hosts beneath it.
        QTest::newRow("host under a named one") << list << QStringLiteral("a.help.example.org") << false;
        QTest::newRow("under a wildcard") << list << QStringLiteral("img.cdn.example.net") << true;
        QTest::newRow("deep under a wildcard") << list << QStringLiteral("a.b.cdn.example.net") << true;
        // "*.cdn.example.net" covers any depth of subdomain below cdn.example.net but not that
        // name itself.
        QTest::newRow("the wildcard's own domain") << list << QStringLiteral("cdn.example.net") << false;
        QTest::newRow("look-alike of a wildcard") << list << QStringLiteral("evilcdn.example.net") << false;
        QTest::newRow("address") << list << QStringLiteral("10.0.0.7") << true;
        QTest::newRow("empty host") << list << QString() << false;
        QTest::newRow("empty list") << QString() << QStringLiteral("help.example.org") << false;
        // A lone star is not treated as a wildcard for every host.
        QTest::newRow("a bare star allows nothing") << QStringLiteral("*") << QStringLiteral("example.org") << false;
    }
    void allowedHosts()
    {
        QFETCH(QString, list);
        QFETCH(QString, host);
        QFETCH(bool, allowed);
        QCOMPARE(util::hostAllowed(host, util::parseHostList(list)), allowed);
    }

    void navigation_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("verdict");
        // Verdicts are stored as ints so the column type is plain; navigation() casts
        // checkNavigation's result the same way before comparing.
        const int allowed = int(util::NavigationVerdict::Allowed);
        const int otherSite = int(util::NavigationVerdict::OtherSite);
        const int scheme = int(util::NavigationVerdict::Scheme);
        const QString exam = QStringLiteral("https://exam.valmora.example/cexam");
        const QString help = QStringLiteral("https://help.example.org/faq");
        const QString outside = QStringLiteral("https://attacker.test/");

        // An empty "from" stands for a navigation with no page behind it; the exam page is allowed
        // even then.
        QTest::newRow("exam page") << exam << QString() << allowed;
        QTest::newRow("host under the main domain")
            << QStringLiteral("https://cdn.exam.valmora.example/a") << exam << allowed;
        QTest::newRow("allowed host") << help << exam << allowed;
        QTest::newRow("host under an allowed wildcard")
            << QStringLiteral("http://img.cdn.example.net/x.png") << exam << allowed;
        QTest::newRow("any other site") << outside << exam << otherSite;
        QTest::newRow("the client's own page")
            << QStringLiteral("file:///opt/valmora/html/index.html") << QString() << allowed;
        // A file outside the own-pages folder gets OtherSite, not Scheme, so file is a scheme
        // judged by location.
        QTest::newRow("another local file") << QStringLiteral("file:///home/candidate/notes.html") << exam << otherSite;
        QTest::newRow("about:blank") << QStringLiteral("about:blank") << exam << allowed;
        QTest::newRow("about:srcdoc") << QStringLiteral("about:srcdoc") << exam << allowed;
        // Among about pages only blank and srcdoc pass; any other is refused by scheme.
        QTest::newRow("other about page") << QStringLiteral("about:version") << exam << scheme;
        // A blob URL is judged by the origin embedded after "blob:", so the exam's blobs pass and
        // another site's do not.
        QTest::newRow("blob of the exam site")
            << QStringLiteral("blob:https://exam.valmora.example/6c1d0a1e-0000-4000-8000-000000000000") << exam
            << allowed;
        QTest::newRow("blob of another site")
            << QStringLiteral("blob:https://attacker.test/6c1d0a1e-0000-4000-8000-000000000000") << exam << otherSite;
        // A blob made by a local page has a null origin, so it is judged by the page that made it,
        // here an own page.
        QTest::newRow("blob of a local page, made by an own page")
            << QStringLiteral("blob:null/6c1d0a1e-0000-4000-8000-000000000000")
            << QStringLiteral("file:///opt/valmora/html/index.html") << allowed;
        // A data URL has no origin of its own; the verdict follows the "from" page, and with no
        // page behind it the URL is refused.
        QTest::newRow("data made by an exam page") << QStringLiteral("data:text/html,hi") << exam << allowed;
        QTest::newRow("data made by another site") << QStringLiteral("data:text/html,hi") << outside << otherSite;
        QTest::newRow("data with no page behind it") << QStringLiteral("data:text/html,hi") << QString() << otherSite;
        QTest::newRow("mail") << QStringLiteral("mailto:invigilator@example.org") << exam << scheme;
        QTest::newRow("Windows settings") << QStringLiteral("ms-settings:display") << exam << scheme;
        // ftp is refused by scheme even on the exam's own host.
        QTest::newRow("file transfer") << QStringLiteral("ftp://exam.valmora.example/") << exam << scheme;
        QTest::newRow("engine page") << QStringLiteral("chrome://gpu") << exam << scheme;
        QTest::newRow("source view") << QStringLiteral("view-source:https://exam.valmora.example/") << exam << scheme;
        QTest::newRow("resource") << QStringLiteral("qrc:///qtwebchannel/qwebchannel.js") << exam << scheme;
        QTest::newRow("unknown scheme") << QStringLiteral("zoommtg://join?confno=1") << exam << scheme;
    }
    void navigation()
    {
        QFETCH(QString, target);
        QFETCH(QString, from);
        QFETCH(int, verdict);
        util::SiteRules siteRules =
            rules(QStringLiteral("https://exam.valmora.example/cexam"), QStringLiteral("exam.valmora.example"));
        // rules() leaves allowedHosts empty, so the allow-list must be set after it.
        siteRules.allowedHosts = util::parseHostList(QStringLiteral("help.example.org,*.cdn.example.net"));
        QCOMPARE(int(util::checkNavigation(QUrl(target), QUrl(from), siteRules)), verdict);
    }

    void downloads_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("allowed");
        const QString exam = QStringLiteral("https://exam.valmora.example/cexam");
        QTest::newRow("from the exam site") << QStringLiteral("https://exam.valmora.example/a.pdf") << exam << true;
        QTest::newRow("from an allowed host") << QStringLiteral("https://help.example.org/a.pdf") << exam << true;
        QTest::newRow("from another site") << QStringLiteral("https://attacker.test/a.exe") << exam << false;
        // The link starts on the exam page, but the download's own host decides, so another site's
        // file stays refused.
        QTest::newRow("another site's, linked from the exam")
            << QStringLiteral("http://attacker.test/a.exe") << exam << false;
        QTest::newRow("blob the exam made")
            << QStringLiteral("blob:https://exam.valmora.example/6c1d0a1e-0000-4000-8000-000000000000") << exam << true;
        // Blob and data downloads pass here because the page that made them is the exam page.
        QTest::newRow("data the exam made") << QStringLiteral("data:text/plain,answers") << exam << true;
        QTest::newRow("a local file") << QStringLiteral("file:///etc/passwd") << exam << false;
        // As in navigation, ftp is refused even from the exam host.
        QTest::newRow("file transfer") << QStringLiteral("ftp://exam.valmora.example/a.pdf") << exam << false;
    }
    void downloads()
    {
        QFETCH(QString, url);
        QFETCH(QString, from);
        QFETCH(bool, allowed);
        util::SiteRules siteRules =
            rules(QStringLiteral("https://exam.valmora.example/cexam"), QStringLiteral("exam.valmora.example"));
        siteRules.allowedHosts = util::parseHostList(QStringLiteral("help.example.org"));
        QCOMPARE(util::downloadAllowed(QUrl(url), QUrl(from), siteRules), allowed);
    }

    // Uploads come from one folder: whatever the dialog returns is checked again on the disk.
    void uploadsStayInTheirFolder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("inside");
        QTest::newRow("file in the folder") << QStringLiteral("up/answer.pdf") << true;
        QTest::newRow("file in a subfolder") << QStringLiteral("up/sub/scan.png") << true;
        QTest::newRow("climbing out with dots") << QStringLiteral("up/../secret.txt") << false;
        QTest::newRow("link to a file outside") << QStringLiteral("up/link.txt") << false;
        QTest::newRow("folder beside, same prefix") << QStringLiteral("up2/answer.pdf") << false;
        // The folder itself is not a file inside it.
        QTest::newRow("the folder itself") << QStringLiteral("up") << false;
        // A path that does not exist is refused, because the check is made against the disk.
        QTest::newRow("a file that does not exist") << QStringLiteral("up/missing.pdf") << false;
    }
    void uploadsStayInTheirFolder()
    {
        QFETCH(QString, file);
        QFETCH(bool, inside);
        // A fresh temporary tree for each row keeps rows independent; QTemporaryDir removes it
        // when the row ends.
        QTemporaryDir dir;
        const QDir root(dir.path());
        QVERIFY(root.mkpath(QStringLiteral("up/sub")) && root.mkpath(QStringLiteral("up2")));
        // Opening write-only creates each file empty; the QFile closes when it goes out of scope
        // at the end of each pass.
        for (const char *name : {"up/answer.pdf", "up/sub/scan.png", "secret.txt", "up2/answer.pdf"}) {
            QFile f(root.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // up/link.txt points at secret.txt outside up, so a check on the path text alone would
        // accept it.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("secret.txt")), root.filePath(QStringLiteral("up/link.txt"))));
        const QString path = root.filePath(file);
        // The comparison below uses canonicalFilePath, so filesInsideFolder is expected to resolve
        // dots and links and to return resolved paths.
        const QStringList kept = util::filesInsideFolder({path}, root.filePath(QStringLiteral("up")));
        QCOMPARE(kept.size(), inside ? 1 : 0);
        if (inside)
            QCOMPARE(kept.first(), QFileInfo(path).canonicalFilePath());
    }

    // The value a server computes itself from the URL it was asked for and the key it shares with the clients.
    void requestHashes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("hashedText");
        // The key is appended to the URL text as Latin-1 before hashing, as hashedText shows in
        // each row.
        const QString key = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
        QTest::newRow("page") << QStringLiteral("https://exam.example.org/cexam") << key
                              << QByteArray("https://exam.example.org/cexam") + key.toLatin1();
        QTest::newRow("query kept") << QStringLiteral("https://exam.example.org/q?id=7&p=2") << key
                                    << QByteArray("https://exam.example.org/q?id=7&p=2") + key.toLatin1();
        // The fragment is not part of the request a server receives, so it is left out of the
        // hashed text.
        QTest::newRow("fragment left out") << QStringLiteral("https://exam.example.org/cexam#/question/3") << key
                                           << QByteArray("https://exam.example.org/cexam") + key.toLatin1();
        QTest::newRow("port kept") << QStringLiteral("http://10.0.0.7:8080/a.js") << key
                                   << QByteArray("http://10.0.0.7:8080/a.js") + key.toLatin1();
        // Non-ASCII path and query characters are hashed in their percent-encoded UTF-8 form, as
        // the request line carries them.
        QTest::newRow("encoded as sent")
            << QStringLiteral("https://exam.example.org/试题?名=张三") << key
            << QByteArray("https://exam.example.org/%E8%AF%95%E9%A2%98?%E5%90%8D=%E5%BC%A0%E4%B8%89") + key.toLatin1();
    }
    void requestHashes()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QByteArray, hashedText);
        const QByteArray hash = util::requestHash(QUrl(url), key);
        // The hash is hex SHA-256 of URL plus key, 64 lowercase characters, so a server can
        // recompute the same value with common tools.
        QCOMPARE(hash, QCryptographicHash::hash(hashedText, QCryptographicHash::Sha256).toHex());
        QCOMPARE(hash.size(), 64);
        QCOMPARE(hash, hash.toLower());
    }

    void headerNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("X-Exam-RequestHash") << true;
        // Punctuation such as underscore, dot and tilde is valid in a header name.
        QTest::newRow("signs") << QStringLiteral("x_hash.v2~") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("space") << QStringLiteral("X Hash") << false;
        QTest::newRow("colon") << QStringLiteral("X-Hash:") << false;
        // CR LF would end the header line and begin another, such as a Cookie header, so it must
        // be refused.
        QTest::newRow("line break") << QStringLiteral("X-Hash\r\nCookie") << false;
        // Only ASCII is valid in a header name.
        QTest::newRow("non-ASCII") << QStringLiteral("X-哈希") << false;
    }
    void headerNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(util::isHeaderName(name), valid);
    }

private:
    // Leaves allowedHosts empty; callers that need an allow-list set it afterwards.
    static util::SiteRules rules(const QString &mainPage, const QString &mainDomain)
    {
        util::SiteRules rules;
        rules.mainPage = QUrl(mainPage);
        rules.mainDomain = mainDomain;
        rules.ownPagesDir = QStringLiteral("/opt/valmora/html");
        return rules;
    }
};

QTEST_APPLESS_MAIN(TestPagePolicy)
#include "tst_pagepolicy.moc"
