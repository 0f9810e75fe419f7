#include "station/StationTable.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QHostAddress>
#include <QSet>
#include <QStyle>
#include <QTableWidget>
#include <QTableWidgetItem>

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
StationTable::StationTable(QTableWidget *table) : QObject(table), m_table(table)
{
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSortIndicator(ColAddress, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    // Tab leaves the table for the filter and the command buttons instead of walking its cells.
    table->setTabKeyNavigation(false);
    table->setAccessibleName(QStringLiteral("考生机列表"));
    m_baseFont = readableFont(table->font());
    applyZoom();
}

StationTable::Counts StationTable::show(const QList<StationClient> &clients)
{
    QTableWidget *table = m_table;
    Counts counts;
    // Held while the cells change, or a changed cell would move its row under this loop; rows are found by their
    // address, so the selection stays with its clients whatever the order.
    table->setSortingEnabled(false);
    QHash<QString, int> rowOf;
    for (int row = 0; row < table->rowCount(); ++row)
        rowOf.insert(table->item(row, ColAddress)->text(), row);
    QSet<QString> known;
    for (const StationClient &c : clients) {
        known.insert(c.ip);
        int row = rowOf.value(c.ip, -1);
        if (row < 0) {
            row = table->rowCount();
            table->insertRow(row);
            rowOf.insert(c.ip, row);
        }
        const Look look = lookOf(c);
        counts.online += c.online ? 1 : 0;
        counts.emergency += look == Look::Emergency ? 1 : 0;
        counts.noAnswer += look == Look::NoAnswer ? 1 : 0;
        counts.offline += look == Look::Offline ? 1 : 0;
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
            state->setIcon(icon(table->style(), look));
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
    return counts;
}

QStringList StationTable::selectedClients() const
{
    QStringList ips;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows(ColAddress);
    for (const QModelIndex &index : rows) {
        // A row the filter hides is out of the invigilator's sight: no command of theirs reaches it.
        if (!m_table->isRowHidden(index.row()))
            ips << index.data().toString();
    }
    ips.sort();
    return ips;
}

void StationTable::setFilter(const QString &text)
{
    m_filter = text.trimmed();
    applyFilter();
}

void StationTable::applyFilter()
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        bool match = m_filter.isEmpty();
        for (int column = 0; !match && column < m_table->columnCount(); ++column) {
            const QTableWidgetItem *item = m_table->item(row, column);
            match = item && item->text().contains(m_filter, Qt::CaseInsensitive);
        }
        if (m_table->isRowHidden(row) == match)
            m_table->setRowHidden(row, !match);
    }
}

void StationTable::zoom(int steps)
{
    m_zoomSteps = std::clamp(m_zoomSteps + steps, -kMaxZoomSteps, kMaxZoomSteps);
    applyZoom();
}

void StationTable::resetZoom()
{
    m_zoomSteps = 0;
    applyZoom();
}

void StationTable::applyZoom()
{
    QFont f = m_baseFont;
    const double factor = std::pow(kZoomStep, m_zoomSteps);
    if (f.pointSizeF() > 0)
        f.setPointSizeF(m_baseFont.pointSizeF() * factor);
    else
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(m_baseFont.pixelSize() * factor))));
    m_table->setFont(f);
    // Rows and icons follow the text rather than the style's fixed sizes.
    const QFontMetrics metrics(f);
    m_table->verticalHeader()->setMinimumSectionSize(metrics.height());
    m_table->verticalHeader()->setDefaultSectionSize(metrics.height() * 3 / 2);
    m_table->setIconSize(QSize(metrics.height(), metrics.height()));
}
