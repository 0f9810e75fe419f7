/*
 * Drives the update prompt (UpdateDlg) and the download dialog (DownloadDlg) against a local
 * TestHttpServer, while a DialogWatcher answers each modal dialog as it appears. initTestCase
 * makes a self-signed certificate, points the app settings at a Setting.ini in a temporary
 * directory, pins the certificate's SHA-256 under Common/TrustedCerts and enables SSL. The TLS
 * tests depend on that shared pin, and updateLogIsShown puts it back after clearing it.
 * Data-driven cases pair a *_data row table with QFETCH in the test of the same name.
 */
#include "common/http/HttpUtil.h"
#include "support/DialogWatcher.h"
#include "support/ModalAnswer.h"
#include "support/TestHttpServer.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/UpdateUi/DownloadDlg.h"
#include "vlm/UpdateUi/UpdateDlg.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

namespace {

// Finds a push button by object name anywhere below the dialog, since findChild searches
// recursively by default.
QPushButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

// Host and port with no scheme, the form loadLog takes.
QString host(const TestHttpServer &server)
{
    return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
}

} // namespace

class TestUpdateDialogs : public QObject
{
    Q_OBJECT

private:
    // Holds the certificate files and Setting.ini for the whole run and is removed when the test
    // object goes away.
    QTemporaryDir m_dir;
    TestCertificate m_cert;

    // Minimal offer: only version and newer are set, and the version reappears in the prompt's
    // label as v1.2.1.
    Updater::StUpdateInfo offered() const
    {
        Updater::StUpdateInfo info;
        info.version = QStringLiteral("1.2.1");
        info.newer = true;
        return info;
    }

private slots:
    void initTestCase()
    {
        m_cert = makeSelfSignedCertificate(m_dir.path());
        QVERIFY(!m_cert.isNull());
        // Settings are written inside the temporary directory, so the run leaves the real settings
        // alone.
        CAppConfig::instance()->init(m_dir.filePath(QStringLiteral("Setting.ini")), true, 0);
        // Pinning the digest lets the self-signed test servers pass the TLS check; the unpinned
        // rows clear it to see the rejection.
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), m_cert.sha256);
        util::sslEnabled = true;
    }

    // The settings objects outlive the test object: with nothing left to write at exit, they do not bring
    // the removed temporary directory back.
    void cleanupTestCase() { CAppConfig::instance()->sync(); }

    // Forced and optional prompts label the decline button differently; click names the button the
    // watcher presses and result is the value exec must return for it.
    void promptNamesTheVersionAndItsChoice_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("declineText");
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("result");
        QTest::newRow("forced, accepted") << true << "退出客户端"
                                          << "btn_accept" << int(QDialog::Accepted);
        QTest::newRow("forced, declined") << true << "退出客户端"
                                          << "btn_reject" << int(QDialog::Rejected);
        QTest::newRow("optional, declined") << false << "忽略此次更新"
                                            << "btn_reject" << int(QDialog::Rejected);
    }
    void promptNamesTheVersionAndItsChoice()
    {
        QFETCH(bool, force);
        QFETCH(QString, declineText);
        QFETCH(QString, click);
        QFETCH(int, result);
        UpdateDlg prompt(offered(), force);
        QCOMPARE(prompt.windowTitle(), QStringLiteral("检查更新"));
        QCOMPARE(prompt.findChild<QLabel *>(QStringLiteral("label"))->text(),
                 QStringLiteral("发现新版本v1.2.1，是否现在更新？"));
        QCOMPARE(button(&prompt, "btn_accept")->text(), QStringLiteral("确定"));
        QCOMPARE(button(&prompt, "btn_reject")->text(), declineText);
        // With no close or help button in the title bar, the two buttons are the only way out of
        // the prompt.
        QVERIFY(!(prompt.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(prompt.windowFlags() & Qt::WindowContextHelpButtonHint));

        // The callback runs when the dialog is shown, while exec below is blocking; the name is
        // converted to Latin-1 because button() takes a const char*.
        DialogWatcher watcher([&](QDialog *d) { button(d, click.toLatin1().constData())->click(); });
        QCOMPARE(prompt.exec(), result);
    }

    void escapeDoesNotLeaveThePrompt()
    {
        UpdateDlg prompt(offered(), true);
        bool visibleAfterEscape = false;
        // Escape would normally reject a QDialog, so visibility is sampled right after the key
        // press; accept then ends exec.
        DialogWatcher watcher([&](QDialog *d) {
            QTest::keyClick(d, Qt::Key_Escape);
            visibleAfterEscape = d->isVisible();
            button(d, "btn_accept")->click();
        });
        QCOMPARE(prompt.exec(), int(QDialog::Accepted));
        QVERIFY(visibleAfterEscape);
    }

    // "closed" shuts the server after its port is known, so the connection is refused; "unpinned"
    // clears the pin, so the handshake fails; every failure shows the same text.
    void updateLogIsShown_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("shown");
        const QString failed = QStringLiteral("更新日志获取失败，请联系管理员");
        QTest::newRow("served") << "ok"
                                << "新增：监考连接\n修复：下载进度";
        QTest::newRow("not found") << "404" << failed;
        QTest::newRow("unreachable") << "closed" << failed;
        QTest::newRow("self-signed, not pinned") << "unpinned" << failed;
    }
    void updateLogIsShown()
    {
        QFETCH(QString, server);
        QFETCH(QString, shown);
        TestHttpServer http;
        http.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.status = server == QLatin1String("404") ? 404 : 200;
        r.body = "# v1.2.1\n\n- 新增：监考连接\n- 修复：下载进度\n";
        http.route("/static/vlm-updlog.md", r);
        QVERIFY(http.start());
        // Taken before a possible close, so the address still names the port the server had.
        const QString hostName = host(http);
        if (server == QLatin1String("closed"))
            http.close();
        if (server == QLatin1String("unpinned"))
            CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), QString());

        UpdateDlg prompt(offered(), false);
        auto *text = prompt.findChild<QTextEdit *>(QStringLiteral("textEdit"));
        prompt.loadLog(hostName);
        // loadLog returns at once with the placeholder shown; QTRY spins the event loop for up to
        // 20 s until the text changes.
        QCOMPARE(text->toPlainText(), QStringLiteral("正在加载更新日志..."));
        QTRY_VERIFY_WITH_TIMEOUT(text->toPlainText() != QStringLiteral("正在加载更新日志..."), 20000);
        // Each expected line is checked on its own, and a failure prints the whole shown text.
        for (const QString &line : shown.split(QLatin1Char('\n')))
            QVERIFY2(text->toPlainText().contains(line), qPrintable(text->toPlainText()));
        // Markdown, not plain text: the heading mark is gone.
        QVERIFY(!text->toPlainText().contains(QLatin1Char('#')));
        // Restores the pin for the tests that follow.
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), m_cert.sha256);
    }

    // The log trickles 20000 bytes at 100 bytes every 100 ms, about 20 s, so the reject click
    // lands mid-load; exec returning proves the buttons respond and the text is still the
    // placeholder.
    void buttonsWorkWhileTheLogLoads()
    {
        TestHttpServer http;
        http.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse r;
        r.body = QByteArray(20000, 'x');
        r.chunkSize = 100;
        r.chunkIntervalMs = 100;
        http.route("/static/vlm-updlog.md", r);
        QVERIFY(http.start());
        UpdateDlg prompt(offered(), false);
        prompt.loadLog(host(http));
        DialogWatcher watcher([](QDialog *d) { button(d, "btn_reject")->click(); });
        QCOMPARE(prompt.exec(), int(QDialog::Rejected));
        QCOMPARE(prompt.findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText(),
                 QStringLiteral("正在加载更新日志..."));
    }

    // Percent truncates: 2047 × 100 / 2048 = 99.95 gives 99. Text uses 1024-based units with two
    // decimals, so 1536 is 1.50 KB and 2047 B shows as 2.00 KB; an unknown total of -1 prints as
    // -1.00 B, and 0 of 0 gives 0% with no decimals.
    void progressText_data()
    {
        QTest::addColumn<qlonglong>("received");
        QTest::addColumn<qlonglong>("total");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        QTest::newRow("no length") << 1536LL << -1LL << 0 << "1.50 KB / -1.00 B";
        QTest::newRow("a quarter") << 512LL << 2048LL << 25 << "512.00 B / 2.00 KB";
        QTest::newRow("truncated, not rounded") << 2047LL << 2048LL << 99 << "2.00 KB / 2.00 KB";
        QTest::newRow("complete") << 3145728LL << 3145728LL << 100 << "3.00 MB / 3.00 MB";
        QTest::newRow("nothing yet") << 0LL << 0LL << 0 << "0 B / 0 B";
    }
    void progressText()
    {
        QFETCH(qlonglong, received);
        QFETCH(qlonglong, total);
        QFETCH(int, percent);
        QFETCH(QString, text);
        DownloadDlg dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("下载更新"));
        QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("text"))->text(), QStringLiteral("N/A"));
        // Called by name through the meta-object, so onDownloadPos must stay a slot or invokable;
        // invokeMethod returns false otherwise.
        QVERIFY(QMetaObject::invokeMethod(&dlg, "onDownloadPos", Q_ARG(qlonglong, received), Q_ARG(qlonglong, total)));
        QCOMPARE(dlg.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), percent);
        QCOMPARE(dlg.findChild<QLabel *>(QStringLiteral("text"))->text(), text);
    }

    // filePath is known as soon as download() is called, before exec, and is the URL's last
    // segment inside the given directory; exec accepts once the 100000 bytes are written.
    void completeDownloadIsAccepted()
    {
        TestHttpServer http;
        TestHttpResponse r;
        r.body = QByteArray(100000, 'i');
        http.route("/files/setup.exe", r);
        QVERIFY(http.start());
        QTemporaryDir dir;
        DownloadDlg dlg;
        dlg.download(http.url(QStringLiteral("/files/setup.exe")), dir.path());
        QCOMPARE(dlg.filePath(), dir.filePath(QStringLiteral("setup.exe")));
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QCOMPARE(QFileInfo(dlg.filePath()).size(), qint64(100000));
        QCOMPARE(dlg.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 100);
    }

    // A failure shows the downloader's text and ends the dialog rejected; one found before the dialog is shown
    // ends it without showing it at all.
    void failedDownloadWarnsAndRejects_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("shown");
        // watcher.shown() lists dialog object names in the order shown: a missing file surfaces
        // after the download dialog appears, while a URL ending in a slash yields no file name and
        // fails before it.
        QTest::newRow("not found") << "/files/missing.exe"
                                   << "连接失败[203]"
                                   << QStringList{QStringLiteral("DownloadDlg"), QStringLiteral("下载失败")};
        QTest::newRow("no file name") << "/files/"
                                      << "下载文件创建失败" << QStringList{QStringLiteral("下载失败")};
    }
    void failedDownloadWarnsAndRejects()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(QStringList, shown);
        TestHttpServer http;
        QVERIFY(http.start());
        QTemporaryDir dir;
        QString boxText;
        // Only message boxes are answered; the download dialog is left to end itself.
        DialogWatcher watcher([&](QDialog *d) {
            if (auto *box = qobject_cast<QMessageBox *>(d)) {
                boxText = box->text();
                clickButton(box, QStringLiteral("确定"));
            }
        });
        DownloadDlg dlg;
        dlg.download(http.url(path), dir.path());
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QCOMPARE(boxText, message);
        QCOMPARE(watcher.shown(), shown);
        // Neither failure leaves a partial file behind.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // 500000 bytes in 2000-byte chunks every 20 ms take about 5 s, leaving time to close
    // mid-transfer.
    void closingDuringTransferCancels()
    {
        TestHttpServer http;
        TestHttpResponse r;
        r.body = QByteArray(500000, 'i');
        r.chunkSize = 2000;
        r.chunkIntervalMs = 20;
        http.route("/files/setup.exe", r);
        QVERIFY(http.start());
        QTemporaryDir dir;
        // Heap-allocated so its destruction can be timed: the cancel message and file removal come
        // at delete.
        auto *dlg = new DownloadDlg;
        dlg->download(http.url(QStringLiteral("/files/setup.exe")), dir.path());
        const QString file = dlg->filePath();
        QTimer poll;
        DialogWatcher watcher([&](QDialog *d) {
            // The dialog is the connection's context, so the lambda is dropped with it; once any
            // bytes are on disk, close() rejects the dialog.
            connect(&poll, &QTimer::timeout, d, [&poll, d, file] {
                if (QFileInfo(file).size() > 0) {
                    poll.stop();
                    d->close();
                }
            });
            poll.start(10);
        });
        QCOMPARE(dlg->exec(), int(QDialog::Rejected));
        // A file shorter than the body shows the transfer was cut off.
        QVERIFY(QFileInfo(file).size() < 500000);
        // Expected before delete, since destruction emits the cancel message and QtTest fails if
        // it never arrives.
        QTest::ignoreMessage(QtInfoMsg, "Download canceled");
        delete dlg;
        QVERIFY(!QFileInfo::exists(file));
    }
};

// QTEST_MAIN creates the application and runs each private slot; the moc include is needed because
// the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestUpdateDialogs)
#include "tst_updatedialogs.moc"
