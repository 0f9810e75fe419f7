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

    // "a.b.c.d" in decimal when `text` is four dot-separated numbers 0 to 255, else an empty text. The framework
    // reads a leading zero as octal ("010" is 8), so a part like "010" is given back as "10", as it reads.
    static QString canonicalAddress(const QString &text);

protected slots:
    void showMsg(const QString &msg);
    void onBtnAccept();
    void onBtnReset();

private:
    Ui::NeipcInput *ui;
    QString savedIp; // the preferred address when the dialog opened, for 重置
};
