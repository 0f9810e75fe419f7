#pragma once

#include "vlm/Update/Updater.h"

#include <QDialog>

class QNetworkAccessManager;

namespace Ui {
class UpdateDlg;
}

// The update prompt: the new version, its update log from the server, and two buttons. Only the buttons end
// it; a forced update's decline button reads "退出客户端".
class UpdateDlg : public QDialog
{
    Q_OBJECT

public:
    UpdateDlg(const Updater::StUpdateInfo &info, bool force, QWidget *parent = nullptr);
    ~UpdateDlg() override;

    // Fetches "static/vlm-updlog.md" from `server` and shows it as Markdown; the buttons work meanwhile.
    void loadLog(const QString &server);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onReplyGetUpdateLog();

private:
    Ui::UpdateDlg *ui;
    QNetworkAccessManager *m_nam;
};
