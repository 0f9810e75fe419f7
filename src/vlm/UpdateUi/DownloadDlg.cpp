/*
 * A dialog that drives one CHttpDownloader. The downloader's progress signal updates the bar and
 * text, its finish signal accepts the dialog, and its error signal shows a warning and rejects it.
 * m_failed is shared by the slots and exec, so that an error, even one raised before the dialog is
 * shown, wins over a later finish.
 */
#include "vlm/UpdateUi/DownloadDlg.h"
#include "ui_DownloadDlg.h"

#include "common/http/CHttpDownloader.h"
#include "common/widgets/MessageBox.h"
#include "vlm/Update/FormatSize.h"
#include "vlm/Update/UpdateConfig.h"

#include <QDebug>

DownloadDlg::DownloadDlg(QWidget *parent)
    : QDialog(parent), ui(new Ui::DownloadDlg), m_downloader(new CHttpDownloader(this))
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_downloader->setTrustedCerts(update::trustedCerts());
    connect(m_downloader, &CHttpDownloader::progress, this, &DownloadDlg::onDownloadPos);
    connect(m_downloader, &CHttpDownloader::finish, this, &DownloadDlg::onDownloadFinish);
    connect(m_downloader, &CHttpDownloader::error, this, &DownloadDlg::onDownloadError);
}

DownloadDlg::~DownloadDlg()
{
    // Disconnecting first keeps the cancel below from calling back into a dialog that is being
    // destroyed.
    disconnect(m_downloader, nullptr, this, nullptr);
    if (m_downloader->isDownloading()) {
        qInfo() << "Download canceled";
        m_downloader->cancel();
    }
    delete ui;
}

void DownloadDlg::download(const QString &url, const QString &dir)
{
    // Cleared so that a failure from an earlier transfer does not make exec reject this one.
    m_failed = false;
    m_filePath = m_downloader->download(url, dir);
    qInfo().noquote() << "Download url" << url << "to file" << m_filePath;
}

int DownloadDlg::exec()
{
    if (m_failed)
        return QDialog::Rejected;
    return QDialog::exec();
}

void DownloadDlg::onDownloadPos(qlonglong byteRecv, qlonglong byteTotal)
{
    // For 512 of 2048 bytes, 0.25 * 100 gives 25. An unknown total (zero or less) shows 0 instead
    // of dividing by it.
    const int percent =
        byteTotal > 0 ? static_cast<int>(static_cast<double>(byteRecv) / static_cast<double>(byteTotal) * 100) : 0;
    ui->progressBar->setValue(percent);
    ui->text->setText(QStringLiteral("%1 / %2").arg(util::formatSize(byteRecv), util::formatSize(byteTotal)));
}

void DownloadDlg::onDownloadFinish()
{
    // After a failure the downloader still says `finish`; the rejection stands.
    if (!m_failed)
        accept();
}

void DownloadDlg::onDownloadError(const QString &msg)
{
    m_failed = true;
    qInfo().noquote() << "Download failed" << msg;
    util::showMessageBox(this, QMessageBox::Warning, QStringLiteral("下载失败"), msg, {QStringLiteral("确定")}, 0, 0);
    reject();
}
