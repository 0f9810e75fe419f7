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
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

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

// "": the table's own colour; "red"; "warning": a colour of its own that is not red.
QString colourOf(const QTableWidgetItem *item)
{
    if (item->foreground().style() == Qt::NoBrush)
        return QString();
    return item->foreground().color() == QColor(Qt::red) ? QStringLiteral("red") : QStringLiteral("warning");
}
enum class Kind
{
    Online,
    NoAnswer,
    Offline,
    Emergency,
};

StationClient fakeClient(const QString &ip, Kind kind = Kind::Online)
{
    StationClient c;
    c.ip = ip;
    c.version = QStringLiteral("1.2.0-221103182620");
    c.lastSeen = 1700000000;
    c.connected = kind != Kind::Offline;
    c.online = kind == Kind::Online || kind == Kind::Emergency;
    c.emergency = kind == Kind::Emergency;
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

    // What the invigilator sees of a client's lock and findings: red where the exam is not protected or a check
    // holds it back, the warning colour for findings that only deserve a look.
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
                                          << QStringLiteral("red") << QString() << QString();
        QTest::newRow("locked, the lock does not hold")
            << true << LockStatus{true, false, {}} << QStringLiteral("未锁定") << QStringLiteral("red") << QString()
            << QString();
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
        QTableWidget table(0, 7);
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
        QTableWidget table(0, 7);
        table.resize(900, 400);
        StationTable rows(&table);
        rows.show({fakeClient(QStringLiteral("10.0.0.1"), Kind::Online),
                   fakeClient(QStringLiteral("10.0.0.2"), Kind::NoAnswer),
                   fakeClient(QStringLiteral("10.0.0.3"), Kind::Offline),
                   fakeClient(QStringLiteral("10.0.0.4"), Kind::Emergency)});
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        const QImage shot = table.grab().toImage();
        QList<QRgb> backgrounds;
        QList<qint64> icons;
        for (int row = 0; row < 4; ++row) {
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
