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
#include <QStyledItemDelegate>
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
    ColIncidents,
    ColChecks,
};

// Every row carries its own background, so every cell its own text colour too: the desktop's text colour (light
// on a dark theme) would be unreadable on them. Each stays at 4.5:1 or more against every background below.
const QColor kText(0x1a, 0x1a, 0x1a);
const QColor kAlarm(0xa0, 0x00, 0x00);
const QColor kWarning(0x7a, 0x3d, 0x00);
// A row coloured as a whole: the exam on it is not protected.
const QColor kAlarmRow(0xb0, 0x00, 0x20);
const QColor kOnAlarmRow(Qt::white);

// A row's state at a glance: a light background that leaves the alarm colours of the text readable, and an icon
// beside the state's text for those who do not tell the colours apart.
enum class Look
{
    Online,
    NoAnswer,
    Offline,
    Emergency,
    Unlocked, // connected, and running unlocked or its lock does not hold
};

bool isUnlocked(const StationClient &c)
{
    return c.locked && !(*c.locked && c.hook);
}

Look lookOf(const StationClient &c)
{
    if (!c.connected)
        return Look::Offline;
    if (isUnlocked(c))
        return Look::Unlocked;
    if (!c.online)
        return Look::NoAnswer;
    return c.emergency ? Look::Emergency : Look::Online;
}

// The most urgent first when sorted by state.
int urgency(Look look)
{
    switch (look) {
    case Look::Unlocked:
        return 0;
    case Look::Emergency:
        return 1;
    case Look::Offline:
        return 2;
    case Look::NoAnswer:
        return 3;
    case Look::Online:
        return 4;
    }
    return 5;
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
    case Look::Unlocked:
        return kAlarmRow;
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
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case Look::Unlocked:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    }
    return QIcon();
}

// Qt takes a tool tip that looks like markup for rich text, and a client's texts may look like anything: a
// program path holding <img src=/dev/zero> had the station read that file until it ran out of memory. The only
// markup is the station's own; every character the client sent shows as itself, line breaks included.
QString toolTipOf(const QString &text)
{
    if (text.isEmpty())
        return QString();
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// A column whose texts can run long (a client's version is whatever it sends) is held to the width of its
// longest usual text, so that the findings stay in sight; the view elides the rest, which the tool tip and the
// accessible description carry whole. Measured in the table's font, so the bound follows the zoom.
class BoundedColumn : public QStyledItemDelegate
{
public:
    BoundedColumn(const QString &widest, QObject *parent) : QStyledItemDelegate(parent), m_widest(widest) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const int icon = index.data(Qt::DecorationRole).isNull() ? 0 : option.decorationSize.width();
        const int margins = option.fontMetrics.horizontalAdvance(QStringLiteral("  "));
        size.setWidth(std::min(size.width(), icon + margins + option.fontMetrics.horizontalAdvance(m_widest)));
        return size;
    }

private:
    QString m_widest;
};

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

QString connectionsText(int connections)
{
    return connections == 2 ? QStringLiteral("同一地址两个连接")
                            : QStringLiteral("同一地址 %1 个连接").arg(connections);
}

QString stateText(const StationClient &c)
{
    // Two programs at one address are online all the same, as the icon says; the words go to what the invigilator
    // must look at.
    if (c.online)
        return c.connections > 1 ? connectionsText(c.connections) : QStringLiteral("在线");
    // Connected but never heard from: the client cannot read this station, most likely other link keys.
    if (c.connected)
        return c.lastSeen == 0 ? QStringLiteral("已连接，无应答（密钥可能不一致）") : QStringLiteral("无应答");
    return QStringLiteral("离线");
}

// What one cell shows: its text, the colour of its meaning, and the longer story a hover away.
struct Cell
{
    QString text;
    StationTable::Tone tone = StationTable::Tone::Plain;
    QString detail;
};

Cell stateCell(const StationClient &c)
{
    Cell cell{stateText(c), StationTable::Tone::Plain, QString()};
    if (c.online && c.connections > 1) {
        cell.tone = StationTable::Tone::Warning;
        cell.detail = QStringLiteral("从这个地址有 %1 个程序连到本监考机：这台电脑上运行着第二个客户端，或者有人冒充"
                                     "这台考生机。锁定和检查结果取其中较坏的。请查看这台电脑。")
                          .arg(c.connections);
    }
    return cell;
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

Cell lockCell(const StationClient &c)
{
    // Unknown for a client that does not report its lock (an older one): nothing to alarm about.
    if (!c.locked)
        return Cell();
    if (!isUnlocked(c)) {
        const QString desktop = sessionText(c.session);
        return Cell{desktop.isEmpty() ? QStringLiteral("已锁定") : QStringLiteral("已锁定（%1）").arg(desktop),
                    StationTable::Tone::Plain, QString()};
    }
    return Cell{QStringLiteral("未锁定"), StationTable::Tone::Alarm,
                *c.locked ? QStringLiteral("客户端以锁定方式运行，但键盘锁当前未生效")
                          : QStringLiteral("客户端没有以锁定方式运行")};
}

Cell checksCell(const StationClient &c)
{
    QStringList titles;
    QStringList details;
    bool blocked = false;
    for (const neipc::StCheck &check : c.checks) {
        titles << check.title;
        details << (check.evidence.isEmpty() ? check.title : check.title + QStringLiteral("：") + check.evidence);
        blocked = blocked || check.level == QLatin1String(neipc::kLevelBlock);
    }
    const StationTable::Tone tone = titles.isEmpty() ? StationTable::Tone::Plain
                                    : blocked        ? StationTable::Tone::Alarm
                                                     : StationTable::Tone::Warning;
    return Cell{titles.join(QStringLiteral("；")), tone, details.join(QLatin1Char('\n'))};
}

// When an incident happened, in the station's time of day; nothing for one that came without a time.
QString incidentTime(const QString &at)
{
    const QDateTime time = QDateTime::fromString(at, Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
}

Cell incidentsCell(const StationClient &c)
{
    QStringList texts;
    QStringList details;
    for (const neipc::StIncident &incident : c.incidents) {
        texts << incident.text;
        const QString time = incidentTime(incident.at);
        details << (time.isEmpty() ? incident.text : time + QLatin1Char(' ') + incident.text);
    }
    return Cell{texts.join(QStringLiteral("；")),
                texts.isEmpty() ? StationTable::Tone::Plain : StationTable::Tone::Alarm,
                details.join(QLatin1Char('\n'))};
}

void count(StationTable::Counts &counts, const StationClient &c, Look look)
{
    counts.online += c.online ? 1 : 0;
    counts.emergency += c.online && c.emergency ? 1 : 0;
    counts.noAnswer += c.connected && !c.online ? 1 : 0;
    counts.offline += look == Look::Offline ? 1 : 0;
    counts.unlocked += isUnlocked(c) ? 1 : 0;
    bool flagged = false;
    bool blocked = false;
    for (const neipc::StCheck &check : c.checks) {
        const bool block = check.level == QLatin1String(neipc::kLevelBlock);
        blocked = blocked || block;
        flagged = flagged || !block;
    }
    counts.flagged += flagged ? 1 : 0;
    counts.blocked += blocked ? 1 : 0;
    counts.incidents += c.incidents.empty() ? 0 : 1;
}

// `bounded`: the column may cut the text short, and the tool tip holds it whole.
void setCell(QTableWidget *table, int row, int column, const Cell &cell, Look look, bool bounded = false)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new ClientItem;
        table->setItem(row, column, item);
    }
    if (item->text() != cell.text)
        item->setText(cell.text);
    const QString whole = !bounded || cell.text.isEmpty() ? cell.detail
                          : cell.detail.isEmpty()         ? cell.text
                                                          : cell.text + QLatin1Char('\n') + cell.detail;
    const QString toolTip = toolTipOf(whole);
    if (item->toolTip() != toolTip)
        item->setToolTip(toolTip);
    // The same for a screen reader, plain.
    if (item->data(Qt::AccessibleDescriptionRole).toString() != whole)
        item->setData(Qt::AccessibleDescriptionRole, whole);
    // A row coloured as a whole takes one text colour: its alarm is already the row's.
    const QBrush foreground(look == Look::Unlocked ? kOnAlarmRow : StationTable::textColour(cell.tone));
    if (item->foreground() != foreground)
        item->setForeground(foreground);
    const QBrush brush(background(look));
    if (item->background() != brush)
        item->setBackground(brush);
}
} // namespace

StationTable::StationTable(QTableWidget *table) : QObject(table), m_table(table)
{
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSortIndicator(ColAddress, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    table->setItemDelegateForColumn(ColVersion, new BoundedColumn(QStringLiteral("0.0.0-000000000000"), this));
    table->setItemDelegateForColumn(ColState, new BoundedColumn(QStringLiteral("同一地址两个连接"), this));
    table->setItemDelegateForColumn(ColIncidents, new BoundedColumn(QStringLiteral("其他程序的窗口"), this));
    // One line per cell, cut short at its end: a wrapped text would show only its first line, without a sign that
    // there is more.
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    // Tab leaves the table for the filter and the command buttons instead of walking its cells.
    table->setTabKeyNavigation(false);
    table->setAccessibleName(QStringLiteral("考生机列表"));
    m_baseFont = readableFont(table->font());
    applyZoom();
}

QColor StationTable::textColour(Tone tone)
{
    switch (tone) {
    case Tone::Plain:
        return kText;
    case Tone::Warning:
        return kWarning;
    case Tone::Alarm:
        return kAlarm;
    }
    return kText;
}

QString StationTable::describe(const Counts &counts)
{
    return QStringLiteral("在线 %1 台（紧急模式 %2 台），无应答 %3 台，离线 %4 台；共 %5 台。")
               .arg(counts.online)
               .arg(counts.emergency)
               .arg(counts.noAnswer)
               .arg(counts.offline)
               .arg(counts.online + counts.noAnswer + counts.offline) +
           QStringLiteral("未锁定 %1 台，检查提示 %2 台，检查阻止 %3 台，锁定被破坏 %4 台")
               .arg(counts.unlocked)
               .arg(counts.flagged)
               .arg(counts.blocked)
               .arg(counts.incidents);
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
        count(counts, c, look);
        setCell(table, row, ColAddress, Cell{c.ip, Tone::Plain, QString()}, look);
        table->item(row, ColAddress)->setData(kSortRole, QHostAddress(c.ip).toIPv4Address());
        setCell(table, row, ColVersion, Cell{c.version, Tone::Plain, QString()}, look, true);
        setCell(table, row, ColEmergency,
                Cell{c.lastSeen == 0 ? QString()
                     : c.emergency   ? QStringLiteral("是")
                                     : QStringLiteral("否"),
                     Tone::Plain, QString()},
                look);
        setCell(table, row, ColState, stateCell(c), look, true);
        QTableWidgetItem *state = table->item(row, ColState);
        state->setData(kSortRole, urgency(look));
        if (state->data(kLookRole) != QVariant(static_cast<int>(look))) {
            state->setIcon(icon(table->style(), look));
            state->setData(kLookRole, static_cast<int>(look));
        }
        setCell(table, row, ColLastSeen,
                Cell{c.lastSeen == 0 ? QString()
                                     : QDateTime::fromSecsSinceEpoch(c.lastSeen).toString(QStringLiteral("HH:mm:ss")),
                     Tone::Plain, QString()},
                look);
        setCell(table, row, ColLock, lockCell(c), look);
        setCell(table, row, ColIncidents, incidentsCell(c), look, true);
        setCell(table, row, ColChecks, checksCell(c), look);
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
