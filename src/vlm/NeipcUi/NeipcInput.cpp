#include "vlm/NeipcUi/NeipcInput.h"
#include "ui_NeipcInput.h"

#include "vlm/App/AppEvent.h"
#include "vlm/Config/CUserConfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>

namespace {
const QString kPreferIp = QStringLiteral("Neipc/PreferIp");

// "a.b.c.d" in decimal when `text` is four dot-separated numbers 0 to 255, else an empty text. The framework reads
// a leading zero as octal ("010" is 8), so such a part is given back as the decimal number it shows ("10").
QString canonicalAddress(const QString &text)
{
    static const QRegularExpression dotted(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3}))")));
    const QRegularExpressionMatch match = dotted.match(text);
    if (!match.hasMatch())
        return QString();
    QStringList parts;
    for (int i = 1; i <= 4; ++i) {
        const int value = match.captured(i).toInt();
        if (value > 255)
            return QString();
        parts << QString::number(value);
    }
    return parts.join(QLatin1Char('.'));
}
} // namespace

NeipcInput::NeipcInput(QWidget *parent) : QDialog(parent), ui(new Ui::NeipcInput)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    connect(ui->btn_accept, &QPushButton::released, this, &NeipcInput::onBtnAccept);
    connect(ui->btn_reject, &QPushButton::released, this, &NeipcInput::reject);
    connect(ui->btn_reset, &QPushButton::released, this, &NeipcInput::onBtnReset);

    ui->edit_ip->setAddressName(QStringLiteral("监考端地址"));
    savedIp = CUserConfig::instance()->getString(kPreferIp, QString());
    ui->edit_ip->setText(savedIp);
}

NeipcInput::~NeipcInput()
{
    delete ui;
}

void NeipcInput::showMsg(const QString &msg)
{
    ui->label_info->setAlert(msg);
    // Painted now, not when the next button handler has finished.
    QCoreApplication::processEvents();
}

void NeipcInput::onBtnAccept()
{
    const QString text = ui->edit_ip->text();
    // Compared with the setting as it is now rather than as it was at opening: an address that is stored already
    // is neither written nor announced again, even one that would be refused if it were new.
    const QString stored = CUserConfig::instance()->getString(kPreferIp, QString());
    if (text != stored) {
        // An empty field would be stored and connected to as a host name that never resolves.
        const QString ip = canonicalAddress(text);
        if (ip.isEmpty()) {
            showMsg(QStringLiteral("请输入完整的地址"));
            return;
        }
        if (ip != stored) {
            const QHostAddress address(ip);
            if (address.isBroadcast() || address.isLinkLocal() || address.isLoopback()) {
                showMsg(QStringLiteral("无法访问的地址"));
                return;
            }
            qInfo().noquote() << "Neipc prefer" << ip;
            CUserConfig::instance()->setValue(kPreferIp, ip);
            // The station chosen by hand survives a crash of this run.
            CUserConfig::instance()->sync();
            emit AppEvent::instance()->neipcPrefer(ip);
        }
    }
    accept();
}

void NeipcInput::onBtnReset()
{
    ui->edit_ip->setText(savedIp);
    ui->label_info->setAlert(QString());
}
