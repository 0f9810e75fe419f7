#include "station/StationWindow.h"
#include "ui_StationWindow.h"

#include "common/widgets/MessageBox.h"
#include "station/StationServer.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QSet>
#include <QTableWidgetItem>
#include <QTimer>

namespace {
enum Column
{
    ColAddress,
    ColVersion,
    ColEmergency,
    ColState,
    ColLastSeen,
    ColLock,
    ColChecks,
};

// Red for what needs the invigilator now; the warning colour for what deserves a look.
const QColor kAlarm(Qt::red);
const QColor kWarning(0xc0, 0x60, 0x00);

QString stateText(const StationClient &c)
{
    if (c.online)
        return QStringLiteral("在线");
    // Connected but never heard from: the client cannot read this station, most likely other link keys.
    if (c.connected)
        return c.lastSeen == 0 ? QStringLiteral("已连接，无应答（密钥可能不一致）") : QStringLiteral("无应答");
    return QStringLiteral("离线");
}

QTableWidgetItem *setCell(QTableWidget *table, int row, int column, const QString &text)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, column, item);
    }
    if (item->text() != text)
        item->setText(text);
    return item;
}

// An empty colour leaves the table's own.
void setLook(QTableWidgetItem *item, const QColor &colour, const QString &toolTip)
{
    const QBrush brush = colour.isValid() ? QBrush(colour) : QBrush();
    if (item->foreground() != brush)
        item->setForeground(brush);
    if (item->toolTip() != toolTip)
        item->setToolTip(toolTip);
}

// The kind of desktop a client locks, in the invigilator's words; empty for one that does not say.
QString sessionText(const QString &session)
{
    if (session == QLatin1String("kiosk"))
        return QStringLiteral("考试会话");
    if (session == QLatin1String("x11"))
        return QStringLiteral("X11 桌面");
    if (session == QLatin1String("windows"))
        return QStringLiteral("Windows");
    return QString();
}

void showLock(QTableWidget *table, int row, const StationClient &c)
{
    // Unknown for a client that does not report its lock (an older one): nothing to alarm about.
    if (!c.locked) {
        setLook(setCell(table, row, ColLock, QString()), QColor(), QString());
        return;
    }
    if (*c.locked && c.hook) {
        const QString desktop = sessionText(c.session);
        setLook(setCell(table, row, ColLock,
                        desktop.isEmpty() ? QStringLiteral("已锁定") : QStringLiteral("已锁定（%1）").arg(desktop)),
                QColor(), QString());
        return;
    }
    setLook(setCell(table, row, ColLock, QStringLiteral("未锁定")), kAlarm,
            *c.locked ? QStringLiteral("客户端以锁定方式运行，但键盘锁当前未生效")
                      : QStringLiteral("客户端没有以锁定方式运行"));
}

void showChecks(QTableWidget *table, int row, const StationClient &c)
{
    QStringList titles;
    QStringList details;
    bool blocked = false;
    for (const neipc::StCheck &check : c.checks) {
        titles << check.title;
        details << (check.evidence.isEmpty() ? check.title : check.title + QStringLiteral("：") + check.evidence);
        blocked = blocked || check.level == QLatin1String(neipc::kLevelBlock);
    }
    const QColor colour = titles.isEmpty() ? QColor() : blocked ? kAlarm : kWarning;
    setLook(setCell(table, row, ColChecks, titles.join(QStringLiteral("；"))), colour, details.join(QLatin1Char('\n')));
}
} // namespace

StationWindow::StationWindow(StationServer *server, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::StationWindow), m_server(server), m_counts(new QLabel(this))
{
    ui->setupUi(this);
    ui->statusBar->addWidget(m_counts);
    ui->table_clients->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->table_clients->horizontalHeader()->setStretchLastSection(true);
    ui->label_station->setText(QStringLiteral("本机地址 %1，端口 %2。考生机会自动出现在下表中。")
                                   .arg(m_server->address().toString())
                                   .arg(m_server->channelPort()));
    if (!m_server->isSigning()) {
        // Said where the invigilator looks, not only in the log: anyone on the network can forge this room's
        // commands.
        auto *unsigned_ =
            new QLabel(QStringLiteral("警告：本监考机没有签名密钥，考场命令未经认证，网络上的任何人都能伪造。"
                                      "请管理员用 valmora-admin station-keygen 生成密钥。"),
                       this);
        unsigned_->setObjectName(QStringLiteral("label_unsigned"));
        unsigned_->setWordWrap(true);
        ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(ui->label_station) + 1, unsigned_);
    }
    auto *version = new QLabel(QStringLiteral("版本 ") + QCoreApplication::applicationVersion(), this);
    ui->statusBar->addPermanentWidget(version);

    connect(ui->btn_allOn, &QPushButton::released, this, &StationWindow::onBtnAllOnReleased);
    connect(ui->btn_allOff, &QPushButton::released, this, &StationWindow::onBtnAllOffReleased);
    connect(ui->btn_selectedOn, &QPushButton::released, this, &StationWindow::onBtnSelectedOnReleased);
    connect(ui->btn_selectedOff, &QPushButton::released, this, &StationWindow::onBtnSelectedOffReleased);
    connect(ui->btn_release, &QPushButton::released, this, &StationWindow::onBtnReleaseReleased);

    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &StationWindow::refresh);
    timer->start(StationServer::kTickMs);
    refresh();
}

StationWindow::~StationWindow()
{
    delete ui;
}

QStringList StationWindow::selectedClients() const
{
    QStringList ips;
    const QModelIndexList rows = ui->table_clients->selectionModel()->selectedRows(ColAddress);
    for (const QModelIndex &index : rows)
        ips << index.data().toString();
    ips.sort();
    return ips;
}

void StationWindow::refresh()
{
    QTableWidget *table = ui->table_clients;
    const QList<StationClient> clients = m_server->clients();
    // Rows follow the address order; a client that appears in the middle must not move the selection.
    const QStringList selected = selectedClients();
    const bool rowsChange = table->rowCount() != clients.size();
    table->setRowCount(clients.size());
    int online = 0;
    int inEmergency = 0;
    for (int row = 0; row < clients.size(); ++row) {
        const StationClient &c = clients.at(row);
        online += c.online ? 1 : 0;
        inEmergency += c.online && c.emergency ? 1 : 0;
        setCell(table, row, ColAddress, c.ip);
        setCell(table, row, ColVersion, c.version);
        setCell(table, row, ColEmergency,
                c.lastSeen == 0 ? QString()
                : c.emergency   ? QStringLiteral("是")
                                : QStringLiteral("否"));
        setCell(table, row, ColState, stateText(c));
        setCell(table, row, ColLastSeen,
                c.lastSeen == 0 ? QString()
                                : QDateTime::fromSecsSinceEpoch(c.lastSeen).toString(QStringLiteral("HH:mm:ss")));
        showLock(table, row, c);
        showChecks(table, row, c);
    }
    if (rowsChange) {
        table->clearSelection();
        for (int row = 0; row < clients.size(); ++row) {
            if (selected.contains(clients.at(row).ip))
                table->selectionModel()->select(table->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    m_counts->setText(QStringLiteral("在线考生机 %1 台，其中紧急模式 %2 台；共 %3 台")
                          .arg(online)
                          .arg(inEmergency)
                          .arg(clients.size()));
}

void StationWindow::sendToAll(bool enable)
{
    const QString text = enable ? QStringLiteral("确定让全部考生机进入紧急模式吗？之后连接的考生机也会进入紧急模式。")
                                : QStringLiteral("确定让全部考生机退出紧急模式吗？");
    // Asked window-modal: the button returns at once and the window keeps refreshing while the question is open.
    util::askMessageBox(this, QMessageBox::Question, QStringLiteral("确认"), text,
                        {QStringLiteral("是"), QStringLiteral("否")}, 1, 1, [this, enable](int answer) {
                            if (answer != 0)
                                return;
                            const QStringList sent = m_server->sendEmergency(enable);
                            ui->statusBar->showMessage(
                                QStringLiteral("已向 %1 台考生机发送%2紧急模式命令")
                                    .arg(sent.size())
                                    .arg(enable ? QStringLiteral("进入") : QStringLiteral("退出")),
                                5000);
                        });
}

void StationWindow::sendToSelected(bool enable)
{
    const QStringList ips = selectedClients();
    if (ips.isEmpty()) {
        util::openNotice(this, QStringLiteral("请先在表中选择考生机"), false);
        return;
    }
    const QStringList sent = m_server->sendEmergency(enable, ips);
    reportUnreached(ips.size(), sent.size());
    ui->statusBar->showMessage(QStringLiteral("已向 %1 台考生机发送%2紧急模式命令")
                                   .arg(sent.size())
                                   .arg(enable ? QStringLiteral("进入") : QStringLiteral("退出")),
                               5000);
}

void StationWindow::reportUnreached(int selected, int sent)
{
    if (sent < selected)
        util::openNotice(this, QStringLiteral("有 %1 台选中的考生机未连接，命令未送达").arg(selected - sent), true);
}

void StationWindow::onBtnReleaseReleased()
{
    const QStringList ips = selectedClients();
    if (ips.isEmpty()) {
        util::openNotice(this, QStringLiteral("请先在表中选择考生机"), false);
        return;
    }
    // A release lets a computer that a check found doubtful start its exam: asked first, naming how many.
    const QString text =
        QStringLiteral("确定解除选中的 %1 台考生机的阻止吗？被环境检查阻止的考生机将可以开始考试。").arg(ips.size());
    util::askMessageBox(this, QMessageBox::Question, QStringLiteral("确认"), text,
                        {QStringLiteral("是"), QStringLiteral("否")}, 1, 1, [this, ips](int answer) {
                            if (answer != 0)
                                return;
                            const QStringList sent = m_server->sendRelease(ips);
                            reportUnreached(ips.size(), sent.size());
                            ui->statusBar->showMessage(
                                QStringLiteral("已向 %1 台考生机发送解除阻止命令").arg(sent.size()), 5000);
                        });
}

void StationWindow::onBtnAllOnReleased()
{
    sendToAll(true);
}

void StationWindow::onBtnAllOffReleased()
{
    sendToAll(false);
}

void StationWindow::onBtnSelectedOnReleased()
{
    sendToSelected(true);
}

void StationWindow::onBtnSelectedOffReleased()
{
    sendToSelected(false);
}
