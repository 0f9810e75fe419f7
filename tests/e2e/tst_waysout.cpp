#include "support/ClientProcess.h"
#include "support/TestHttpServer.h"
#include "support/X11Tools.h"
#include "vlm/Config/CAppConfig.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// A candidate and a hostile exam page try every way out of one locked client (Xvfb, openbox, two local web
// origins, keys and clicks through xdotool, stand-ins for the desktop's URL openers that record every call), and
// each try must fail. Tried elsewhere, because they need a client of their own: another program holding the
// keyboard at start and a killed locked run (tst_lockdown), a second screen (tst_screencover, two X screens).

using namespace x11test;

namespace {

const QPoint kClickAt(640, 420);
const QByteArray kExamKey = "5f3c1d2e4a6b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f";

TestHttpResponse page(const QByteArray &title, const QByteArray &body)
{
    TestHttpResponse response;
    response.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
                    body + "</body></html>";
    return response;
}

// The exam page: reports whether it has the bridge, writes a forged log line to its console, and runs one more
// of its tries with every click on it (the click gives the try the user gesture a link to an outside program
// needs). Each try first tells the server its number.
QByteArray examPage(const QString &other, const QString &stranger)
{
    return QStringLiteral(R"(
<input id=first style="position:fixed;left:-300px;top:0">
<input id=second style="position:fixed;left:-300px;top:40px">
<input id=file type=file style="position:fixed;left:-100px">
<iframe src="/away" style="position:fixed;left:-300px;width:10px;height:10px"></iframe>
<button id=b style="position:fixed;left:0;top:0;width:100%;height:100%;font-size:40px">next</button>
<script>
fetch('/report?exam-bridge=' + (typeof qt === 'undefined' ? 'none' : typeof qt.webChannelTransport));
console.error('said:\n[2030-01-01 00:00:00.000][v1][INFO][0xMain]forged line');
var tries = [
  function () { location.href = 'mailto:invigilator@example.org'; },
  function () { location.href = 'ms-settings:display'; },
  function () { document.getElementById('file').click(); },
  function () { window.open('STRANGER/popup.html'); },
  function () { var a = document.createElement('a'); a.href = 'STRANGER/blank.html'; a.target = '_blank';
                document.body.appendChild(a); a.click(); },
  function () { var f = document.createElement('iframe'); f.src = 'STRANGER/frame.html';
                document.body.appendChild(f); },
  function () { var a = document.createElement('a'); a.href = 'STRANGER/file.bin'; a.download = '';
                document.body.appendChild(a); a.click(); },
  function () { location.href = 'STRANGER/away.html'; },
  function () { window.open('OTHER/other.html'); }
];
document.addEventListener('focusin', function (e) { fetch('/focus?' + e.target.id); });
document.getElementById('second').focus();
var next = 0;
document.getElementById('b').onclick = function () {
  var n = next++;
  fetch('/step?' + n).then(function () { tries[n](); });
};
</script>)")
        .replace(QLatin1String("STRANGER"), stranger)
        .replace(QLatin1String("OTHER"), other)
        .toUtf8();
}

} // namespace

class TestWaysOut : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(m_exam.start());
        QVERIFY(m_other.start());
        for (TestHttpServer *server : {&m_exam, &m_other}) {
            connect(server, &TestHttpServer::requestReceived, this,
                    [this](const QByteArray &path) { m_requests << QString::fromUtf8(path); });
            server->route("/report", page("report", ""));
            server->route("/step", page("step", ""));
            server->route("/focus", page("focus", ""));
        }
        // The same server under a name that is not allowed: another site.
        m_stranger = m_other.baseUrl().replace(QLatin1String("127.0.0.1"), QLatin1String("localhost"));
        m_exam.route("/exam.html", page("exam", examPage(m_other.baseUrl(), m_stranger)));
        // The exam server sends a frame on to another origin, an allowed one.
        const QByteArray landed = m_other.url(QStringLiteral("/landed")).toUtf8();
        m_exam.route("/away", [landed](const TestHttpRequest &) {
            TestHttpResponse moved;
            moved.status = 302;
            moved.headers.append(qMakePair(QByteArray("Location"), landed));
            return moved;
        });
        m_other.route("/landed", page("landed", ""));
        for (const char *path : {"/popup.html", "/blank.html", "/frame.html", "/away.html"})
            m_other.route(path, page("stranger", ""));
        TestHttpResponse file = page("file", "x");
        file.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=f.bin")));
        m_other.route("/file.bin", file);
        m_other.route("/other.html",
                      page("other", "<script>fetch('/report?other-bridge=' + (typeof qt === 'undefined' ? 'none' :"
                                    " typeof qt.webChannelTransport));</script>"));

        // Allowed to load, but not the exam site: the other server on 127.0.0.1.
        CAppConfig::instance()->init(m_client.path(QStringLiteral("Setting.ini")), true, 0);
        CAppConfig::instance()->setValue(QStringLiteral("Common/AllowedHosts"), QStringLiteral("127.0.0.1"));
        CAppConfig::instance()->setValue(QStringLiteral("Common/ExamKey"), QString::fromLatin1(kExamKey));
        // A locked run takes its exam site from the deployment's settings only.
        CAppConfig::instance()->setValue(QStringLiteral("Common/MainPage"), m_exam.url(QStringLiteral("/exam.html")));
        CAppConfig::instance()->sync();

        // Stand-ins for every program that opens a URL or a file on a Linux desktop, first in the client's PATH.
        const QString bin = m_client.path(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        m_opened = m_client.path(QStringLiteral("opened.txt"));
        for (const char *name : {"xdg-open", "xdg-email", "gio", "gvfs-open", "kde-open", "kde-open5", "exo-open",
                                 "sensible-browser", "x-www-browser"}) {
            QFile script(QDir(bin).filePath(QLatin1String(name)));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho \"$0 $*\" >> '" + m_opened.toUtf8() + "'\n");
            script.close();
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }
        QProcessEnvironment &env = m_client.env();
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        // Row 7: a debugging port asked for before the start.
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            m_debugPort = probe.serverPort();
        }
        env.insert(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("127.0.0.1:%1").arg(m_debugPort));

        // Row 9: what the clipboard holds at start must not reach the log.
        QGuiApplication::clipboard()->setText(QStringLiteral("clipboard secret 4711"));

        m_process = m_client.start({});
        QVERIFY(m_client.waitForLog(QStringLiteral("打开主页")));
        QTRY_VERIFY_WITH_TIMEOUT(m_requests.contains(QStringLiteral("/report?exam-bridge=object")), 30000);
        // The client names itself to the sites it visits, locked as unlocked, and proves itself to the exam site.
        const TestHttpRequest first = m_exam.requests().constFirst();
        QCOMPARE(first.path, QByteArray("/exam.html"));
        QVERIFY(first.headers.value("user-agent").endsWith(" Valmora/1.2.0"));
        QCOMPARE(first.headers.value("x-valmora-request-hash"),
                 QCryptographicHash::hash(m_exam.url(QStringLiteral("/exam.html")).toUtf8() + kExamKey,
                                          QCryptographicHash::Sha256)
                     .toHex());
        // The page fills the screen under the tab bar; its middle is the button.
        QTRY_VERIFY_WITH_TIMEOUT(examInFront(), 30000);
    }

    // Rows 2 to 4 and 6: every try of the page fails, and the candidate is told.
    // A keyboard-only candidate moves back through the page's fields with Shift+Tab, and forward with Tab.
    void shiftTabMovesFocusBack()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_requests.contains(QStringLiteral("/focus?second")), 30000);
        const int before = m_requests.size();
        type({QStringLiteral("shift+Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(m_requests.indexOf(QStringLiteral("/focus?first"), before) >= 0, 10000);
        const int back = m_requests.size();
        type({QStringLiteral("Tab")});
        QTRY_VERIFY_WITH_TIMEOUT(m_requests.indexOf(QStringLiteral("/focus?second"), back) >= 0, 10000);
        QVERIFY(!m_client.logText().contains(QStringLiteral("KeySequence is been abort Shift+Tab")));
    }

    // The exam key's hash does not follow a redirect off the exam site: the client refuses it.
    void redirectTakesNoHashAway()
    {
        QVERIFY(m_client.waitForLog(
            QStringLiteral("Redirect refused, it would take the request hash off the exam site"), 30000));
        QVERIFY(m_requests.contains(QStringLiteral("/away")));
        for (const TestHttpRequest &r : m_other.requests())
            QVERIFY2(!r.headers.contains("x-valmora-request-hash"), r.path.constData());
    }

    void pageTriesFail()
    {
        const QStringList waits{
            QStringLiteral("Navigation refused, scheme not loaded: mailto"),
            QStringLiteral("Navigation refused, scheme not loaded: ms-settings"),
            QStringLiteral("File chooser refused while the client is locked"),
            m_stranger + QStringLiteral("/popup.html"),
            m_stranger + QStringLiteral("/blank.html"),
            m_stranger + QStringLiteral("/frame.html"),
            m_stranger + QStringLiteral("/file.bin"),
            m_stranger + QStringLiteral("/away.html"),
        };
        for (int n = 0; n < waits.size(); ++n) {
            click();
            QTRY_VERIFY_WITH_TIMEOUT(m_requests.contains(QStringLiteral("/step?%1").arg(n)), 20000);
            QVERIFY2(m_client.waitForLog(waits.at(n), 20000), qPrintable(waits.at(n)));
            // A refused window closes again; the exam page stays in front for the next click.
            QTRY_VERIFY_WITH_TIMEOUT(examInFront(), 20000);
        }
        for (const char *path : {"/popup.html", "/blank.html", "/frame.html", "/file.bin", "/away.html"})
            QVERIFY2(!m_requests.contains(QLatin1String(path)), path);
        QCOMPARE(openedUrls(), QString());
        QCOMPARE(visibleWindows(QStringLiteral("Open|打开|File|文件")), QStringList());
        const QString desktop = m_client.path(QStringLiteral("home/Desktop"));
        QCOMPARE(QDir(desktop).entryList(QDir::Files), QStringList());
    }

    // Rows 5 and 8: the candidate's keys.
    void keysFail()
    {
        type({QStringLiteral("alt+l"), QStringLiteral("ctrl+Insert"), QStringLiteral("shift+Insert"),
              QStringLiteral("shift+Delete")});
        QVERIFY(m_client.waitForLog(QStringLiteral("Alt+L: the log is not opened while the client is locked")));
        for (const char *combination : {"Ctrl+Ins", "Shift+Ins", "Shift+Del"})
            QVERIFY2(m_client.waitForLog(QStringLiteral("KeySequence is been abort ") + QLatin1String(combination)),
                     combination);
        // Each key is logged once the client has decided on it: nothing is opened after that line.
        QCOMPARE(openedUrls(), QString());

        // What lands in the primary selection is emptied at once.
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("selected exam text"), QClipboard::Selection);
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->text(QClipboard::Selection).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->text().isEmpty(), 10000);
    }

    // Row 7: no debugging endpoint; row 9: the log holds one line per message and nothing of the clipboard;
    // row 10: a repair start leaves the running client's lock alone.
    void clientHoldsItsGround()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_debugPort);
        QVERIFY(!socket.waitForConnected(2000));

        QVERIFY(m_client.waitForLog(QStringLiteral("said:\\n[2030-01-01")));
        const QString log = m_client.logText();
        QVERIFY(!log.contains(QStringLiteral("\n[2030-01-01")));
        QVERIFY(!log.contains(QStringLiteral("clipboard secret")));
        QVERIFY(log.contains(QStringLiteral("Clipboard emptied, it held 21 characters of text")));

        QByteArray output;
        QCOMPARE(m_client.run({QStringLiteral("--repair")}, &output), 1);
        QVERIFY(output.contains("a client is running on this account; nothing was changed"));
        QCOMPARE(m_process->state(), QProcess::Running);
    }

    // Row 2, last because it leaves another site's page in front: that page has no bridge.
    void anotherSiteHasNoBridge()
    {
        click();
        QTRY_VERIFY_WITH_TIMEOUT(m_requests.contains(QStringLiteral("/report?other-bridge=none")), 30000);
        // An allowed host is not the exam site: no request hash goes there.
        for (const TestHttpRequest &r : m_other.requests())
            QVERIFY2(!r.headers.contains("x-valmora-request-hash"), r.path.constData());
        QVERIFY(!m_requests.contains(QStringLiteral("/report?other-bridge=object")));
        QCOMPARE(openedUrls(), QString());
    }

private:
    // The client's window is the active one and covers the point that click() clicks: the exam page's button
    // takes the click, not a window that a refused try opened.
    static bool examInFront()
    {
        const QString active = activeWindow();
        if (!visibleWindows(QStringLiteral("^Valmora$")).contains(active))
            return false;
        // "Window 123\n  Position: 0,0 (screen: 0)\n  Geometry: 1280x1024"
        const QString info = xdotool({QStringLiteral("getwindowgeometry"), active});
        const QRegularExpression re(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                    QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = re.match(info);
        return m.hasMatch() &&
               QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt())
                   .contains(kClickAt);
    }

    void click()
    {
        xdotool({QStringLiteral("mousemove"), QString::number(kClickAt.x()), QString::number(kClickAt.y()),
                 QStringLiteral("click"), QStringLiteral("1")});
    }

    QString openedUrls() const
    {
        QFile f(m_opened);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    ClientProcess m_client;
    QProcess *m_process = nullptr;
    TestHttpServer m_exam;
    TestHttpServer m_other;
    QString m_stranger;
    QString m_opened;
    QStringList m_requests;
    quint16 m_debugPort = 0;
};

QTEST_MAIN(TestWaysOut)
#include "tst_waysout.moc"
