#include "common/neipc/NeipcMessages.h"
#include "station/StationServer.h"
#include "station/StationTable.h"
#include "station/StationWindow.h"
#include "support/LinkKeys.h"
#include "support/ModalAnswer.h"
#include "vlm/App/AppEvent.h"
#include "vlm/Neipc/NeipcChannel.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {
const CheckState kVm{QStringLiteral("vm"), QStringLiteral("flag"), QStringLiteral("检测到虚拟机（KVM）"),
                     QStringLiteral("DMI: QEMU")};
const CheckState kRemote{QStringLiteral("remote"), QStringLiteral("block"), QStringLiteral("远程桌面正在运行"),
                         QStringLiteral("xrdp, pid 812")};

int columnOf(const QTableWidget *table, const QString &header)
{
    for (int c = 0; c < table->columnCount(); ++c) {
        if (table->horizontalHeaderItem(c)->text() == header)
            return c;
    }
    return -1;
}

// "": the plain text colour; "red": the alarm; "warning": the colour of what deserves a look; "white": the text
// of a row coloured as a whole.
QString colourOf(const QTableWidgetItem *item)
{
    const QColor colour = item->foreground().color();
    if (colour == StationTable::textColour(StationTable::Tone::Plain))
        return QString();
    if (colour == StationTable::textColour(StationTable::Tone::Alarm))
        return QStringLiteral("red");
    if (colour == StationTable::textColour(StationTable::Tone::Warning))
        return QStringLiteral("warning");
    return colour == QColor(Qt::white) ? QStringLiteral("white") : colour.name();
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a tool tip shows once Qt has read it, and whether it holds an image.
QString shownText(const QString &toolTip, bool *image)
{
    QTextDocument document;
    if (Qt::mightBeRichText(toolTip))
        document.setHtml(toolTip);
    else
        document.setPlainText(toolTip);
    *image = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            *image = *image || it.fragment().charFormat().isImageFormat();
    }
    return document.toPlainText();
}

enum class Kind
{
    Online,
    NoAnswer,
    Offline,
    Emergency,
    Unlocked,
};

StationClient fakeClient(const QString &ip, Kind kind = Kind::Online)
{
    StationClient c;
    c.ip = ip;
    c.version = QStringLiteral("1.2.0-221103182620");
    c.lastSeen = 1700000000;
    c.connected = kind != Kind::Offline;
    c.online = kind != Kind::Offline && kind != Kind::NoAnswer;
    c.connections = c.online ? 1 : 0;
    c.emergency = kind == Kind::Emergency;
    if (kind == Kind::Unlocked)
        c.locked = false;
    return c;
}

// The client with the findings of these levels ("flag", "block") and ids.
StationClient withFindings(StationClient c, const QStringList &levels, const QStringList &ids = QStringList())
{
    for (int i = 0; i < levels.size(); ++i) {
        const QString id = i < ids.size() ? ids.at(i) : QStringLiteral("check%1").arg(i);
        c.checks.push_back({id, levels.at(i), QStringLiteral("发现 %1").arg(id), QStringLiteral("证据 %1").arg(i)});
    }
    return c;
}

StationClient withIncident(StationClient c, const QString &id)
{
    c.incidents.push_back({id, QStringLiteral("2026-06-01T08:30:00.000Z"), QStringLiteral("事件 %1").arg(id)});
    return c;
}

QList<StationClient> fakeRoom(int size)
{
    QList<StationClient> room;
    for (int i = 1; i <= size; ++i)
        room << fakeClient(QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1));
    return room;
}

QStringList column(const QTableWidget &table, int c)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row) {
        if (!table.isRowHidden(row))
            texts << table.item(row, c)->text();
    }
    return texts;
}

int digitHeight(const QFont &font)
{
    return QFontMetrics(font).tightBoundingRect(QStringLiteral("0123456789")).height();
}

// Buttons and text fields of the tree under `iface` that a screen reader would announce without a name.
void collectUnnamed(QAccessibleInterface *iface, QStringList &unnamed)
{
    if (!iface || iface->state().invisible)
        return;
    const QAccessible::Role role = iface->role();
    const bool control = role == QAccessible::PushButton || role == QAccessible::EditableText ||
                         role == QAccessible::Table || role == QAccessible::CheckBox;
    if (control && iface->text(QAccessible::Name).trimmed().isEmpty())
        unnamed << (iface->object() ? iface->object()->objectName() : QStringLiteral("?")) +
                       QStringLiteral(" role %1").arg(role);
    for (int i = 0; i < iface->childCount(); ++i)
        collectUnnamed(iface->child(i), unnamed);
}
} // namespace

class TestStationWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620")); }

    void init()
    {
        const StationServer::Config c = config();
        m_server = std::make_unique<StationServer>(c);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_window = std::make_unique<StationWindow>(m_server.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_channel =
            std::make_unique<NeipcChannel>(QStringLiteral("127.0.0.1"), m_server->channelPort(), defaultLinkKeys());
        m_spy = std::make_unique<QSignalSpy>(m_channel.get(), &NeipcChannel::emergency);
    }

    void cleanup()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
        m_spy.reset();
        m_channel.reset();
        m_window.reset();
        m_server.reset();
    }

    // The invigilator sees that anyone can forge the room's commands, where they look, until the room has a key.
    void warnsWhileTheRoomIsUnsigned_data()
    {
        QTest::addColumn<bool>("signing");
        QTest::newRow("no signing key") << false;
        QTest::newRow("signing key") << true;
    }
    void warnsWhileTheRoomIsUnsigned()
    {
        QFETCH(bool, signing);
        StationServer::Config c = config();
        if (signing)
            c.signingKey = QByteArray(32, 's');
        StationServer server(c);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        StationWindow window(&server);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto *warning = window.findChild<QLabel *>(QStringLiteral("label_unsigned"));
        QCOMPARE(warning != nullptr && warning->isVisible(), !signing);
        if (warning)
            QVERIFY(warning->text().contains(QStringLiteral("station-keygen")));
    }

    void listsClientsWithTheirState()
    {
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        QVERIFY(table);
        QTRY_COMPARE(table->rowCount(), 1);
        QTRY_COMPARE(table->item(0, 3)->text(), QStringLiteral("在线"));
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("1.2.0-221103182620"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("否"));
        QTRY_COMPARE(m_window->findChild<QLabel *>(QStringLiteral("label_counts"))->text(),
                     QStringLiteral("在线 1 台（紧急模式 0 台），无应答 0 台，离线 0 台；共 1 台。"
                                    "未锁定 0 台，检查提示 0 台，检查阻止 0 台，锁定被破坏 0 台"));

        m_channel.reset();
        QTRY_COMPARE(table->item(0, 3)->text(), QStringLiteral("离线"));
    }

    void commandForAllIsConfirmedFirst_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("expected"); // -1: nothing sent
        QTest::newRow("on, confirmed") << QStringLiteral("btn_allOn") << QStringLiteral("是") << 1;
        QTest::newRow("on, declined") << QStringLiteral("btn_allOn") << QStringLiteral("否") << -1;
        QTest::newRow("off, confirmed") << QStringLiteral("btn_allOff") << QStringLiteral("是") << 0;
    }

    void commandForAllIsConfirmedFirst()
    {
        QFETCH(QString, button);
        QFETCH(QString, answer);
        QFETCH(int, expected);
        QTRY_VERIFY(!m_server->clients().isEmpty() && m_server->clients().first().online);
        ModalAnswer modal(answer);
        QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);
        QTRY_VERIFY(modal.answered());
        QCOMPARE(modal.buttons(), QStringList({QStringLiteral("是"), QStringLiteral("否")}));
        QVERIFY2(modal.text().contains(QStringLiteral(" 1 台")), qPrintable(modal.text()));
        if (expected < 0) {
            QVERIFY(m_server->roomEmergency() == std::nullopt);
            return;
        }
        QTRY_COMPARE(m_spy->count(), 1);
        QCOMPARE(m_spy->first().first().toBool(), expected == 1);
    }

    void commandForSelectedClients()
    {
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        QTRY_COMPARE(table->rowCount(), 1);
        {
            // Nothing selected: the invigilator is told so, and nothing is sent.
            ModalAnswer modal(QStringLiteral("确定"));
            QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btn_selectedOn")), Qt::LeftButton);
            QTRY_VERIFY(modal.answered());
            QCOMPARE(modal.text(), QStringLiteral("请先在表中选择考生机"));
        }
        table->selectRow(0);
        QCOMPARE(m_window->selectedClients(), QStringList{QStringLiteral("127.0.0.1")});
        // The row shows up once the client connects; commands go out only once it has proven its keys with its
        // first keep-alive under the channel key, up to a second later.
        QTRY_VERIFY(m_server->clients().first().online);
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btn_selectedOn")), Qt::LeftButton);
        QTRY_COMPARE(m_spy->count(), 1);
        QVERIFY(m_spy->first().first().toBool());
        // Selecting and commanding some clients is not a command for the room.
        QVERIFY(m_server->roomEmergency() == std::nullopt);
    }

    // What the invigilator sees of a client's lock and findings: the whole row in the alarm colour where the exam is
    // not protected, red where a check holds it back, the warning colour for findings that only deserve a look.
    void lockAndFindingsColumns_data()
    {
        QTest::addColumn<bool>("told");
        QTest::addColumn<LockStatus>("status");
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("lockColour");
        QTest::addColumn<QString>("findings");
        QTest::addColumn<QString>("findingsColour");
        QTest::newRow("an older client, nothing told")
            << false << LockStatus() << QString() << QString() << QString() << QString();
        QTest::newRow("locked, the lock holds")
            << true << LockStatus{true, true, {}} << QStringLiteral("已锁定") << QString() << QString() << QString();
        QTest::newRow("running unlocked") << true << LockStatus{false, false, {}} << QStringLiteral("未锁定")
                                          << QStringLiteral("white") << QString() << QStringLiteral("white");
        QTest::newRow("locked, the lock does not hold")
            << true << LockStatus{true, false, {}} << QStringLiteral("未锁定") << QStringLiteral("white") << QString()
            << QStringLiteral("white");
        QTest::newRow("running unlocked, with a block")
            << true << LockStatus{false, false, {kRemote}} << QStringLiteral("未锁定") << QStringLiteral("white")
            << kRemote.title << QStringLiteral("white");
        QTest::newRow("locked in the kiosk session")
            << true << LockStatus{true, true, {}, QStringLiteral("kiosk")} << QStringLiteral("已锁定（考试会话）")
            << QString() << QString() << QString();
        QTest::newRow("locked on X11") << true << LockStatus{true, true, {}, QStringLiteral("x11")}
                                       << QStringLiteral("已锁定（X11 桌面）") << QString() << QString() << QString();
        QTest::newRow("a desktop this station does not know")
            << true << LockStatus{true, true, {}, QStringLiteral("future")} << QStringLiteral("已锁定") << QString()
            << QString() << QString();
        QTest::newRow("a flag") << true << LockStatus{true, true, {kVm}} << QStringLiteral("已锁定") << QString()
                                << kVm.title << QStringLiteral("warning");
        QTest::newRow("a flag and a block")
            << true << LockStatus{true, true, {kVm, kRemote}} << QStringLiteral("已锁定") << QString()
            << kVm.title + QStringLiteral("；") + kRemote.title << QStringLiteral("red");
    }
    void lockAndFindingsColumns()
    {
        QFETCH(bool, told);
        QFETCH(LockStatus, status);
        QFETCH(QString, lock);
        QFETCH(QString, lockColour);
        QFETCH(QString, findings);
        QFETCH(QString, findingsColour);
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        const int lockColumn = columnOf(table, QStringLiteral("锁定"));
        const int findingsColumn = columnOf(table, QStringLiteral("检查结果"));
        QVERIFY(lockColumn >= 0 && findingsColumn >= 0);
        if (told)
            m_channel->setLockStatus(status);
        QTRY_COMPARE(table->rowCount(), 1);
        QTRY_VERIFY(m_channel->wantsStatus());
        QTRY_COMPARE(table->item(0, lockColumn)->text(), lock);
        QTRY_COMPARE(table->item(0, findingsColumn)->text(), findings);
        QCOMPARE(colourOf(table->item(0, lockColumn)), lockColour);
        QCOMPARE(colourOf(table->item(0, findingsColumn)), findingsColour);
        // An unprotected exam colours its row as a whole, every cell alike.
        for (int column = 0; column < table->columnCount(); ++column) {
            QCOMPARE(table->item(0, column)->background(), table->item(0, lockColumn)->background());
            if (lockColour == QLatin1String("white"))
                QCOMPARE(colourOf(table->item(0, column)), lockColour);
        }
        // The line above the table stands out while a computer needs the invigilator.
        QTRY_COMPARE(m_window->findChild<QLabel *>(QStringLiteral("label_counts"))->font().bold(),
                     lockColour == QLatin1String("white") || !findings.isEmpty());
        // The evidence is a hover away.
        for (const CheckState &c : status.checks)
            QVERIFY(table->item(0, findingsColumn)->toolTip().contains(c.evidence));
        QCOMPARE(table->item(0, lockColumn)->toolTip().isEmpty(), lockColour.isEmpty());

        // A client that locks again is shown so without a trace of the alarm.
        m_channel->setLockStatus(LockStatus{true, true, {}});
        QTRY_COMPARE(table->item(0, lockColumn)->text(), QStringLiteral("已锁定"));
        QTRY_COMPARE(table->item(0, findingsColumn)->text(), QString());
        QCOMPARE(colourOf(table->item(0, lockColumn)), QString());
        QCOMPARE(colourOf(table->item(0, findingsColumn)), QString());
    }

    // Everything a client sends is shown as the text it is: in the cells, and in the tool tips, which Qt would
    // otherwise read as markup (and an image there is a file the station reads).
    void clientTextIsShownAsText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("evidence");
        QTest::addColumn<QString>("incident");
        const QString window = QStringLiteral("其他程序的窗口出现在考试窗口上方：0xa00001, WM_CLASS notes/Notes");
        QTest::newRow("markup in the version")
            << QStringLiteral("<b>1.2</b><img src=\"v.png\">") << kVm.title << kVm.evidence << window;
        QTest::newRow("an image in a finding's title")
            << QStringLiteral("1.2.0") << QStringLiteral("<img src=\"t.png\">远程桌面") << kRemote.evidence << window;
        QTest::newRow("markup and an entity in the evidence")
            << QStringLiteral("1.2.0") << QStringLiteral("可疑程序")
            << QStringLiteral("C:\\<i>tools</i>\\a&amp;b.exe <img src=e.png>") << window;
        QTest::newRow("a rich-text marker, a paragraph and line breaks")
            << QStringLiteral("<qt>1.2") << QStringLiteral("<p>标题</p>") << QStringLiteral("第一行\n<br>第二行")
            << window;
        QTest::newRow("an image and an entity in an incident")
            << QStringLiteral("1.2.0") << kVm.title << kVm.evidence
            << QStringLiteral("其他程序的窗口：WM_CLASS <img src=/dev/zero>/&lt;b&gt;");
        QTest::newRow("a rich-text marker in an incident")
            << QStringLiteral("1.2.0") << kVm.title << kVm.evidence << QStringLiteral("<qt><h1>锁定</h1>");
    }
    void clientTextIsShownAsText()
    {
        QFETCH(QString, version);
        QFETCH(QString, title);
        QFETCH(QString, evidence);
        QFETCH(QString, incident);
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        const int versionColumn = columnOf(table, QStringLiteral("客户端版本"));
        const int findingsColumn = columnOf(table, QStringLiteral("检查结果"));
        const int incidentsColumn = columnOf(table, QStringLiteral("锁定事件"));
        QVERIFY(incidentsColumn >= 0);
        // Over the link, as a client would send them: its version in every keep-alive, the finding and the
        // incident in its status.
        QCoreApplication::setApplicationVersion(version);
        LockStatus status{true, true, {{QStringLiteral("x"), QStringLiteral("flag"), title, evidence}}};
        const QDateTime at = QDateTime::currentDateTimeUtc();
        status.incidents = {{QStringLiteral("windows"), at.toString(Qt::ISODateWithMs), incident}};
        m_channel->setLockStatus(status);
        QTRY_COMPARE(table->rowCount(), 1);
        QTRY_COMPARE(table->item(0, versionColumn)->text(), version);
        QTRY_COMPARE(table->item(0, findingsColumn)->text(), title);
        QTRY_COMPARE(table->item(0, incidentsColumn)->text(), incident);
        QCOMPARE(colourOf(table->item(0, incidentsColumn)), QStringLiteral("red"));

        const QString details = title + QStringLiteral("：") + evidence;
        bool image = true;
        QCOMPARE(shownText(table->item(0, versionColumn)->toolTip(), &image), version);
        QVERIFY(!image);
        QCOMPARE(shownText(table->item(0, findingsColumn)->toolTip(), &image), details);
        QVERIFY(!image);
        QCOMPARE(table->item(0, versionColumn)->data(Qt::AccessibleDescriptionRole).toString(), version);
        QCOMPARE(table->item(0, findingsColumn)->data(Qt::AccessibleDescriptionRole).toString(), details);
        // The incident's tool tip: the cell's text, then each incident with the station's time of day.
        const QString listed =
            incident + QLatin1Char('\n') + at.toLocalTime().toString(QStringLiteral("HH:mm:ss ")) + incident;
        QCOMPARE(shownText(table->item(0, incidentsColumn)->toolTip(), &image), listed);
        QVERIFY(!image);
        QCOMPARE(table->item(0, incidentsColumn)->data(Qt::AccessibleDescriptionRole).toString(), listed);
        QTRY_VERIFY(m_window->findChild<QLabel *>(QStringLiteral("label_counts"))
                        ->text()
                        .endsWith(QStringLiteral("锁定被破坏 1 台")));
    }

    // A second program at a client's address is listed in the client's row, which says so, not as a second row and
    // not in place of the first.
    void twoConnectionsFromOneAddressAreShown()
    {
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        const int stateColumn = columnOf(table, QStringLiteral("状态"));
        QTRY_COMPARE(table->rowCount(), 1);
        QTRY_COMPARE(table->item(0, stateColumn)->text(), QStringLiteral("在线"));
        {
            NeipcChannel second(QStringLiteral("127.0.0.1"), m_server->channelPort(), defaultLinkKeys());
            QTRY_COMPARE(table->item(0, stateColumn)->text(), QStringLiteral("同一地址两个连接"));
            QCOMPARE(table->rowCount(), 1);
            QCOMPARE(colourOf(table->item(0, stateColumn)), QStringLiteral("warning"));
            bool image = true;
            QVERIFY(shownText(table->item(0, stateColumn)->toolTip(), &image).contains(QStringLiteral("冒充")));
        }
        QTRY_COMPARE(table->item(0, stateColumn)->text(), QStringLiteral("在线"));
        QCOMPARE(colourOf(table->item(0, stateColumn)), QString());
    }

    // The line above the table counts the room's states and what needs the invigilator.
    void countLine_data()
    {
        QTest::addColumn<QList<StationClient>>("clients");
        QTest::addColumn<QString>("line");
        const auto at = [](int i) { return QStringLiteral("10.0.0.%1").arg(i); };
        StationClient lockLost = fakeClient(at(2));
        lockLost.locked = true;
        QTest::newRow("an empty room") << QList<StationClient>()
                                       << QStringLiteral("在线 0 台（紧急模式 0 台），无应答 0 台，离线 0 台；共 0 台。"
                                                         "未锁定 0 台，检查提示 0 台，检查阻止 0 台，锁定被破坏 0 台");
        QTest::newRow("one of each state")
            << QList<StationClient>{fakeClient(at(1)), fakeClient(at(2), Kind::Emergency),
                                    fakeClient(at(3), Kind::NoAnswer), fakeClient(at(4), Kind::Offline)}
            << QStringLiteral("在线 2 台（紧急模式 1 台），无应答 1 台，离线 1 台；共 4 台。"
                              "未锁定 0 台，检查提示 0 台，检查阻止 0 台，锁定被破坏 0 台");
        QTest::newRow("running unlocked and the lock lost")
            << QList<StationClient>{fakeClient(at(1), Kind::Unlocked), lockLost, fakeClient(at(3))}
            << QStringLiteral("在线 3 台（紧急模式 0 台），无应答 0 台，离线 0 台；共 3 台。"
                              "未锁定 2 台，检查提示 0 台，检查阻止 0 台，锁定被破坏 0 台");
        QTest::newRow("findings counted by computer, incidents apart")
            << QList<StationClient>{withFindings(fakeClient(at(1)), {QStringLiteral("flag"), QStringLiteral("flag")}),
                                    withFindings(fakeClient(at(2)), {QStringLiteral("block")}),
                                    withFindings(fakeClient(at(3)), {QStringLiteral("flag"), QStringLiteral("block")}),
                                    withIncident(fakeClient(at(4)), QStringLiteral("terminal")),
                                    withIncident(withFindings(fakeClient(at(5), Kind::Offline),
                                                              {QStringLiteral("flag"), QStringLiteral("flag")}),
                                                 QStringLiteral("windows"))}
            << QStringLiteral("在线 4 台（紧急模式 0 台），无应答 0 台，离线 1 台；共 5 台。"
                              "未锁定 0 台，检查提示 3 台，检查阻止 2 台，锁定被破坏 2 台");
    }
    void countLine()
    {
        QFETCH(QList<StationClient>, clients);
        QFETCH(QString, line);
        QTableWidget table(0, 8);
        StationTable rows(&table);
        QCOMPARE(StationTable::describe(rows.show(clients)), line);
    }

    // Every cell's text stays readable on its row's colour: a contrast of at least 4.5:1 for every state, every
    // tone of text, and the row coloured as a whole.
    void everyRowColourIsReadable()
    {
        QTableWidget table(0, 8);
        StationTable rows(&table);
        QList<StationClient> room;
        int n = 0;
        for (const Kind kind : {Kind::Online, Kind::NoAnswer, Kind::Offline, Kind::Emergency, Kind::Unlocked}) {
            room << withFindings(fakeClient(QStringLiteral("10.0.0.%1").arg(++n), kind), {QStringLiteral("block")});
            StationClient flagged =
                withFindings(fakeClient(QStringLiteral("10.0.0.%1").arg(++n), kind), {QStringLiteral("flag")});
            // Its state in the warning colour too.
            flagged.connections = flagged.online ? 2 : 0;
            room << flagged;
        }
        rows.show(room);
        QSet<QString> pairs;
        for (int row = 0; row < table.rowCount(); ++row) {
            for (int column = 0; column < table.columnCount(); ++column) {
                const QTableWidgetItem *item = table.item(row, column);
                // Colours of its own for each cell: the desktop's could be light text on these light rows.
                QVERIFY(item->background().style() != Qt::NoBrush && item->foreground().style() != Qt::NoBrush);
                const QColor background = item->background().color();
                const QColor text = item->foreground().color();
                const double ratio = contrast(background, text);
                QVERIFY2(ratio >= 4.5,
                         qPrintable(
                             QStringLiteral("%1 on %2: %3").arg(text.name(), background.name()).arg(ratio, 0, 'f', 2)));
                pairs.insert(text.name() + background.name());
            }
        }
        // Plain, warning and alarm text on the four light rows, and one text colour on the row coloured as a whole.
        QCOMPARE(pairs.size(), 4 * 3 + 1);
    }

    // The findings stay in sight in the window as it opens, however long a state's text or a client's version:
    // those columns are cut short, with the whole text in the tool tip and for a screen reader.
    void findingsStayInSightOfTheDefaultWindow()
    {
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        auto *rows = m_window->findChild<StationTable *>();
        // The window's own refresh would put the room back: held while the long texts are looked at.
        for (QTimer *timer : m_window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            timer->stop();
        StationClient keyless = fakeClient(QStringLiteral("10.0.0.1"), Kind::NoAnswer);
        keyless.lastSeen = 0;
        keyless.version = QStringLiteral("1.2.0-221103182620-") + QString(60, QLatin1Char('x'));
        StationClient twice = withFindings(fakeClient(QStringLiteral("10.0.0.2")), {QStringLiteral("flag")});
        twice.connections = 2;
        twice.locked = true;
        twice.hook = true;
        twice.session = QStringLiteral("x11");
        rows->show({keyless, twice});

        QHeaderView *header = table->horizontalHeader();
        const QAbstractItemView *view = table;
        const int findingsColumn = columnOf(table, QStringLiteral("检查结果"));
        // Laid out for the new texts.
        QTRY_VERIFY([&] {
            for (int c = 0; c < findingsColumn; ++c) {
                if (header->sectionSize(c) != std::max(view->sizeHintForColumn(c), header->sectionSizeHint(c)))
                    return false;
            }
            return true;
        }());
        const QFontMetrics metrics(table->font());
        const int inSight = table->viewport()->width() - header->sectionViewportPosition(findingsColumn);
        QVERIFY2(inSight >= metrics.horizontalAdvance(QString(8, QChar(0x6c49))),
                 qPrintable(QStringLiteral("%1 of %2 pixels").arg(inSight).arg(table->viewport()->width())));

        for (const QString &name : {QStringLiteral("状态"), QStringLiteral("客户端版本")}) {
            const int column = columnOf(table, name);
            const QTableWidgetItem *cell = table->item(0, column);
            QVERIFY2(header->sectionSize(column) < metrics.horizontalAdvance(cell->text()), qPrintable(name));
            QCOMPARE(cell->data(Qt::AccessibleDescriptionRole).toString(), cell->text());
            bool image = true;
            QCOMPARE(shownText(cell->toolTip(), &image), cell->text());
        }
        QCOMPARE(table->item(0, columnOf(table, QStringLiteral("状态")))->text(),
                 QStringLiteral("已连接，无应答（密钥可能不一致）"));
    }

    // Every 是/否 box of the station answers Alt+Y and Alt+N, as the bare words of its buttons cannot say.
    void confirmationsAnswerAltYAndAltN_data()
    {
        QTest::addColumn<QString>("button"); // empty: closing the window
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("done");
        for (const QString &button : {QStringLiteral("btn_allOn"), QStringLiteral("btn_allOff"),
                                      QStringLiteral("btn_selectedOn"), QStringLiteral("btn_release"), QString()}) {
            const QString name = button.isEmpty() ? QStringLiteral("closing") : button;
            QTest::newRow(qPrintable(name + QStringLiteral(", Alt+Y"))) << button << int(Qt::Key_Y) << true;
            QTest::newRow(qPrintable(name + QStringLiteral(", Alt+N"))) << button << int(Qt::Key_N) << false;
        }
    }
    void confirmationsAnswerAltYAndAltN()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(bool, done);
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        QTRY_VERIFY(!m_server->clients().isEmpty() && m_server->clients().first().online);
        QTRY_COMPARE(table->rowCount(), 1);
        if (button == QLatin1String("btn_selectedOn")) {
            // Enough selected to be asked first; shown and selected without the event loop running, so that the
            // window's refresh cannot take them away before the click.
            m_window->findChild<StationTable *>()->show(fakeRoom(StationWindow::kConfirmSelectedFrom));
            table->selectAll();
        } else if (button == QLatin1String("btn_release")) {
            table->selectRow(0);
        }
        if (button.isEmpty())
            m_window->close();
        else
            QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);
        QPointer<QMessageBox> box;
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
        QCOMPARE(box->windowTitle(), QStringLiteral("确认"));
        box->activateWindow();
        QTRY_VERIFY(box->isActiveWindow());
        QTest::keyClick(box, static_cast<Qt::Key>(key), Qt::AltModifier);
        QTRY_VERIFY(!box);
        if (button.isEmpty()) {
            if (done)
                QTRY_VERIFY(!m_window->isVisible());
            else
                QVERIFY(m_window->isVisible());
            return;
        }
        // A command carried out says so in the status bar at once.
        QCOMPARE(!m_window->findChild<QStatusBar *>()->currentMessage().isEmpty(), done);
    }

    void releaseIsConfirmedFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("sent");
        QTest::newRow("confirmed") << QStringLiteral("是") << true;
        QTest::newRow("declined") << QStringLiteral("否") << false;
    }
    void releaseIsConfirmedFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, sent);
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        auto *button = m_window->findChild<QPushButton *>(QStringLiteral("btn_release"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("解除阻止"));
        QTRY_VERIFY(!m_server->clients().isEmpty() && m_server->clients().first().online);
        QSignalSpy released(AppEvent::instance(), &AppEvent::releaseRequested);
        {
            // Nothing selected: the invigilator is told so, and nothing is sent.
            ModalAnswer modal(QStringLiteral("确定"));
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_VERIFY(modal.answered());
            QCOMPARE(modal.text(), QStringLiteral("请先在表中选择考生机"));
        }
        table->selectRow(0);
        ModalAnswer modal(answer);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(modal.answered());
        QCOMPARE(modal.buttons(), QStringList({QStringLiteral("是"), QStringLiteral("否")}));
        QVERIFY2(modal.text().contains(QStringLiteral(" 1 台")), qPrintable(modal.text()));
        if (sent) {
            QTRY_COMPARE(released.count(), 1);
            QCOMPARE(released.first().first().toString(), QStringLiteral("127.0.0.1"));
        } else {
            QTest::qWait(500);
            QCOMPARE(released.count(), 0);
        }
    }

    // Addresses sort by their number, and the rows keep their clients and the selection when the room changes.
    void sortsAddressesByNumber()
    {
        QTableWidget table(0, 8);
        StationTable rows(&table);
        rows.show({fakeClient(QStringLiteral("10.0.0.10")), fakeClient(QStringLiteral("10.0.0.2")),
                   fakeClient(QStringLiteral("9.0.0.1")), fakeClient(QStringLiteral("10.0.0.1"))});
        QCOMPARE(column(table, 0), QStringList({QStringLiteral("9.0.0.1"), QStringLiteral("10.0.0.1"),
                                                QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.10")}));
        table.selectRow(2);
        QCOMPARE(rows.selectedClients(), QStringList{QStringLiteral("10.0.0.2")});

        rows.show({fakeClient(QStringLiteral("10.0.0.10")), fakeClient(QStringLiteral("10.0.0.2")),
                   fakeClient(QStringLiteral("10.0.0.3")), fakeClient(QStringLiteral("10.0.0.1"))});
        QCOMPARE(column(table, 0), QStringList({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"),
                                                QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.10")}));
        QCOMPARE(rows.selectedClients(), QStringList{QStringLiteral("10.0.0.2")});

        table.sortByColumn(0, Qt::DescendingOrder);
        rows.show({fakeClient(QStringLiteral("10.0.0.10")), fakeClient(QStringLiteral("10.0.0.2")),
                   fakeClient(QStringLiteral("10.0.0.3")), fakeClient(QStringLiteral("10.0.0.1"))});
        QCOMPARE(column(table, 0), QStringList({QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.3"),
                                                QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1")}));
    }

    // Each state has its own background on screen and its own icon, so that an offline machine and one in
    // emergency mode are told apart at a glance, and without colours.
    void eachStateLooksDifferent()
    {
        QTableWidget table(0, 8);
        table.resize(900, 400);
        StationTable rows(&table);
        rows.show({fakeClient(QStringLiteral("10.0.0.1"), Kind::Online),
                   fakeClient(QStringLiteral("10.0.0.2"), Kind::NoAnswer),
                   fakeClient(QStringLiteral("10.0.0.3"), Kind::Offline),
                   fakeClient(QStringLiteral("10.0.0.4"), Kind::Emergency),
                   fakeClient(QStringLiteral("10.0.0.5"), Kind::Unlocked)});
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        const QImage shot = table.grab().toImage();
        QList<QRgb> backgrounds;
        QList<qint64> icons;
        for (int row = 0; row < 5; ++row) {
            // The far right of the stretched last column: no text, only the row's background.
            const QRect cell = table.visualItemRect(table.item(row, 6));
            const QPoint at = table.viewport()->mapTo(&table, QPoint(cell.right() - 3, cell.center().y()));
            const QRgb pixel = shot.pixel(at * shot.devicePixelRatio());
            QVERIFY2(!backgrounds.contains(pixel), qPrintable(table.item(row, 0)->text()));
            backgrounds << pixel;
            const QIcon icon = table.item(row, 3)->icon();
            QVERIFY(!icon.isNull());
            QVERIFY(!icons.contains(icon.cacheKey()));
            icons << icon.cacheKey();
        }
    }

    // The filter shows the matching rows, and a command reaches only the selected rows it leaves in sight.
    void filterKeepsCommandsToWhatIsShown()
    {
        auto *filter = m_window->findChild<QLineEdit *>(QStringLiteral("edit_filter"));
        auto *rows = m_window->findChild<StationTable *>();
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        QVERIFY(filter && rows && table);
        rows->show(fakeRoom(12));
        QTest::keyClicks(filter, QStringLiteral("10.0.0.1"));
        QCOMPARE(column(*table, 0), QStringList({QStringLiteral("10.0.0.10"), QStringLiteral("10.0.0.11"),
                                                 QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.13")}));
        table->selectAll();
        QCOMPARE(m_window->selectedClients().size(), 4);
        filter->clear();
        QCOMPARE(column(*table, 0).size(), 12);
    }

    // Commands to many selected machines are as easily a slip as the room-wide ones: asked first, naming how
    // many; a few go out at once.
    void manySelectedAreConfirmedFirst_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("title"); // of the box that comes up
        QTest::newRow("4: sent at once, the unreached told") << 4 << QStringLiteral("警告");
        QTest::newRow("5: asked") << 5 << QStringLiteral("确认");
        QTest::newRow("40: asked") << 40 << QStringLiteral("确认");
    }
    void manySelectedAreConfirmedFirst()
    {
        QFETCH(int, selected);
        QFETCH(QString, title);
        auto *rows = m_window->findChild<StationTable *>();
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        // The fakes are shown and selected without the event loop running, so the window's own refresh cannot
        // take them away before the click.
        rows->show(fakeRoom(selected));
        table->selectAll();
        ModalAnswer modal(title == QStringLiteral("确认") ? QStringLiteral("否") : QStringLiteral("确定"));
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btn_selectedOn")), Qt::LeftButton);
        QTRY_VERIFY(modal.answered());
        QCOMPARE(modal.title(), title);
        QVERIFY2(modal.text().contains(QStringLiteral(" %1 台").arg(selected)), qPrintable(modal.text()));
        if (title == QStringLiteral("确认"))
            QCOMPARE(modal.buttons(), QStringList({QStringLiteral("是"), QStringLiteral("否")}));
    }

    // Closing the station drops every client: only a deliberate 是 closes it; Enter and Esc keep it open.
    void closingIsConfirmedFirst_data()
    {
        QTest::addColumn<int>("key"); // 0: click the button instead
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Enter") << int(Qt::Key_Return) << QString() << false;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << QString() << false;
        QTest::newRow("否") << 0 << QStringLiteral("否") << false;
        QTest::newRow("是") << 0 << QStringLiteral("是") << true;
    }
    void closingIsConfirmedFirst()
    {
        QFETCH(int, key);
        QFETCH(QString, button);
        QFETCH(bool, closes);
        QTRY_VERIFY(!m_server->clients().isEmpty() && m_server->clients().first().connected);
        QString text;
        bool keyed = false;
        ModalAnswer modal(button, [&](QMessageBox *box) {
            text = box->text();
            if (key != 0) {
                QTest::keyClick(box, static_cast<Qt::Key>(key));
                keyed = true;
            }
        });
        m_window->close();
        QVERIFY(m_window->isVisible());
        QTRY_VERIFY(modal.answered() || keyed);
        QVERIFY2(text.contains(QStringLiteral(" 1 台")), qPrintable(text));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        if (closes) {
            QTRY_VERIFY(!m_window->isVisible());
        } else {
            QTest::qWait(200);
            QVERIFY(m_window->isVisible());
        }
    }

    // A screen reader names every button, field and the table.
    void everyControlHasAName()
    {
        QStringList unnamed;
        collectUnnamed(QAccessible::queryAccessibleInterface(m_window.get()), unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    }

    // From the table, Tab reaches the command buttons instead of walking the cells.
    void tabLeavesTheTable()
    {
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        QTRY_COMPARE(table->rowCount(), 1);
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        table->setFocus();
        table->setCurrentCell(0, 0);
        QTRY_VERIFY(table->hasFocus());
        QTest::keyClick(table, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_window->findChild<QPushButton *>(QStringLiteral("btn_allOn")));
    }

    // The addresses are readable from a step away, and Ctrl+plus/minus zoom the table.
    void zoomsWithTheKeyboard()
    {
        QTableWidget *table = m_window->findChild<QTableWidget *>(QStringLiteral("table_clients"));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        const int start = digitHeight(table->font());
        QVERIFY2(start >= 14, qPrintable(QString::number(start)));
        QTest::keyClick(m_window.get(), Qt::Key_Equal, Qt::ControlModifier);
        QVERIFY(digitHeight(table->font()) > start);
        QTest::keyClick(m_window.get(), Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(m_window.get(), Qt::Key_Minus, Qt::ControlModifier);
        QVERIFY(digitHeight(table->font()) < start);
        QTest::keyClick(m_window.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(digitHeight(table->font()), start);
    }

private:
    static StationServer::Config config()
    {
        StationServer::Config c;
        c.address = QHostAddress(QHostAddress::LocalHost);
        c.keys = defaultLinkKeys();
        c.version = QStringLiteral("station");
        c.discoverPort = neipc::kDiscoverPort;
        c.group = QString::fromLatin1(neipc::kGroup);
        return c;
    }

    std::unique_ptr<StationServer> m_server;
    std::unique_ptr<StationWindow> m_window;
    std::unique_ptr<NeipcChannel> m_channel;
    std::unique_ptr<QSignalSpy> m_spy;
};

QTEST_MAIN(TestStationWindow)
#include "tst_stationwindow.moc"
