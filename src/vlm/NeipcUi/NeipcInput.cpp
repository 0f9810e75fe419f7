#include "NeipcInput.h"
#include "ui_NeipcInput.h"

#include "AppEvent.h"
#include "CUserConfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>

#include <algorithm>

namespace {
const QString kPreferIp = QStringLiteral("Neipc/PreferIp");
} // namespace

NeipcInput::NeipcInput(QWidget *parent) : QDialog(parent), ui(new Ui::NeipcInput)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    connect(ui->btn_accept, &QPushButton::released, this, &NeipcInput::onBtnAccept);
    connect(ui->btn_reject, &QPushButton::released, this, &NeipcInput::reject);
    connect(ui->btn_reset, &QPushButton::released, this, &NeipcInput::onBtnReset);

    savedIp = CUserConfig::instance()->getString(kPreferIp, QString());
    ui->edit_ip->setText(savedIp);
}

NeipcInput::~NeipcInput()
{
    delete ui;
}

QString NeipcInput::canonicalAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return QString();
    QStringList numbers;
    for (const QString &part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        // toInt() would take a sign or spaces; a part is digits only.
        const bool digits = !part.isEmpty() && part.size() <= 3 &&
                            std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
        if (!digits || !ok || value > 255)
            return QString();
        numbers << QString::number(value);
    }
    return numbers.join(QLatin1Char('.'));
}

void NeipcInput::showMsg(const QString &msg)
{
    ui->label_info->setText(msg);
    // Painted now, not when the next button handler has finished.
    QCoreApplication::processEvents();
}

void NeipcInput::onBtnAccept()
{
    const QString text = ui->edit_ip->text();
    // Compared with the setting as it is now, not as it was at opening: another dialog may have changed it.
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
    ui->label_info->clear();
}
