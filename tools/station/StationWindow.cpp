#include "station/StationWindow.h"
#include "ui_StationWindow.h"

#include "common/widgets/MessageBox.h"
#include "station/StationServer.h"

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QHostAddress>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QShortcut>
#include <QStyle>
#include <QTableWidgetItem>
#include <QTimer>

#include <algorithm>
#include <cmath>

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

// A row's state at a glance: a light background that leaves the alarm colours of the text readable, and an icon
// beside the state's text for those who do not tell the colours apart.
enum class Look
{
    Online,
    NoAnswer,
    Offline,
    Emergency,
};

Look lookOf(const StationClient &c)
{
    if (!c.connected)
        return Look::Offline;
    if (!c.online)
        return Look::NoAnswer;
    return c.emergency ? Look::Emergency : Look::Online;
}

QColor background(Look look)
{
    switch (look) {
    case Look::Online:
        return QColor(0xdc, 0xf2, 0xdc);
    case Look::NoAnswer:
        return QColor(0xff, 0xe9, 0xa8);
    case Look::Offline:
        return QColor(0xd6, 0xd6, 0xd6);
    case Look::Emergency:
        return QColor(0xff, 0xc4, 0xc4);
    }
    return QColor();
}

QIcon icon(const QStyle *style, Look look)
{
    switch (look) {
    case Look::Online:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case Look::NoAnswer:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case Look::Offline:
        return style->standardIcon(QStyle::SP_BrowserStop);
    case Look::Emergency:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    }
    return QIcon();
}

// Cells sort by this role where it is set: addresses by their number (10.0.0.2 before 10.0.0.10), states by how
// urgent they are; the rest by their text.
constexpr int kSortRole = Qt::UserRole + 1;
// The look a state cell's icon was drawn for, so that the icon is set only when it changes.
constexpr int kLookRole = Qt::UserRole + 2;

class ClientItem : public QTableWidgetItem
{
public:
    bool operator<(const QTableWidgetItem &other) const override
    {
        const QVariant mine = data(kSortRole);
        const QVariant theirs = other.data(kSortRole);
        if (mine.isValid() && theirs.isValid())
            return mine.toULongLong() < theirs.toULongLong();
        return QTableWidgetItem::operator<(other);
    }
};

// The addresses read from a step away: their digits at least this many pixels high at the default zoom.
constexpr int kMinDigitHeight = 14;
constexpr double kZoomStep = 1.15;
constexpr int kMaxZoomSteps = 10;

QFont readableFont(QFont font)
{
    const QString digits = QStringLiteral("0123456789");
    for (int i = 0; i < 60 && QFontMetrics(font).tightBoundingRect(digits).height() < kMinDigitHeight; ++i) {
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() + 0.5);
        else
            font.setPixelSize(font.pixelSize() + 1);
    }
    return font;
}

QString commandText(bool enable)
{
    return enable ? QStringLiteral("进入") : QStringLiteral("退出");
}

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
        item = new ClientItem;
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
    : QMainWindow(parent), ui(new Ui::StationWindow), m_server(server), m_counts(new QLabel(this)),
      m_filter(new QLineEdit(this))
{
    ui->setupUi(this);
    QTableWidget *table = ui->table_clients;
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSortIndicator(ColAddress, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    // Tab leaves the table for the filter and the command buttons instead of walking its cells.
    table->setTabKeyNavigation(false);
    table->setAccessibleName(QStringLiteral("考生机列表"));

    // The counts and the filter above the table, out of the status bar's way: a command's message there must not
    // hide them.
    m_counts->setObjectName(QStringLiteral("label_counts"));
    m_filter->setObjectName(QStringLiteral("edit_filter"));
    m_filter->setPlaceholderText(QStringLiteral("筛选：地址、版本、状态或检查结果"));
    m_filter->setAccessibleName(QStringLiteral("筛选考生机"));
    auto *filterLabel = new QLabel(QStringLiteral("筛选(&F)："), this);
    filterLabel->setBuddy(m_filter);
    auto *bar = new QHBoxLayout;
    bar->addWidget(filterLabel);
    bar->addWidget(m_filter, 1);
    bar->addSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) * 4);
    bar->addWidget(m_counts);
    ui->verticalLayout->insertLayout(ui->verticalLayout->indexOf(table), bar);
    connect(m_filter, &QLineEdit::textChanged, this, &StationWindow::applyFilter);
    setTabOrder(m_filter, table);

    zoom(0);
    auto *zoomIn = new QShortcut(QKeySequence::ZoomIn, this);
    // Ctrl+= too: plus needs Shift on most keyboards.
    auto *zoomInPlain = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), this);
    auto *zoomOut = new QShortcut(QKeySequence::ZoomOut, this);
    auto *zoomReset = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this);
    connect(zoomIn, &QShortcut::activated, this, [this] { zoom(1); });
    connect(zoomInPlain, &QShortcut::activated, this, [this] { zoom(1); });
    connect(zoomOut, &QShortcut::activated, this, [this] { zoom(-1); });
    connect(zoomReset, &QShortcut::activated, this, [this] { zoom(-m_zoomSteps); });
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
}

StationWindow::~StationWindow()
{
    delete ui;
}

QStringList StationWindow::selectedClients() const
{
    QStringList ips;
    const QModelIndexList rows = ui->table_clients->selectionModel()->selectedRows(ColAddress);
    for (const QModelIndex &index : rows) {
        // A row the filter hides is out of the invigilator's sight: no command of theirs reaches it.
        if (!ui->table_clients->isRowHidden(index.row()))
            ips << index.data().toString();
    }
    ips.sort();
    return ips;
}

void StationWindow::refresh()
{
    QTableWidget *table = ui->table_clients;
    const QList<StationClient> clients = m_server->clients();
    // Held while the cells change, or a changed cell would move its row under this loop; rows are found by their
    // address, so the selection stays with its clients whatever the order.
    table->setSortingEnabled(false);
    QHash<QString, int> rowOf;
    for (int row = 0; row < table->rowCount(); ++row)
        rowOf.insert(table->item(row, ColAddress)->text(), row);
    QSet<QString> known;
    int online = 0;
    int inEmergency = 0;
    int noAnswer = 0;
    for (const StationClient &c : clients) {
        known.insert(c.ip);
        int row = rowOf.value(c.ip, -1);
        if (row < 0) {
            row = table->rowCount();
            table->insertRow(row);
            rowOf.insert(c.ip, row);
        }
        const Look look = lookOf(c);
        online += c.online ? 1 : 0;
        inEmergency += look == Look::Emergency ? 1 : 0;
        noAnswer += look == Look::NoAnswer ? 1 : 0;
        setCell(table, row, ColAddress, c.ip)->setData(kSortRole, QHostAddress(c.ip).toIPv4Address());
        setCell(table, row, ColVersion, c.version);
        setCell(table, row, ColEmergency,
                c.lastSeen == 0 ? QString()
                : c.emergency   ? QStringLiteral("是")
                                : QStringLiteral("否"));
        QTableWidgetItem *state = setCell(table, row, ColState, stateText(c));
        // The most urgent first when sorted by state.
        state->setData(kSortRole, 3 - static_cast<int>(look));
        if (state->data(kLookRole) != QVariant(static_cast<int>(look))) {
            state->setIcon(icon(style(), look));
            state->setData(kLookRole, static_cast<int>(look));
        }
        setCell(table, row, ColLastSeen,
                c.lastSeen == 0 ? QString()
                                : QDateTime::fromSecsSinceEpoch(c.lastSeen).toString(QStringLiteral("HH:mm:ss")));
        showLock(table, row, c);
        showChecks(table, row, c);
        const QBrush brush(background(look));
        for (int column = 0; column < table->columnCount(); ++column) {
            QTableWidgetItem *item = table->item(row, column);
            if (item->background() != brush)
                item->setBackground(brush);
        }
    }
    for (int row = table->rowCount() - 1; row >= 0; --row) {
        if (!known.contains(table->item(row, ColAddress)->text()))
            table->removeRow(row);
    }
    table->setSortingEnabled(true);
    applyFilter();
    m_counts->setText(QStringLiteral("在线 %1 台（紧急模式 %2 台），无应答 %3 台，离线 %4 台；共 %5 台")
                          .arg(online)
                          .arg(inEmergency)
                          .arg(noAnswer)
                          .arg(clients.size() - online - noAnswer)
                          .arg(clients.size()));
}

void StationWindow::applyFilter()
{
    QTableWidget *table = ui->table_clients;
    const QString wanted = m_filter->text().trimmed();
    for (int row = 0; row < table->rowCount(); ++row) {
        bool match = wanted.isEmpty();
        for (int column = 0; !match && column < table->columnCount(); ++column) {
            const QTableWidgetItem *item = table->item(row, column);
            match = item && item->text().contains(wanted, Qt::CaseInsensitive);
        }
        if (table->isRowHidden(row) == match)
            table->setRowHidden(row, !match);
    }
}

void StationWindow::zoom(int steps)
{
    if (steps == 0 && m_zoomSteps == 0)
        m_baseFont = readableFont(font());
    m_zoomSteps = std::clamp(m_zoomSteps + steps, -kMaxZoomSteps, kMaxZoomSteps);
    QFont f = m_baseFont;
    const double factor = std::pow(kZoomStep, m_zoomSteps);
    if (f.pointSizeF() > 0)
        f.setPointSizeF(m_baseFont.pointSizeF() * factor);
    else
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(m_baseFont.pixelSize() * factor))));
    QTableWidget *table = ui->table_clients;
    table->setFont(f);
    // Rows and icons follow the text rather than the style's fixed sizes.
    const QFontMetrics metrics(f);
    table->verticalHeader()->setMinimumSectionSize(metrics.height());
    table->verticalHeader()->setDefaultSectionSize(metrics.height() * 3 / 2);
    table->setIconSize(QSize(metrics.height(), metrics.height()));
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
            ? QStringLiteral("确定关闭监考机吗？%1 台已连接的考生机将与本监考机断开，之后无法再向它们发送命令。")
                  .arg(connected)
            : QStringLiteral("确定关闭监考机吗？");
    util::askMessageBox(this, QMessageBox::Question, QStringLiteral("确认"), text,
                        {QStringLiteral("是"), QStringLiteral("否")}, 1, 1, [this](int answer) {
                            if (answer != 0)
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
    util::askMessageBox(
        this, QMessageBox::Question, QStringLiteral("确认"), text, {QStringLiteral("是"), QStringLiteral("否")}, 1, 1,
        [this, enable](int answer) {
            if (answer != 0)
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
    util::askMessageBox(this, QMessageBox::Question, QStringLiteral("确认"), text,
                        {QStringLiteral("是"), QStringLiteral("否")}, 1, 1, [this, enable, ips](int answer) {
                            if (answer == 0)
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
