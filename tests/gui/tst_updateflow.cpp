/*
 * Runs UpdateFlow end to end: prompt, download, check, launch. A pinned HTTPS TestHttpServer
 * serves a shell-script installer and the update log, and a DialogWatcher answers each dialog. The
 * installer is accepted against the SHA-256 and ed25519 signature in the offer, using the public
 * key in Update/PublicKey. init() resets that key, the skipped and admin-needed versions, the
 * marker file and the download root before every test, so each starts alike. runFlow builds a
 * fresh UpdateFlow per call, so only settings carry over between runs; tests check the Refused,
 * Stay or InstallerStarted outcome, the dialogs shown and what remains on disk.
 */
#include "common/crypto/ed25519.h"
#include "common/http/HttpUtil.h"
#include "support/DialogWatcher.h"
#include "support/ModalAnswer.h"
#include "support/TestHttpServer.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/UpdateUi/UpdateFlow.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Finds a push button by object name anywhere below the dialog.
QPushButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

// Every file below `dir`, recursively.
QStringList filesBelow(const QString &dir)
{
    // Hidden is included so dotfiles cannot slip past the emptiness checks; the paths are returned
    // in iteration order.
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

class TestUpdateFlow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestCertificate m_cert;
    // Generated once per run: offer() signs with the private half and init() deploys the public
    // half.
    ed25519::KeyPair m_key;

    // Written by the installer script, so its existence proves the installer really ran.
    QString marker() const { return m_dir.filePath(QStringLiteral("installer-ran")); }
    QString downloadRoot() const { return m_dir.filePath(QStringLiteral("Downloads")); }

    // An installer that records where it was started from.
    QByteArray installerScript() const { return "#!/bin/sh\necho \"$0\" > '" + marker().toUtf8() + "'\n"; }

    // A pinned HTTPS update server offering `installer` at /files/Valmora-setup.sh, with an update log.
    void serve(TestHttpServer &server, const QByteArray &installer, int chunkSize = 0)
    {
        // Served with the certificate pinned in initTestCase.
        server.setTls(m_cert.certificate, m_cert.key);
        TestHttpResponse file;
        file.body = installer;
        file.chunkSize = chunkSize;
        // When chunked, each chunk waits 20 ms, so about 400000 bytes in 2000-byte chunks take
        // about 4 s, long enough to close the download mid-transfer.
        file.chunkIntervalMs = chunkSize ? 20 : 0;
        server.route("/files/Valmora-setup.sh", file);
        TestHttpResponse log;
        log.body = "- 新版本\n";
        server.route("/static/vlm-updlog.md", log);
        QVERIFY(server.start());
        // The flow reaches the server through this host:port setting with no scheme; the log
        // requests counted by hits() land here.
        CAppConfig::instance()->setValue(QStringLiteral("Common/UpdateServer"),
                                         QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    }

    // Digest and signature cover `installer`, which may differ from what serve() put online, so a
    // changed download no longer matches its offer.
    Updater::StUpdateInfo offer(const TestHttpServer &server, bool force, const QByteArray &installer) const
    {
        Updater::StUpdateInfo info;
        info.version = QStringLiteral("1.2.1");
        info.fileurl = server.url(QStringLiteral("/files/Valmora-setup.sh"));
        info.newer = true;
        info.force = force;
        info.sha256 = QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
        info.signature = QString::fromLatin1(ed25519::sign(m_key.privatePem, installer).toBase64());
        // The release string is handed to the launcher as its second argument; the admin test
        // checks it arrives unchanged.
        info.release = QStringLiteral("c2ln ZGVzY3JpcHRpb24=");
        return info;
    }

    // A flow with its own launcher when given (else the platform's).
    UpdateFlow::Outcome runFlow(Updater &updater, const Updater::StUpdateInfo &info,
                                const InstallerLauncher &launcher = {})
    {
        // A fresh flow per call, with downloads kept under the temporary directory; an empty
        // launcher leaves the platform's in place.
        UpdateFlow flow(&updater, nullptr);
        flow.setDownloadRoot(downloadRoot());
        if (launcher)
            flow.setLauncher(launcher);
        return flow.run(info);
    }

private slots:
    void initTestCase()
    {
        m_cert = makeSelfSignedCertificate(m_dir.path());
        QVERIFY(!m_cert.isNull());
        m_key = ed25519::generate();
        QVERIFY(!m_key.publicKey.isEmpty());
        CAppConfig::instance()->init(m_dir.filePath(QStringLiteral("Setting.ini")), true, 0);
        // User settings go to their own file and hold Update/Ignore and Update/AdminNeeded.
        CUserConfig::instance()->init(m_dir.filePath(QStringLiteral("user.ini")), false, 0);
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), m_cert.sha256);
        util::sslEnabled = true;
    }

    // The settings objects outlive the test object: with nothing left to write at exit, they do not bring
    // the removed temporary directory back.
    void cleanupTestCase()
    {
        CAppConfig::instance()->sync();
        CUserConfig::instance()->sync();
    }

    // Runs before every test function and data row.
    void init()
    {
        // Restored each time because some rows clear the key or replace it with text that is not a
        // key.
        CAppConfig::instance()->setValue(QStringLiteral("Update/PublicKey"),
                                         QString::fromLatin1(m_key.publicKey.toBase64()));
        CUserConfig::instance()->setValue(QStringLiteral("Update/Ignore"), QString());
        CUserConfig::instance()->setValue(QStringLiteral("Update/AdminNeeded"), QString());
        // Marker and download root go, so existence and emptiness checks reflect only the current
        // run.
        QFile::remove(marker());
        QDir(downloadRoot()).removeRecursively();
    }

    // Declining a forced update ends with Refused and does not record the version as skipped.
    void declinedForcedUpdateEndsTheClient()
    {
        TestHttpServer server;
        serve(server, installerScript());
        Updater updater;
        QString declineText;
        DialogWatcher watcher([&](QDialog *d) {
            declineText = button(d, "btn_reject")->text();
            button(d, "btn_reject")->click();
        });
        // QtTest fails if this exact info message is not logged.
        QTest::ignoreMessage(QtInfoMsg, "User refused to update, exit");
        QCOMPARE(runFlow(updater, offer(server, true, installerScript())), UpdateFlow::Outcome::Refused);
        QCOMPARE(declineText, QStringLiteral("退出客户端"));
        QCOMPARE(CUserConfig::instance()->getString(QStringLiteral("Update/Ignore"), QString()), QString());
    }

    // A standard account without the service cannot start an installer that asks for elevation: the candidate is
    // told once that an administrator must update, and even a forced update lets the exam go on, at this start
    // and the next.
    void installerNeedingAnAdministratorIsToldOnce()
    {
        // The custom launcher logs the release if the installer file exists at launch time, then
        // reports that an administrator is needed.
        TestHttpServer server;
        serve(server, installerScript());
        Updater updater;
        int prompts = 0;
        QStringList boxes;
        DialogWatcher watcher([&](QDialog *d) {
            if (auto *b = qobject_cast<QMessageBox *>(d)) {
                boxes << b->text();
                clickButton(b, QStringLiteral("确定"));
            } else if (d->objectName() == QLatin1String("UpdateDlg")) {
                ++prompts;
                button(d, "btn_accept")->click();
            }
        });
        QStringList launched;
        const auto needsAdministrator = [&](const QString &path, const QString &release) {
            launched << (QFileInfo::exists(path) ? release : QStringLiteral("no file"));
            return InstallerLaunch{InstallerLaunch::Result::NeedsAdministrator, QStringLiteral("stand-in: error 740")};
        };
        const Updater::StUpdateInfo info = offer(server, true, installerScript());

        // First run: the prompt is accepted, the verified download is handed to the launcher, the
        // user is told once, the version is stored under Update/AdminNeeded and the download root
        // is left empty.
        QTest::ignoreMessage(QtWarningMsg, "Version 1.2.1 needs an administrator to install: stand-in: error 740");
        QCOMPARE(runFlow(updater, info, needsAdministrator), UpdateFlow::Outcome::Stay);
        QCOMPARE(prompts, 1);
        QCOMPARE(launched, QStringList{info.release});
        QCOMPARE(boxes, QStringList{QStringLiteral("新版本 1.2.1 需要管理员安装，请联系监考老师。本次考试可以继续。")});
        QCOMPARE(CUserConfig::instance()->getString(QStringLiteral("Update/AdminNeeded"), QString()),
                 QStringLiteral("1.2.1"));
        QCOMPARE(filesBelow(downloadRoot()), QStringList());

        // Second run: the stored version makes the flow skip prompt, download and launcher, so
        // every count stays at one and the installer is fetched once.
        QTest::ignoreMessage(QtWarningMsg, "Version 1.2.1 waits for an administrator to install it");
        QCOMPARE(runFlow(updater, info, needsAdministrator), UpdateFlow::Outcome::Stay);
        QCOMPARE(prompts, 1);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(launched.size(), 1);
        QCOMPARE(server.hits("/files/Valmora-setup.sh"), 1);
    }

    // An empty skip becomes the offered version, a newer offer replaces the skipped one, and
    // declining an older offer keeps the newer skipped version (1.2.3 stays over 1.2.2).
    void declinedOptionalUpdateIsSkipped_data()
    {
        QTest::addColumn<QString>("skipped");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("stored");
        QTest::newRow("first skip") << ""
                                    << "1.2.1"
                                    << "1.2.1";
        QTest::newRow("newer than the skipped one") << "1.2.1"
                                                    << "1.2.2"
                                                    << "1.2.2";
        QTest::newRow("already skipped (manual check)") << "1.2.3"
                                                        << "1.2.2"
                                                        << "1.2.3";
    }
    void declinedOptionalUpdateIsSkipped()
    {
        QFETCH(QString, skipped);
        QFETCH(QString, offered);
        QFETCH(QString, stored);
        CUserConfig::instance()->setValue(QStringLiteral("Update/Ignore"), skipped);
        TestHttpServer server;
        serve(server, installerScript());
        Updater updater;
        // Updater keeps its own copy of the skipped version; both it and the user setting are
        // checked at the end.
        updater.setIgnoreVersion(skipped);
        Updater::StUpdateInfo info = offer(server, false, installerScript());
        info.version = offered;
        QString declineText;
        DialogWatcher watcher([&](QDialog *d) {
            declineText = button(d, "btn_reject")->text();
            button(d, "btn_reject")->click();
        });
        QCOMPARE(runFlow(updater, info), UpdateFlow::Outcome::Stay);
        QCOMPARE(declineText, QStringLiteral("忽略此次更新"));
        QCOMPARE(CUserConfig::instance()->getString(QStringLiteral("Update/Ignore"), QString()), stored);
        QCOMPARE(updater.ignoreVersion(), stored);
        QVERIFY(!QFileInfo::exists(marker()));
    }

    // The installer is padded to about 400 KB and sent in 2000-byte chunks, so the download is
    // still running when the dialog is closed.
    void closedDownloadBringsThePromptBack()
    {
        TestHttpServer server;
        const QByteArray installer = installerScript() + QByteArray(400000, '#');
        serve(server, installer, 2000);
        Updater updater;
        int prompts = 0;
        QTimer poll;
        DialogWatcher watcher([&](QDialog *d) {
            if (d->objectName() == QLatin1String("UpdateDlg")) {
                // The first prompt accepts and any later one rejects; the offer is forced, so that
                // refusal ends the flow with Refused.
                button(d, ++prompts == 1 ? "btn_accept" : "btn_reject")->click();
                return;
            }
            // The download dialog: closed by the user once the transfer is under way.
            connect(&poll, &QTimer::timeout, d, [this, &poll, d] {
                // Waits until the first file under the download root has bytes, then closes the
                // download dialog.
                if (!filesBelow(downloadRoot()).isEmpty() && QFileInfo(filesBelow(downloadRoot()).first()).size() > 0) {
                    poll.stop();
                    d->close();
                }
            });
            poll.start(10);
        });
        QCOMPARE(runFlow(updater, offer(server, true, installer)), UpdateFlow::Outcome::Refused);
        // Closing the download brings the prompt back rather than ending the flow.
        QCOMPARE(watcher.shown(), QStringList({QStringLiteral("UpdateDlg"), QStringLiteral("DownloadDlg"),
                                               QStringLiteral("UpdateDlg")}));
        // Both the partial file and its directory are removed.
        QCOMPARE(filesBelow(downloadRoot()), QStringList());
        QVERIFY(QDir(downloadRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        // The log is fetched once for the whole flow.
        QCOMPARE(server.hits("/static/vlm-updlog.md"), 1);
        QVERIFY(!QFileInfo::exists(marker()));
    }

    // Only the described, signed installer runs. Everything else is deleted with its directory, the user is
    // told, and the prompt comes back.
    void onlyAVerifiedInstallerRuns_data()
    {
        // Change names are matched by prefix and suffix, so "tampered, no key" both alters the
        // body and clears the key; without a key the digest alone decides, and the unpinned row
        // fails at the connection, showing its error code instead.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("box");
        const QString refused = QStringLiteral("安装包校验失败，请联系管理员");
        QTest::newRow("signed installer") << "" << true << "";
        QTest::newRow("digest only, no key deployed") << "no key" << true << "";
        QTest::newRow("tampered installer") << "tampered" << false << refused;
        QTest::newRow("tampered, no key deployed") << "tampered, no key" << false << refused;
        QTest::newRow("wrong signature") << "wrong signature" << false << refused;
        QTest::newRow("missing sha256") << "no sha256" << false << refused;
        QTest::newRow("missing signature") << "no signature" << false << refused;
        QTest::newRow("damaged key setting") << "bad key" << false << refused;
        QTest::newRow("self-signed server, not pinned") << "unpinned" << false << "连接失败[6]";
    }
    void onlyAVerifiedInstallerRuns()
    {
        QFETCH(QString, change);
        QFETCH(bool, runs);
        QFETCH(QString, box);
        const QByteArray installer = installerScript();
        TestHttpServer server;
        // Tampered rows serve the script with an extra line, while offer() signs the unaltered
        // one, so digest and signature mismatch.
        serve(server, change.startsWith(QLatin1String("tampered")) ? installer + "rm -rf ~\n" : installer);
        Updater updater;
        Updater::StUpdateInfo info = offer(server, false, installer);
        if (change.endsWith(QLatin1String("no key")))
            CAppConfig::instance()->setValue(QStringLiteral("Update/PublicKey"), QString());
        if (change == QLatin1String("wrong signature"))
            info.signature = QString::fromLatin1(ed25519::sign(m_key.privatePem, "other").toBase64());
        if (change == QLatin1String("no sha256"))
            info.sha256.clear();
        if (change == QLatin1String("no signature"))
            info.signature.clear();
        if (change == QLatin1String("bad key"))
            CAppConfig::instance()->setValue(QStringLiteral("Update/PublicKey"), QStringLiteral("not a key"));
        if (change == QLatin1String("unpinned"))
            CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), QString());

        int prompts = 0;
        QString boxText;
        DialogWatcher watcher([&](QDialog *d) {
            if (auto *b = qobject_cast<QMessageBox *>(d)) {
                boxText = b->text();
                clickButton(b, QStringLiteral("确定"));
            } else if (d->objectName() == QLatin1String("UpdateDlg")) {
                button(d, ++prompts == 1 ? "btn_accept" : "btn_reject")->click();
            }
        });
        // A started installer logs an info line and each refusal a warning; the unpinned row,
        // which fails before any check, expects neither.
        if (runs)
            QTest::ignoreMessage(QtInfoMsg, "Try update, exit");
        else if (change != QLatin1String("unpinned"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Installer refused: ")));
        const UpdateFlow::Outcome outcome = runFlow(updater, info);
        // Restored before the checks so a failing compare cannot leave later rows unpinned.
        CAppConfig::instance()->setValue(QStringLiteral("Common/TrustedCerts"), m_cert.sha256);

        if (runs) {
            QCOMPARE(outcome, UpdateFlow::Outcome::InstallerStarted);
            // Clears the override cursor set while starting the installer, so it does not carry
            // into later rows.
            QGuiApplication::restoreOverrideCursor();
            QCOMPARE(prompts, 1);
            // The platform launcher starts the script separately, so the marker may appear later;
            // QTRY waits up to 20 s.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker()), 20000);
            QFile ran(marker());
            QVERIFY(ran.open(QIODevice::ReadOnly));
            // Started from a directory of its own, which holds nothing else.
            const QFileInfo started(QString::fromUtf8(ran.readAll().trimmed()));
            QCOMPARE(started.fileName(), QStringLiteral("Valmora-setup.sh"));
            // The script's directory sits directly under the download root.
            QCOMPARE(QFileInfo(started.absolutePath()).absolutePath(), QFileInfo(downloadRoot()).absoluteFilePath());
            QVERIFY(started.absolutePath().contains(QStringLiteral("Valmora-update-")));
            QCOMPARE(QDir(started.absolutePath()).entryList(QDir::Files | QDir::Hidden), {started.fileName()});
        } else {
            QCOMPARE(outcome, UpdateFlow::Outcome::Stay);
            QCOMPARE(boxText, box);
            // A refusal shows the prompt again; the second one is declined, and the optional
            // update ends with Stay.
            QCOMPARE(prompts, 2);
            QCOMPARE(filesBelow(downloadRoot()), QStringList());
            QVERIFY(!QFileInfo::exists(marker()));
        }
    }
};

// QTEST_MAIN creates the application and runs each private slot; the moc include is needed because
// the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestUpdateFlow)
#include "tst_updateflow.moc"
