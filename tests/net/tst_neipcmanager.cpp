#include "station/StationServer.h"
#include "support/FakeStation.h"
#include "support/LinkKeys.h"
#include "support/NetPair.h"
#include "vlm/App/AppEvent.h"
#include "vlm/Neipc/NeipcAdmission.h"
#include "vlm/Neipc/NeipcManager.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkInterface>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {
const QString kStationVersion = QStringLiteral("9.8.7-station");

struct LogLine
{
    QString thread;
    QString text;
};
QMutex g_logMutex;
QList<LogLine> g_log;
QtMessageHandler g_previous = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        const QMutexLocker lock(&g_logMutex);
        g_log << LogLine{QThread::currentThread()->objectName(), message};
    }
    if (type != QtDebugMsg)
        g_previous(type, context, message);
}

QList<LogLine> logLines(const QString &text)
{
    const QMutexLocker lock(&g_logMutex);
    QList<LogLine> found;
    for (const LogLine &l : qAsConst(g_log)) {
        if (l.text == text)
            found << l;
    }
    return found;
}

QStringList logTextsStartingWith(const QString &prefix)
{
    const QMutexLocker lock(&g_logMutex);
    QStringList found;
    for (const LogLine &l : qAsConst(g_log)) {
        if (l.text.startsWith(prefix))
            found << l.text;
    }
    return found;
}

// What the manager tells the rest of the client, in the order the main thread receives it.
class HubLog : public QObject
{
public:
    struct Event
    {
        enum Kind
        {
            List,
            Link,
            Emergency,
        } kind;
        QStringList ips; // List: the addresses in list order
        QJsonArray list;
        bool flag = false;
        QString ip;
    };
    QList<Event> events;

    HubLog()
    {
        AppEvent *hub = AppEvent::instance();
        connect(hub, &AppEvent::neipcsUpdated, this, [this](const QJsonArray &list) {
            Event e{Event::List, {}, list, false, {}};
            for (const QJsonValue &v : list)
                e.ips << v.toObject().value(QStringLiteral("ip")).toString();
            events << e;
        });
        connect(hub, &AppEvent::neipcConnStateChanged, this, [this](bool isConn, const QString &ip) {
            events << Event{Event::Link, {}, {}, isConn, ip};
        });
        connect(hub, &AppEvent::emergency, this, [this](bool enable) {
            events << Event{Event::Emergency, {}, {}, enable, {}};
        });
    }

    QList<Event> of(Event::Kind kind) const
    {
        QList<Event> list;
        for (const Event &e : events) {
            if (e.kind == kind)
                list << e;
        }
        return list;
    }
    QStringList lastList() const
    {
        const QList<Event> lists = of(Event::List);
        return lists.isEmpty() ? QStringList{QStringLiteral("(none)")} : lists.last().ips;
    }
};
} // namespace

class TestNeipcManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("network namespaces need root");
        g_previous = qInstallMessageHandler(captureLog);
    }

    void init()
    {
        {
            const QMutexLocker lock(&g_logMutex);
            g_log.clear();
        }
        m_pair = std::make_unique<NetPair>();
        QVERIFY2(m_pair->ok(), qPrintable(m_pair->error()));
        // Room for several stations on the station's side, reachable from the client's.
        QVERIFY2(m_pair->addStationAddresses({QStringLiteral("10.214.0.9"), QStringLiteral("10.214.0.10")}),
                 qPrintable(m_pair->error()));
        m_hub = std::make_unique<HubLog>();
    }

    void cleanup()
    {
        m_manager.reset();
        m_stations.clear();
        m_fake.reset();
        m_sender.reset();
        m_hub.reset();
        m_pair.reset();
    }

    void announcedStationIsListedFromTheWorkerThread()
    {
        startManager();
        const QString ip = m_pair->address(NetPair::B);
        StationServer *station = startStation(ip);
        QTRY_COMPARE(m_hub->lastList(), QStringList{ip});
        // Listed once connected; described once its Auth message has come.
        const auto lastEntry = [this] { return m_hub->of(HubLog::Event::List).last().list.first().toObject(); };
        QTRY_COMPARE(lastEntry().value(QStringLiteral("version")).toString(), kStationVersion);
        const QJsonObject entry = lastEntry();
        QCOMPARE(entry.value(QStringLiteral("port")).toInt(), 54080);
        QCOMPARE(entry.value(QStringLiteral("auth")).toString(), QStringLiteral("考场 %1").arg(ip));
        QVERIFY(entry.value(QStringLiteral("time")).toDouble() > 1600000000);

        const QList<HubLog::Event> links = m_hub->of(HubLog::Event::Link);
        QCOMPARE(links.size(), 1);
        QVERIFY(links.first().flag);
        QCOMPARE(links.first().ip, ip);

        // The preferred address is the default loopback one: the only channel is the announced station's.
        QList<LogLine> connects;
        QList<LogLine> discovery;
        {
            const QMutexLocker lock(&g_logMutex);
            for (const LogLine &l : qAsConst(g_log)) {
                if (l.text.startsWith(QLatin1String("connect to")))
                    connects << l;
                if (l.text.startsWith(QLatin1String("Neipc discovery: listening on")))
                    discovery << l;
            }
        }
        // The station was found by discovery on a thread of its own, so that a flood of announcements does not
        // hold up the channels.
        QCOMPARE(discovery.size(), 1);
        QCOMPARE(discovery.first().thread, QStringLiteral("0xDiscover"));
        QVERIFY(discovery.first().text.contains(m_pair->address(NetPair::A)));
        QCOMPARE(connects.size(), 1);
        QCOMPARE(connects.first().text, QStringLiteral("connect to %1 54233").arg(ip));
        // The link's log lines carry the worker thread's name.
        QCOMPARE(connects.first().thread, QStringLiteral("0xNeipc"));
        QCOMPARE(logLines(QStringLiteral("Neipc connected")).size(), 1);

        // The station hears the client.
        QTRY_VERIFY(!station->clients().isEmpty() && station->clients().first().online);
        QCOMPARE(station->clients().first().ip, m_pair->address(NetPair::A));
    }

    void listOrderAndLinkState()
    {
        startManager();
        startStation(QStringLiteral("10.214.0.9"));
        startStation(QStringLiteral("10.214.0.10"));
        // By address text, not by number.
        QTRY_COMPARE(m_hub->lastList(), QStringList({QStringLiteral("10.214.0.10"), QStringLiteral("10.214.0.9")}));

        emit AppEvent::instance()->neipcPrefer(QStringLiteral("10.214.0.9"));
        QTRY_COMPARE(m_hub->lastList(), QStringList({QStringLiteral("10.214.0.9"), QStringLiteral("10.214.0.10")}));

        // From two stations to one: still connected, nothing to report.
        m_stations.removeAt(1);
        QTRY_COMPARE(m_hub->lastList(), QStringList{QStringLiteral("10.214.0.9")});
        m_stations.clear();
        QTRY_COMPARE(m_hub->lastList(), QStringList());

        const QList<HubLog::Event> links = m_hub->of(HubLog::Event::Link);
        QCOMPARE(links.size(), 2);
        QVERIFY(links.at(0).flag);
        QVERIFY(!links.at(1).flag);
        QCOMPARE(links.at(1).ip, QString());
        QCOMPARE(logLines(QStringLiteral("Neipcs lost")).size(), 1);
        // Published every second whether or not anything changed.
        const int lists = m_hub->of(HubLog::Event::List).size();
        QTRY_VERIFY_WITH_TIMEOUT(m_hub->of(HubLog::Event::List).size() >= lists + 2, 5000);
        QCOMPARE(m_hub->lastList(), QStringList());
    }

    // The commanding station has just been heard from: the list the page gets right before the command
    // shows it, even after a silence that had taken it off the list.
    void emergencyRefreshesTheListFirst()
    {
        startManager();
        const QString ip = m_pair->address(NetPair::B);
        const QByteArray key("0123456789abcdef");
        QVERIFY(connectFakeStation(ip, key));
        QTRY_COMPARE(m_hub->lastList(), QStringList{ip});
        // Silent for three ticks: off the list.
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->lastList(), QStringList(), 10000);

        m_fake->send(FakeStation::messageFrame(R"({"type":"Emergency","data":{"enable":true}})", key));
        QTRY_COMPARE(m_hub->of(HubLog::Event::Emergency).size(), 1);
        const QList<HubLog::Event> events = m_hub->events;
        int at = 0;
        while (events.at(at).kind != HubLog::Event::Emergency)
            ++at;
        QVERIFY(events.at(at).flag);
        int list = at;
        while (list > 0 && events.at(list).kind != HubLog::Event::List)
            --list;
        QCOMPARE(events.at(list).kind, HubLog::Event::List);
        QCOMPARE(events.at(list).ips, QStringList{ip});
    }

    // The client's main side tells its status through the hub, before and after a station appears; a station's
    // release comes back through the hub, to the main thread.
    void lockStatusAndReleaseCrossTheLink()
    {
        startManager();
        emit AppEvent::instance()->lockStatusChanged(LockStatus{true, true, {}});
        const QString ip = m_pair->address(NetPair::B);
        StationServer *station = startStation(ip);
        const auto client = [station] {
            return station->clients().isEmpty() ? StationClient() : station->clients().first();
        };
        QTRY_VERIFY_WITH_TIMEOUT(client().locked.has_value(), 10000);
        QVERIFY(*client().locked);
        QVERIFY(client().hook);

        const CheckState remote{QStringLiteral("remote"), QStringLiteral("block"), QStringLiteral("远程桌面正在运行"),
                                QStringLiteral("xrdp")};
        emit AppEvent::instance()->lockStatusChanged(LockStatus{true, false, {remote}});
        QTRY_VERIFY(!client().hook);
        QCOMPARE(int(client().checks.size()), 1);
        QCOMPARE(client().checks.front().title, remote.title);

        QStringList releases;
        QObject mainSide;
        connect(AppEvent::instance(), &AppEvent::releaseRequested, &mainSide, [&](const QString &from) {
            QVERIFY(QThread::currentThread() == mainSide.thread());
            releases << from;
        });
        const QString clientIp = m_pair->address(NetPair::A);
        QCOMPARE(station->sendRelease({clientIp}), QStringList{clientIp});
        QTRY_COMPARE(releases, QStringList{ip});
        QCOMPARE(logLines(QStringLiteral("release sent to %1").arg(clientIp)).size(), 1);
        const QList<LogLine> obeyed = logLines(QStringLiteral("Release by %1").arg(ip));
        QCOMPARE(obeyed.size(), 1);
        QCOMPARE(obeyed.first().thread, QStringLiteral("0xNeipc"));
    }

    void preferredAddresses_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("channel");
        QTest::newRow("subnet broadcast is an address like any other") << QStringLiteral("192.168.1.255") << true;
        QTest::newRow("limited broadcast") << QStringLiteral("255.255.255.255") << false;
        QTest::newRow("link-local") << QStringLiteral("169.254.1.1") << false;
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << false;
    }

    void preferredAddresses()
    {
        QFETCH(QString, ip);
        QFETCH(bool, channel);
        startManager();
        emit AppEvent::instance()->neipcPrefer(ip);
        // Handled in order on the worker thread: once the second has its channel, the first was decided.
        emit AppEvent::instance()->neipcPrefer(QStringLiteral("192.168.7.7"));
        QTRY_COMPARE(logLines(QStringLiteral("connect to 192.168.7.7 54233")).size(), 1);
        QCOMPARE(logLines(QStringLiteral("connect to %1 54233").arg(ip)).size(), channel ? 1 : 0);
        // Asking again for a station already known makes no second channel.
        emit AppEvent::instance()->neipcPrefer(QStringLiteral("192.168.7.7"));
        emit AppEvent::instance()->neipcPrefer(QStringLiteral("192.168.7.8"));
        QTRY_COMPARE(logLines(QStringLiteral("connect to 192.168.7.8 54233")).size(), 1);
        QCOMPARE(logLines(QStringLiteral("connect to 192.168.7.7 54233")).size(), 1);
    }

    void teardownClosesEveryChannel()
    {
        startManager();
        StationServer *station = startStation(m_pair->address(NetPair::B));
        QTRY_VERIFY(!station->clients().isEmpty() && station->clients().first().online);
        m_manager.reset();
        QTRY_VERIFY(!station->clients().first().connected);
    }

    // Anyone on the segment can announce from as many addresses as it likes: the client lets in a few new ones a
    // second, lets go of those that do not answer after a few tries, and says so once a minute.
    void floodOfAnnouncingAddressesIsBounded()
    {
        QStringList sources;
        QStringList lines;
        for (int i = 1; i <= 24; ++i) {
            sources << QStringLiteral("10.214.1.%1").arg(i);
            lines << QStringLiteral("addr add %1/32 dev %2").arg(sources.last(), NetPair::interfaceName(NetPair::B));
        }
        QVERIFY2(m_pair->ipBatch(NetPair::B, lines), qPrintable(m_pair->error()));
        std::vector<std::unique_ptr<QUdpSocket>> senders;
        m_pair->in(NetPair::B, [&] {
            for (const QString &source : qAsConst(sources)) {
                senders.push_back(std::make_unique<QUdpSocket>());
                senders.back()->bind(QHostAddress(source), 0);
                senders.back()->setMulticastInterface(
                    QNetworkInterface::interfaceFromName(NetPair::interfaceName(NetPair::B)));
            }
        });
        QElapsedTimer clock;
        clock.start();
        startManager();
        const QByteArray datagram =
            aesEncrypt(R"({"type":"Discover","time":1,"ckey":"0123456789abcdef"})", "valmoradiscovery");
        // Until some were let go for not answering (nobody listens on these addresses), and a while after.
        QElapsedTimer flood;
        flood.start();
        while (flood.elapsed() < 8000 || logTextsStartingWith(QStringLiteral("Station 10.214.1."))
                                             .filter(QStringLiteral("did not answer"))
                                             .isEmpty()) {
            QVERIFY2(flood.elapsed() < 60000, "no station was let go for not answering");
            for (const auto &sender : senders)
                sender->writeDatagram(datagram, QHostAddress(QString::fromLatin1(neipc::kGroup)), neipc::kDiscoverPort);
            QTest::qWait(200);
        }
        m_manager.reset();
        const qint64 seconds = clock.elapsed() / 1000 + 1;
        const int connects = logTextsStartingWith(QStringLiteral("connect to 10.214.1.")).size();
        QVERIFY2(connects > NeipcAdmission::kMaxNewPerSecond && connects <= NeipcAdmission::kMaxNewPerSecond * seconds,
                 qPrintable(QStringLiteral("%1 connections in %2 s").arg(connects).arg(seconds)));
        QCOMPARE(logTextsStartingWith(QStringLiteral("Station 10.214.1.")).filter(QStringLiteral("ignored")).size(), 1);
        QCOMPARE(
            logTextsStartingWith(QStringLiteral("Station 10.214.1.")).filter(QStringLiteral("did not answer")).size(),
            1);
    }

    // Sixteen addresses announce until the client has taken them all, and are then gone (their tries hang,
    // unanswered); then the room's station starts: its command reaches the client without waiting for them to
    // expire.
    void unreachableStationsDoNotKeepTheRealOneOut()
    {
        QStringList add;
        QStringList remove;
        std::vector<std::unique_ptr<QUdpSocket>> senders;
        for (int i = 1; i <= NeipcAdmission::kMaxStations; ++i) {
            const QString source = QStringLiteral("10.214.2.%1").arg(i);
            add << QStringLiteral("addr add %1/32 dev %2").arg(source, NetPair::interfaceName(NetPair::B));
            remove << QStringLiteral("addr del %1/32 dev %2").arg(source, NetPair::interfaceName(NetPair::B));
        }
        QVERIFY2(m_pair->ipBatch(NetPair::B, add), qPrintable(m_pair->error()));
        m_pair->in(NetPair::B, [&] {
            for (int i = 1; i <= NeipcAdmission::kMaxStations; ++i) {
                senders.push_back(std::make_unique<QUdpSocket>());
                senders.back()->bind(QHostAddress(QStringLiteral("10.214.2.%1").arg(i)), 0);
                senders.back()->setMulticastInterface(
                    QNetworkInterface::interfaceFromName(NetPair::interfaceName(NetPair::B)));
            }
        });
        startManager();
        const QByteArray datagram =
            aesEncrypt(R"({"type":"Discover","time":1,"ckey":"0123456789abcdef"})", "valmoradiscovery");
        const auto tried = [] { return logTextsStartingWith(QStringLiteral("connect to 10.214.2.")).size(); };
        QElapsedTimer flood;
        flood.start();
        while (tried() < NeipcAdmission::kMaxStations) {
            QVERIFY2(flood.elapsed() < 30000, qPrintable(QStringLiteral("%1 tried").arg(tried())));
            for (const auto &sender : senders)
                sender->writeDatagram(datagram, QHostAddress(QString::fromLatin1(neipc::kGroup)), neipc::kDiscoverPort);
            QTest::qWait(300);
        }
        senders.clear();
        QVERIFY2(m_pair->ipBatch(NetPair::B, remove), qPrintable(m_pair->error()));

        QElapsedTimer sinceAnnounced;
        sinceAnnounced.start();
        StationServer *station = startStation(m_pair->address(NetPair::B));
        QTRY_VERIFY_WITH_TIMEOUT(!station->clients().isEmpty() && station->clients().first().online, 30000);
        station->sendEmergency(true);
        QTRY_COMPARE_WITH_TIMEOUT(m_hub->of(HubLog::Event::Emergency).size(), 1, 30000);
        qInfo("the room's station's command reached the client %lld ms after its first announcement",
              sinceAnnounced.elapsed());
    }

    // A station that announces only until the client has connected, and then says nothing for longer than the
    // silence after which an unconnected station is let go: its connection is up, and its command still counts.
    void connectedStationIsKeptThroughSilence()
    {
        startManager();
        const QString ip = m_pair->address(NetPair::B);
        const QByteArray key("0123456789abcdef");
        QVERIFY(connectFakeStation(ip, key));
        QTest::qWait(int(NeipcAdmission::kSilentDropMs) + 10000);
        QVERIFY(logTextsStartingWith(QStringLiteral("Station %1").arg(ip)).isEmpty());
        QCOMPARE(m_fake->connections(), 1);
        m_fake->send(FakeStation::messageFrame(R"({"type":"Emergency","data":{"enable":true}})", key));
        QTRY_COMPARE(m_hub->of(HubLog::Event::Emergency).size(), 1);
    }

private:
    void startManager()
    {
        // The worker thread starts inside the client's namespace, and so does everything it creates.
        m_pair->in(NetPair::A, [this] {
            m_manager =
                std::make_unique<NeipcManager>(NeipcManager::Config{defaultLinkKeys(), QStringLiteral("127.0.0.1")});
            m_manager->start();
        });
    }

    StationServer *startStation(const QString &ip)
    {
        StationServer::Config c;
        c.address = QHostAddress(ip);
        c.keys = defaultLinkKeys();
        c.auth = QStringLiteral("考场 %1").arg(ip);
        c.version = kStationVersion;
        c.channelPort = neipc::kChannelPort;
        c.discoverPort = neipc::kDiscoverPort;
        c.group = QString::fromLatin1(neipc::kGroup);
        auto station = std::make_shared<StationServer>(c);
        bool started = false;
        QString error;
        m_pair->in(NetPair::B, [&] { started = station->start(&error); });
        if (!started)
            qWarning() << "station" << ip << "did not start:" << error;
        m_stations.append(station);
        return station.get();
    }

    // A station that is not a StationServer at `ip`: announced until the client, whose discovery starts with its
    // thread, has connected, then given its key frame and one Auth, and nothing more.
    bool connectFakeStation(const QString &ip, const QByteArray &key)
    {
        m_pair->in(NetPair::B, [&] {
            m_fake = std::make_unique<FakeStation>(QHostAddress(ip), neipc::kChannelPort);
            m_sender = std::make_unique<QUdpSocket>();
            m_sender->bind(QHostAddress(ip), 0);
            m_sender->setMulticastInterface(QNetworkInterface::interfaceFromName(NetPair::interfaceName(NetPair::B)));
        });
        if (!QTest::qWaitFor([&] { return announce(key), m_fake->connected(); }))
            return false;
        m_fake->send(FakeStation::keyFrame(key, "ValmoraFrameKeyz") +
                     FakeStation::messageFrame(R"({"type":"Auth","data":{"version":"v"}})", key));
        return true;
    }

    // One announcement of a station that is not a StationServer, through the sender made in its namespace.
    void announce(const QByteArray &key)
    {
        m_sender->writeDatagram(
            aesEncrypt(R"({"type":"Discover","time":1,"ckey":")" + key + R"("})", "valmoradiscovery"),
            QHostAddress(QString::fromLatin1(neipc::kGroup)), neipc::kDiscoverPort);
    }

    std::unique_ptr<NetPair> m_pair;
    std::unique_ptr<HubLog> m_hub;
    std::unique_ptr<NeipcManager> m_manager;
    QList<std::shared_ptr<StationServer>> m_stations;
    std::unique_ptr<FakeStation> m_fake;
    std::unique_ptr<QUdpSocket> m_sender;
};

QTEST_GUILESS_MAIN(TestNeipcManager)
#include "tst_neipcmanager.moc"
