#include "station/StationWindow.h"
#include "ui_StationWindow.h"

#include "common/widgets/MessageBox.h"
#include "station/StationServer.h"
#include "station/StationTable.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace {
QString commandText(bool enable)
{
    return enable ? QStringLiteral("进入") : QStringLiteral("退出");
}
} // namespace

StationWindow::StationWindow(StationServer *server, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::StationWindow), m_server(server), m_counts(new QLabel(this)),
      m_filter(new QLineEdit(this))
{
    ui->setupUi(this);
    QTableWidget *table = ui->table_clients;
    m_table = new StationTable(table);

    // The counts and the filter above the table, out of the status bar's way: a command's message there must not
    // hide them.
    m_counts->setObjectName(QStringLiteral("label_counts"));
    // Plain text, whatever it holds: a label takes text that looks like markup for rich text.
    m_counts->setTextFormat(Qt::PlainText);
    ui->label_station->setTextFormat(Qt::PlainText);
    m_filter->setObjectName(QStringLiteral("edit_filter"));
    m_filter->setPlaceholderText(QStringLiteral("筛选：地址、版本、状态或检查结果"));
    m_filter->setAccessibleName(QStringLiteral("筛选考生机"));
    auto *filterLabel = new QLabel(QStringLiteral("筛选(&F)："), this);
    filterLabel->setBuddy(m_filter);
    auto *bar = new QHBoxLayout;
    bar->addWidget(filterLabel);
    bar->addWidget(m_filter, 1);
    // A line of their own: with the computers that need a look counted too, they would squeeze the filter away.
    ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(table), m_counts);
    ui->verticalLayout->insertLayout(ui->verticalLayout->indexOf(table), bar);
    connect(m_filter, &QLineEdit::textChanged, m_table, &StationTable::setFilter);
    setTabOrder(m_filter, table);

    auto *zoomIn = new QShortcut(QKeySequence::ZoomIn, this);
    // Ctrl+= too: plus needs Shift on most keyboards.
    auto *zoomInPlain = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), this);
    auto *zoomOut = new QShortcut(QKeySequence::ZoomOut, this);
    auto *zoomReset = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this);
    connect(zoomIn, &QShortcut::activated, this, [this] { m_table->zoom(1); });
    connect(zoomInPlain, &QShortcut::activated, this, [this] { m_table->zoom(1); });
    connect(zoomOut, &QShortcut::activated, this, [this] { m_table->zoom(-1); });
    connect(zoomReset, &QShortcut::activated, this, [this] { m_table->resetZoom(); });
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
    version->setObjectName(QStringLiteral("label_version"));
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

    // A small or scaled-up screen keeps the whole window in view, the buttons on the right too.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableGeometry().size() * 0.95));
}

StationWindow::~StationWindow()
{
    delete ui;
}

QStringList StationWindow::selectedClients() const
{
    return m_table->selectedClients();
}

void StationWindow::refresh()
{
    const StationTable::Counts counts = m_table->show(m_server->clients());
    m_counts->setText(StationTable::describe(counts));
    // In bold while a computer needs the invigilator: a change of the figures alone is easily missed.
    const bool attention = counts.unlocked + counts.flagged + counts.blocked + counts.incidents > 0;
    if (m_counts->font().bold() != attention) {
        QFont font = m_counts->font();
        font.setBold(attention);
        m_counts->setFont(font);
    }
}

int StationWindow::connectedCount() const
{
    const QList<StationClient> clients = m_server->clients();
    return static_cast<int>(
        std::count_if(clients.cbegin(), clients.cend(), [](const StationClient &c) { return c.connected; }));
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (m_closeConfirmed) {
        event->accept();
        return;
    }
    event->ignore();
    const int connected = connectedCount();
    const QString text =
        connected > 0
            ? QStringLiteral("确定关闭监考机吗？已连接的 %1 台考生机将与本监考机断开，之后无法再向它们发送命令。")
                  .arg(connected)
            : QStringLiteral("确定关闭监考机吗？");
    util::askConfirmation(this, QStringLiteral("确认"), text, [this](bool yes) {
        if (!yes)
            return;
        m_closeConfirmed = true;
        // Queued: the box that answered is still being torn down.
        QTimer::singleShot(0, this, &QWidget::close);
    });
}

void StationWindow::sendToAll(bool enable)
{
    const int connected = connectedCount();
    const QString text =
        enable ? QStringLiteral("确定让全部 %1 台已连接的考生机进入紧急模式吗？之后连接的考生机也会进入紧急模式。")
                     .arg(connected)
               : QStringLiteral("确定让全部 %1 台已连接的考生机退出紧急模式吗？").arg(connected);
    // Asked window-modal: the button returns at once and the window keeps refreshing while the question is open.
    util::askConfirmation(this, QStringLiteral("确认"), text, [this, enable](bool yes) {
        if (!yes)
            return;
        const QStringList sent = m_server->sendEmergency(enable);
        ui->statusBar->showMessage(
            QStringLiteral("已向 %1 台考生机发送%2紧急模式命令").arg(sent.size()).arg(commandText(enable)), 5000);
    });
}

void StationWindow::sendToSelected(bool enable)
{
    const QStringList ips = selectedClients();
    if (ips.isEmpty()) {
        util::openNotice(this, QStringLiteral("请先在表中选择考生机"), false);
        return;
    }
    if (ips.size() < kConfirmSelectedFrom) {
        sendEmergencyToSelected(enable, ips);
        return;
    }
    // Many machines selected is close to a room-wide command, and as easily a slip of the mouse.
    const QString text =
        QStringLiteral("确定让选中的 %1 台考生机%2紧急模式吗？").arg(ips.size()).arg(commandText(enable));
    util::askConfirmation(this, QStringLiteral("确认"), text, [this, enable, ips](bool yes) {
        if (yes)
            sendEmergencyToSelected(enable, ips);
    });
}

void StationWindow::sendEmergencyToSelected(bool enable, const QStringList &ips)
{
    const QStringList sent = m_server->sendEmergency(enable, ips);
    reportUnreached(ips.size(), sent.size());
    ui->statusBar->showMessage(
        QStringLiteral("已向 %1 台考生机发送%2紧急模式命令").arg(sent.size()).arg(commandText(enable)), 5000);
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
    util::askConfirmation(this, QStringLiteral("确认"), text, [this, ips](bool yes) {
        if (!yes)
            return;
        const QStringList sent = m_server->sendRelease(ips);
        reportUnreached(ips.size(), sent.size());
        ui->statusBar->showMessage(QStringLiteral("已向 %1 台考生机发送解除阻止命令").arg(sent.size()), 5000);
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
