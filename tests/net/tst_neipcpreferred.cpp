/*
 * Runs the client's station manager in one side of a network pair and two station servers in the
 * other, then fills in the address dialog with real key presses and a mouse click. Every list the
 * client publishes through the application event hub is copied into m_listed. The test polls that
 * copy and the silent station's client records until the entered address is reached and listed
 * first. Both config singletons are pointed at files in a temporary folder before the test runs,
 * so the preferred address it saves lands there.
 */
#include "common/neipc/NeipcMessages.h"
#include "station/StationServer.h"
#include "support/LinkKeys.h"
#include "support/NetPair.h"
#include "support/TypeKeys.h"
#include "vlm/App/AppEvent.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/Neipc/NeipcManager.h"
#include "vlm/NeipcUi/NeipcInput.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

// A station whose announcements never reach the client is connected once its address has been entered in the
// address dialog, and is listed before the stations the client found by itself.
class TestNeipcPreferred : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<NetPair> m_pair;
    std::unique_ptr<NeipcManager> m_manager;
    // Shared pointers keep every station alive until cleanupTestCase clears the list; the raw
    // pointer startStation returns is valid only that long.
    QList<std::shared_ptr<StationServer>> m_stations;
    // A placeholder until the first publish replaces it, so a failed comparison shows that no list
    // ever arrived rather than an empty one.
    QStringList m_listed{QStringLiteral("(none yet)")};

    // Returns the station even when it failed to start; the failure is only logged, and a later
    // wait on the station then times out.
    StationServer *startStation(const QString &ip, quint16 discoverPort)
    {
        StationServer::Config c;
        c.address = QHostAddress(ip);
        c.keys = defaultLinkKeys();
        c.auth = ip;
        c.version = QStringLiteral("station");
        c.channelPort = neipc::kChannelPort;
        // The discovery port is what makes a station audible or silent to the client: the silent
        // one gets kDiscoverPort + 1.
        c.discoverPort = discoverPort;
        c.group = QString::fromLatin1(neipc::kGroup);
        auto station = std::make_shared<StationServer>(c);
        bool started = false;
        QString error;
        // The server is started inside side B so it binds there; started is read right after, so
        // the result relies on the lambda having run when in() returns.
        m_pair->in(NetPair::B, [&] { started = station->start(&error); });
        if (!started)
            qWarning() << "station" << ip << "did not start:" << error;
        m_stations.append(station);
        return station.get();
    }

private slots:
    void initTestCase()
    {
        // The network pair needs root, so the whole case is skipped for other users.
        if (::geteuid() != 0)
            QSKIP("network namespaces need root");
        QVERIFY(m_dir.isValid());
        // Both configs live in the temporary folder, where the test later reads Neipc/PreferIp
        // back.
        CAppConfig::instance()->init(m_dir.filePath(QStringLiteral("Setting.ini")), true, 0);
        CUserConfig::instance()->init(m_dir.filePath(QStringLiteral("user.ini")), false, 0);
        // Each publish replaces the copy with the entries' ip fields in their published order,
        // which the comparisons depend on.
        connect(AppEvent::instance(), &AppEvent::neipcsUpdated, this, [this](const QJsonArray &list) {
            m_listed.clear();
            for (const QJsonValue &v : list)
                m_listed << v.toObject().value(QStringLiteral("ip")).toString();
        });
    }

    void cleanupTestCase()
    {
        // Manager and stations were made inside the pair's sides, so they go before the pair
        // itself.
        m_manager.reset();
        m_stations.clear();
        m_pair.reset();
        // Writes pending settings to the files in the temporary folder.
        CUserConfig::instance()->sync();
        CAppConfig::instance()->sync();
    }

    void stationEnteredInTheDialogIsReachedAndListedFirst()
    {
        m_pair = std::make_unique<NetPair>();
        QVERIFY2(m_pair->ok(), qPrintable(m_pair->error()));
        // Both station addresses must exist before the servers bind to them.
        QVERIFY2(m_pair->addStationAddresses({QStringLiteral("10.214.0.9"), QStringLiteral("10.214.0.10")}),
                 qPrintable(m_pair->error()));
        // The manager is built and started inside side A, so its sockets belong to the client
        // side.
        m_pair->in(NetPair::A, [this] {
            m_manager =
                std::make_unique<NeipcManager>(NeipcManager::Config{defaultLinkKeys(), QStringLiteral("127.0.0.1")});
            m_manager->start();
        });

        // 10.214.0.10 announces itself; 10.214.0.9 announces on a port the client does not listen to, so to
        // the client it is silent. By address text the silent one would come second.
        startStation(QStringLiteral("10.214.0.10"), neipc::kDiscoverPort);
        StationServer *silent = startStation(QStringLiteral("10.214.0.9"), neipc::kDiscoverPort + 1);
        // Waits up to 10 s for the list to hold only the announcing station.
        QTRY_COMPARE_WITH_TIMEOUT(m_listed, QStringList{QStringLiteral("10.214.0.10")}, 10000);
        // Confirms no client has reached the silent station before its address is entered.
        QVERIFY(silent->clients().isEmpty());

        NeipcInput dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto *first = dialog.findChild<QLineEdit *>(QStringLiteral("ip_1"));
        // Focus and select-all make the typed text go into this field and replace whatever it
        // held.
        first->setFocus(Qt::TabFocusReason);
        first->selectAll();
        QVERIFY(typeKeys(QStringLiteral("10.214.0.9")));
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btn_accept")), Qt::LeftButton);
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        // After acceptance the list holds both stations, with the entered one first.
        QTRY_COMPARE_WITH_TIMEOUT(m_listed, QStringList({QStringLiteral("10.214.0.9"), QStringLiteral("10.214.0.10")}),
                                  10000);
        // The client must connect and be online at the silent station, though it never heard it
        // announce.
        QTRY_VERIFY(!silent->clients().isEmpty() && silent->clients().first().online);
        // The connection must come from the client side's address.
        QCOMPARE(silent->clients().first().ip, m_pair->address(NetPair::A));
        // The accepted address is saved as the preferred one.
        QCOMPARE(CUserConfig::instance()->getString(QStringLiteral("Neipc/PreferIp"), QString()),
                 QStringLiteral("10.214.0.9"));
    }
};

// Widget main, since the test shows a dialog.
QTEST_MAIN(TestNeipcPreferred)
#include "tst_neipcpreferred.moc"
