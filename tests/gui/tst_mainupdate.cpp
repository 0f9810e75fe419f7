/*
 * Runs a local HTTP or HTTPS server that serves the version file, points the main window's update
 * server at it, and checks which dialogs each check outcome raises and which info line is logged.
 * initTestCase puts both settings files in a temporary directory and pins the self-signed test
 * certificate by its hash. Each test sets the server address and the ignored version before a
 * CMainWindow is built, because the window starts an automatic check on construction. A
 * DialogWatcher answers every dialog through answerEverything and records it. A QSignalSpy on
 * Updater::finish waits for the expected number of finished checks.
 */
#include "common/http/HttpUtil.h"
#include "support/DialogWatcher.h"
#include "support/TestHttpServer.h"
#include "vlm/CMainWindow.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CUserConfig.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// For example, versionJson("1.2.1", "1.0.0") offers 1.2.1 to this client at 1.2.0, which is the
// optional update in the rows.
QByteArray versionJson(const char *version, const char *low)
{
    return QByteArray("{\"version\":\"") + version + "\",\"lowversion\":\"" + low +
           "\",\"fileurl\":\"http://127.0.0.1:9/x.exe\",\"sha256\":\"00\"}";
}

} // namespace

// The main window's update slots: what each outcome of a check shows, and the checks it starts itself.
class TestMainUpdate : public QObject
{
    Q_OBJECT

private:
    // Holds the settings files and the certificate files for the whole run.
    QTemporaryDir m_dir;
    TestCertificate m_cert;

    // A message box is recorded as title|text and answered with its first button. A dialog with a
    // btn_reject button is recorded as objectName|button text and rejected. Any other dialog is
    // neither recorded nor answered.
    static void answerEverything(QDialog *d, QStringList *seen)
    {
        if (auto *box = qobject_cast<QMessageBox *>(d)) {
            *seen << box->windowTitle() + QLatin1Char('|') + box->text();
            box->buttons().first()->click();
        } else if (auto *reject = d->findChild<QPushButton *>(QStringLiteral("btn_reject"))) {
            *seen << d->objectName() + QLatin1Char('|') + reject->text();
            reject->click();
        }
    }

private slots:
    void initTestCase()
    {
        // The base the served versions are compared with: 1.2.0 is nothing newer and 1.2.1 is
        // newer.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
        CUserConfig::instance()->init(m_dir.filePath(QStringLiteral("user.ini")), false, 0);
        CAppConfig::instance()->init(m_dir.filePath(QStringLiteral("Setting.ini")), true, 0);
        // No release key: the update server is trusted by its pinned certificate.
        m_cert = makeSelfSignedCertificate(m_dir.path());
        QVERIFY(!m_cert.isNull());
        // Trust rests on this hash matching the server's certificate.
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), m_cert.sha256);
    }

    // Each test function starts with SSL on; outcomeIsShown turns it off only for its plain-http
    // rows.
    void init() { util::sslEnabled = true; }

    // The settings objects outlive the test object: with nothing left to write at exit, they do not bring
    // the removed temporary directory back.
    void cleanupTestCase()
    {
        CAppConfig::instance()->sync();
        CUserConfig::instance()->sync();
    }

    void outcomeIsShown_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // ignore is stored as the skipped version; logged is the info line expected, or empty when
        // none is expected.
        QTest::addColumn<QString>("ignore");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<QString>("logged");
        const QByteArray optional = versionJson("1.2.1", "1.0.0");
        // clang-format off
        QTest::newRow("manual, failed") << true << true << 404 << QByteArray() << "" << QStringList{QStringLiteral("警告|请求失败，请联系管理员")} << "";
        QTest::newRow("manual, nothing newer") << true << true << 200 << versionJson("1.2.0", "1.0") << "" << QStringList{QStringLiteral("提示|已经是最新版本")} << "";
        QTest::newRow("automatic, failed") << true << false << 404 << QByteArray() << "" << QStringList() << "";
        QTest::newRow("automatic, nothing newer") << true << false << 200 << versionJson("1.2.0", "1.0") << "" << QStringList() << "";
        QTest::newRow("automatic, skipped version") << true << false << 200 << optional << "1.2.1" << QStringList() << "Version 1.2.1 is been ignored";
        QTest::newRow("automatic, optional") << true << false << 200 << optional << "" << QStringList{QStringLiteral("UpdateDlg|忽略此次更新")} << "Found new version 1.2.1  ";
        // A manual check still offers a version the user chose to skip, noting that it was
        // ignored.
        QTest::newRow("manual, skipped version is offered") << true << true << 200 << optional << "1.2.1" << QStringList{QStringLiteral("UpdateDlg|忽略此次更新")} << "Found new version 1.2.1  Ignore";
        // Without TLS the version data is refused: an automatic check warns only when the body
        // offers a newer version, while a manual check warns even when nothing is newer.
        QTest::newRow("plain http, automatic, optional: refused, told") << false << false << 200 << optional << "" << QStringList{QStringLiteral("警告|版本信息校验失败，请联系管理员")} << "";
        QTest::newRow("plain http, automatic, nothing newer: refused quietly") << false << false << 200 << versionJson("1.2.0", "1.0") << "" << QStringList() << "";
        QTest::newRow("plain http, manual, nothing newer: refused, told") << false << true << 200 << versionJson("1.2.0", "1.0") << "" << QStringList{QStringLiteral("警告|版本信息校验失败，请联系管理员")} << "";
        // clang-format on
    }
    void outcomeIsShown()
    {
        QFETCH(bool, tls);
        QFETCH(bool, manual);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, ignore);
        QFETCH(QStringList, seen);
        QFETCH(QString, logged);

        TestHttpServer server;
        if (tls)
            server.setTls(m_cert.certificate, m_cert.key);
        util::sslEnabled = tls;
        TestHttpResponse r;
        r.status = status;
        r.body = body;
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        CAppConfig::instance()->setValue(QStringLiteral("Common/UpdateServer"),
                                         QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        CUserConfig::instance()->setValue(QStringLiteral("Update/Ignore"), ignore);

        QStringList shown;
        DialogWatcher watcher([&shown](QDialog *d) { answerEverything(d, &shown); });
        // Also makes the test fail if the expected info line is never logged.
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, logged.toUtf8().constData());
        // The window checks by itself when it is built; a manual check comes on top.
        CMainWindow window;
        // The window's own updater, found among its children.
        auto *updater = window.findChild<Updater *>();
        QVERIFY(updater);
        // Connected after the window, so each outcome counts once the window has dealt with it.
        QSignalSpy done(updater, &Updater::finish);
        if (manual)
            window.checkUpdateManual();
        // The automatic check gives one finish and a manual check adds a second.
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), manual ? 2 : 1, 20000);
        QCOMPARE(shown, seen);
    }

    // The toolbar's update button is the user's way to ask: its answer is the manual one.
    void updateButtonChecksManually()
    {
        TestHttpServer server;
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = versionJson("1.2.0", "1.0");
        server.route("/static/vlm-version.json", r);
        QVERIFY(server.start());
        CAppConfig::instance()->setValue(QStringLiteral("Common/UpdateServer"),
                                         QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        QStringList shown;
        DialogWatcher watcher([&shown](QDialog *d) { answerEverything(d, &shown); });
        CMainWindow window;
        QSignalSpy done(window.findChild<Updater *>(), &Updater::finish);
        // The automatic check runs first and ends quietly, with nothing newer, before the button
        // is pressed.
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        QVERIFY(shown.isEmpty());
        auto *button = window.findChild<QToolButton *>(QStringLiteral("btn_update"));
        QVERIFY(button);
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 20000);
        // Only the click's check shows the up-to-date box, since the automatic one showed nothing.
        QCOMPARE(shown, QStringList{QStringLiteral("提示|已经是最新版本")});
    }
};

QTEST_MAIN(TestMainUpdate)
#include "tst_mainupdate.moc"
