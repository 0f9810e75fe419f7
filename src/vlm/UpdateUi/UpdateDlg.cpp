/*
 * Shows the update prompt for one version and fills its log pane from the server without blocking.
 * The constructor sets the text and chooses the decline button's label from `force`. loadLog
 * starts one GET whose finished signal reaches onReplyGetUpdateLog, which shows the Markdown or an
 * error text and frees the reply. keyPressEvent and closeEvent swallow Escape and closes from the
 * window system.
 */
#include "vlm/UpdateUi/UpdateDlg.h"
#include "ui_UpdateDlg.h"

#include "common/http/HttpUtil.h"
#include "vlm/Update/UpdateConfig.h"

#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>

// The network manager is a child of the dialog, so it goes with the dialog.
UpdateDlg::UpdateDlg(const Updater::StUpdateInfo &info, bool force, QWidget *parent)
    : QDialog(parent), ui(new Ui::UpdateDlg), m_nam(new QNetworkAccessManager(this))
{
    ui->setupUi(this);
    // Only the two buttons decide: no help button, no close button.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) &
                   ~(Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint));
    ui->label->setText(QStringLiteral("发现新版本v%1，是否现在更新？").arg(info.version));
    // A forced update offers quitting the client instead of ignoring the version.
    ui->btn_reject->setText(force ? QStringLiteral("退出客户端") : QStringLiteral("忽略此次更新"));
}

UpdateDlg::~UpdateDlg()
{
    delete ui;
}

void UpdateDlg::loadLog(const QString &server)
{
    ui->textEdit->setMarkdown(QStringLiteral("正在加载更新日志..."));
    // TolerantMode corrects small faults in the joined address rather than leaving an invalid URL.
    QNetworkRequest request(QUrl(util::makeUrl(server, QStringLiteral("static/vlm-updlog.md")), QUrl::TolerantMode));
    util::applySslConfig(request);
    QNetworkReply *reply = m_nam->get(request);
    util::acceptPinned(reply, update::trustedCerts());
    // The reply is matched in the slot through sender(), so several loads share one slot.
    connect(reply, &QNetworkReply::finished, this, &UpdateDlg::onReplyGetUpdateLog);
}

void UpdateDlg::onReplyGetUpdateLog()
{
    // Null when the slot is called directly rather than through the signal.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "Update log request failed:" << util::networkErrorName(reply);
        ui->textEdit->setMarkdown(QStringLiteral("更新日志获取失败，请联系管理员"));
    } else {
        ui->textEdit->setMarkdown(QString::fromUtf8(reply->readAll()));
    }
    // deleteLater, because the reply is still emitting finished while this slot runs.
    reply->deleteLater();
}

void UpdateDlg::keyPressEvent(QKeyEvent *event)
{
    // Escape would reject the prompt, which for a forced update ends the client.
    if (event->key() == Qt::Key_Escape) {
        // Accepted here, so QDialog's own handler, which would reject, never sees it.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UpdateDlg::closeEvent(QCloseEvent *event)
{
    // Window managers still offer a close (Alt+F4, the task list) without a close button.
    if (event->spontaneous()) {
        // A close() called from code is not spontaneous and still passes through.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
