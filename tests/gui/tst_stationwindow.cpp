#include "common/neipc/NeipcMessages.h"
#include "station/StationServer.h"
#include "station/StationWindow.h"
#include "support/LinkKeys.h"
#include "support/ModalAnswer.h"
#include "vlm/App/AppEvent.h"
#include "vlm/Neipc/NeipcChannel.h"

#include <QLabel>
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
