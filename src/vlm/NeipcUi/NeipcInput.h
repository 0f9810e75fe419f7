#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class NeipcInput;
}

// Asks for the address of the invigilator station to connect to even when its announcements do not reach
// this computer. Accepting a new address stores it as the preferred station and tells the invigilator link.
class NeipcInput : public QDialog
{
    Q_OBJECT

public:
    explicit NeipcInput(QWidget *parent = nullptr);
    ~NeipcInput() override;

protected slots:
    void showMsg(const QString &msg);
    void onBtnAccept();
    void onBtnReset();

private:
    Ui::NeipcInput *ui;
    QString savedIp; // the preferred address when the dialog opened, for 重置
};
