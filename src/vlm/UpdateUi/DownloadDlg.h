#pragma once

#include <QDialog>
#include <QString>

class CHttpDownloader;

namespace Ui {
class DownloadDlg;
}

// Downloads one installer and shows the progress. Accepted when the file is complete; rejected when the
// transfer fails (after a warning box) or the user closes it. Destroying it cancels a running transfer.
class DownloadDlg : public QDialog
{
    Q_OBJECT

public:
    explicit DownloadDlg(QWidget *parent = nullptr);
    ~DownloadDlg() override;

    // Starts the transfer into `dir` (the user's download folder when empty).
    void download(const QString &url, const QString &dir);
    // The file being written; empty when nothing was started.
    QString filePath() const { return m_filePath; }

public slots:
    // A transfer that failed before the dialog was shown ends the showing at once, rejected.
    int exec() override;

private slots:
    void onDownloadPos(qlonglong byteRecv, qlonglong byteTotal);
    void onDownloadFinish();
    void onDownloadError(const QString &msg);

private:
    Ui::DownloadDlg *ui;
    CHttpDownloader *m_downloader;
    QString m_filePath;
    bool m_failed = false;
};
