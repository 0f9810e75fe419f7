#include "common/crypto/aes.h"
#include "common/neipc/NeipcMessages.h"
#include "support/LinkKeys.h"
#include "support/MessageLog.h"
#include "support/NetPair.h"
#include "vlm/Neipc/NeipcDiscover.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {
const QByteArray kKey("valmoradiscovery");

QByteArray datagram(const QByteArray &json, const QByteArray &key = kKey)
{
    return aesEncrypt(json, key);
}

QByteArray announcement(const QByteArray &ckey)
{
    return datagram(R"({"type":"Discover","time":1700000000,"ckey":")" + ckey + R"("})");
}

// The announcements seen so far, as "ip ckey".
QStringList reports(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).toString() + QLatin1Char(' ') + QString::fromUtf8(args.at(1).toByteArray());
    return list;
}
} // namespace

class TestNeipcDiscover : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("network namespaces need root");
        messagelog::install();
    }

    void init()
    {
        m_pair = std::make_unique<NetPair>();
        QVERIFY2(m_pair->ok(), qPrintable(m_pair->error()));
    }

    void cleanup()
    {
        if (m_pair)
            m_pair->leave();
        m_senders.clear();
        m_discover.reset();
        m_pair.reset();
    }

    // What a station on the other side of the link sends, and whether the client reports it. Each datagram is
    // followed by a good one, which also shows that a dropped datagram leaves the next unaffected.
    void reportsValidAnnouncementsOnly_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("ckey"); // of the report, or null for none
        QTest::newRow("valid") << announcement("ABCDEFGHabcdefgh") << QStringLiteral("ABCDEFGHabcdefgh");
        QTest::newRow("no ckey: empty key")
            << datagram(R"({"type":"Discover","time":1700000000})") << QStringLiteral("");
        QTest::newRow("no time") << datagram(R"({"type":"Discover","ckey":"k"})") << QStringLiteral("k");
        QTest::newRow("unknown members ignored")
            << datagram(R"({"type":"Discover","ckey":"k","room":3,"time":5})") << QStringLiteral("k");
        QTest::newRow("lower-case type") << datagram(R"({"type":"discover","ckey":"k"})") << QString();
        QTest::newRow("no type") << datagram(R"({"ckey":"k"})") << QString();
        QTest::newRow("type a number") << datagram(R"({"type":5,"ckey":"k"})") << QString();
        QTest::newRow("time in milliseconds")
            << datagram(R"({"type":"Discover","time":1700000000000,"ckey":"k"})") << QString();
        QTest::newRow("time with a fraction") << datagram(R"({"type":"Discover","time":1.5,"ckey":"k"})") << QString();
        QTest::newRow("ckey a number") << datagram(R"({"type":"Discover","ckey":1234})") << QString();
        QTest::newRow("not JSON") << datagram("Discover k") << QString();
        QTest::newRow("another discovery key")
            << datagram(R"({"type":"Discover","ckey":"k"})", "otherdiscoverykey") << QString();
        QTest::newRow("plain text") << QByteArray(R"({"type":"Discover","ckey":"k"})") << QString();
    }

    void reportsValidAnnouncementsOnly()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, ckey);
        QSignalSpy spy(startDiscovery(), &NeipcDiscover::found);
        const QString station = m_pair->address(NetPair::B);
        send(NetPair::B, station, payload);
        send(NetPair::B, station, announcement("sentinel"));
        QTRY_VERIFY(reports(spy).contains(station + QStringLiteral(" sentinel")));
        QStringList expected;
        if (!ckey.isNull())
            expected << station + QLatin1Char(' ') + ckey;
        expected << station + QStringLiteral(" sentinel");
        QCOMPARE(reports(spy), expected);
    }

    // No time window and no duplicate check: a station that repeats itself is reported every time.
    void repeatedAnnouncementIsReportedEachTime()
    {
        QSignalSpy spy(startDiscovery(), &NeipcDiscover::found);
        const QString station = m_pair->address(NetPair::B);
        for (int i = 0; i < 3; ++i)
            send(NetPair::B, station, announcement("same"));
        QTRY_COMPARE(spy.count(), 3);
    }

    // One sender over the limit is cut there, before its datagrams are read; another sender is heard all the same,
    // and the drops are told in one line, not one per datagram. The clock stands still: the whole burst falls
    // within one second however slowly it is sent.
    void floodFromOneSenderIsCut()
    {
        NeipcDiscover *discover = startDiscovery();
        discover->setClock([] { return qint64(1765000000000); });
        QVERIFY2(m_pair->addStationAddresses({QStringLiteral("10.214.0.9")}), qPrintable(m_pair->error()));
        QSignalSpy spy(discover, &NeipcDiscover::found);
        messagelog::messages().clear();
        const QString station = m_pair->address(NetPair::B);
        const QString other = QStringLiteral("10.214.0.9");
        for (int i = 0; i < 30; ++i) {
            send(NetPair::B, station, announcement("flood"));
            if (i % 10 == 0)
                send(NetPair::B, other, announcement("other"));
        }
        send(NetPair::B, other, announcement("sentinel"));
        QTRY_VERIFY(reports(spy).contains(other + QStringLiteral(" sentinel")));
        const QStringList seen = reports(spy);
        QCOMPARE(seen.count(station + QStringLiteral(" flood")), NeipcAnnouncementGate::kMaxPerSecond);
        QCOMPARE(seen.count(other + QStringLiteral(" other")), 3);
        QStringList drops;
        const QStringList messages = messagelog::messages();
        for (const QString &m : messages) {
            if (m.startsWith(QLatin1String("Announcements dropped unread")))
                drops << m;
        }
        QCOMPARE(drops.size(), 1);
        QVERIFY2(drops.first().endsWith(QLatin1String("the last from ") + station), qPrintable(drops.first()));
    }

    // Linux hands a socket bound to the group every datagram for the group, from whichever interface. With
    // one socket per interface, that would report each announcement once per interface, and let the machine's
    // own datagram on one interface pass the own-address check of another's socket. Each socket hears only
    // its own interface.
    void eachInterfaceHearsOnlyItself()
    {
        // A second link between the same two machines.
        const QString second = QStringLiteral("10.212.0.1");
        QVERIFY2(
            m_pair->ipBatch(
                NetPair::A,
                {QStringLiteral("link add veth-a2 type veth peer name veth-b2 netns %1").arg(m_pair->name(NetPair::B)),
                 QStringLiteral("addr add %1/30 dev veth-a2").arg(second), QStringLiteral("link set veth-a2 up")}) &&
                m_pair->ipBatch(NetPair::B, {QStringLiteral("addr add 10.212.0.2/30 dev veth-b2"),
                                             QStringLiteral("link set veth-b2 up")}),
            qPrintable(m_pair->error()));
        QSignalSpy spy(startDiscovery(), &NeipcDiscover::found);
        const QString own = m_pair->address(NetPair::A);
        const QString station = m_pair->address(NetPair::B);

        // The client machine's own datagrams, looped back to it: on the link, on the second interface, and
        // on the loopback interface.
        send(NetPair::A, own, announcement("own"));
        send(NetPair::A, second, announcement("second"));
        send(NetPair::A, QStringLiteral("127.0.0.1"), announcement("loopback"));
        send(NetPair::B, station, announcement("first"));
        QTRY_VERIFY(reports(spy).contains(station + QStringLiteral(" first")));
        send(NetPair::B, station, announcement("sentinel"));
        QTRY_VERIFY(reports(spy).contains(station + QStringLiteral(" sentinel")));
        QCOMPARE(reports(spy),
                 QStringList({station + QStringLiteral(" first"), station + QStringLiteral(" sentinel")}));
    }

    // A link whose address comes after the start (a cable plugged in later, DHCP late) is heard from the next
    // look at the interfaces on. When its address changes, the socket made for the old one goes: the machine's
    // own datagrams from the new address are not taken for a station's.
    void followsAddressChanges()
    {
        QVERIFY(m_pair->enter(NetPair::A)); // the discovery's timer looks at the interfaces from here
        QVERIFY2(
            m_pair->ipBatch(
                NetPair::A,
                {QStringLiteral("link add veth-a2 type veth peer name veth-b2 netns %1").arg(m_pair->name(NetPair::B)),
                 QStringLiteral("link set veth-a2 up")}) &&
                m_pair->ipBatch(NetPair::B, {QStringLiteral("addr add 10.212.0.2/30 dev veth-b2"),
                                             QStringLiteral("link set veth-b2 up")}),
            qPrintable(m_pair->error()));
        QSignalSpy spy(startDiscovery(kRescanMs), &NeipcDiscover::found);

        QVERIFY2(m_pair->ip(NetPair::A, {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.212.0.1/30"),
                                         QStringLiteral("dev"), QStringLiteral("veth-a2")}),
                 qPrintable(m_pair->error()));
        QVERIFY(heardAfterRepeats(spy, QStringLiteral("10.212.0.2"), "late"));

        QVERIFY2(m_pair->ipBatch(NetPair::A, {QStringLiteral("addr flush dev veth-a2"),
                                              QStringLiteral("addr add 10.212.0.5/30 dev veth-a2")}) &&
                     m_pair->ipBatch(NetPair::B, {QStringLiteral("addr flush dev veth-b2"),
                                                  QStringLiteral("addr add 10.212.0.6/30 dev veth-b2")}),
                 qPrintable(m_pair->error()));
        QVERIFY(heardAfterRepeats(spy, QStringLiteral("10.212.0.6"), "moved"));
        // The look at the interfaces that took the new address: from then on the old address has no socket.
        const auto lastLook = [] {
            const QStringList messages = messagelog::messages();
            const auto line = std::find_if(messages.crbegin(), messages.crend(), [](const QString &m) {
                return m.startsWith(QLatin1String("Neipc discovery: interface veth-a2 address "));
            });
            return line == messages.crend() ? QString() : *line;
        };
        QTRY_VERIFY2(lastLook().endsWith(QLatin1String("-> 10.212.0.5")), qPrintable(lastLook()));
        spy.clear();
        send(NetPair::A, QStringLiteral("10.212.0.5"), announcement("own"));
        send(NetPair::B, QStringLiteral("10.212.0.6"), announcement("sentinel"));
        QTRY_VERIFY(reports(spy).contains(QStringLiteral("10.212.0.6 sentinel")));
        QCOMPARE(reports(spy), QStringList({QStringLiteral("10.212.0.6 sentinel")}));
    }

    // A join the system refuses (here: no group memberships allowed in the client's namespace) is named in the
    // log with the interface's address and the group, since no station is heard on that interface.
    void logsRefusedJoin()
    {
        const QStringList sysctl =
            m_pair->command(NetPair::A, QStringLiteral("sysctl"),
                            {QStringLiteral("-qw"), QStringLiteral("net.ipv4.igmp_max_memberships=0")});
        QCOMPARE(QProcess::execute(sysctl.first(), sysctl.mid(1)), 0);
        messagelog::messages().clear();
        startDiscovery();
        const QString expected = QStringLiteral("Neipc discovery join failed on %1 group %2 error ")
                                     .arg(m_pair->address(NetPair::A), QString::fromLatin1(neipc::kGroup));
        const QStringList messages = messagelog::messages();
        QVERIFY2(
            std::any_of(messages.cbegin(), messages.cend(), [&](const QString &m) { return m.startsWith(expected); }),
            qPrintable(messages.join(QLatin1Char('\n'))));
    }

private:
    static constexpr int kRescanMs = 100;

    NeipcDiscover *startDiscovery(int rescanMs = 3000)
    {
        m_pair->in(NetPair::A, [this, rescanMs] {
            m_discover = std::make_unique<NeipcDiscover>(
                NeipcDiscover::Config{QString::fromLatin1(neipc::kGroup), neipc::kDiscoverPort,
                                      defaultLinkKeys().discover, QByteArray(), rescanMs});
            m_discover->start();
        });
        return m_discover.get();
    }

    // Sends the announcement from the station's side every 100 ms until it is reported, for up to 5 s: whether
    // the client hears it depends on when its next look at the interfaces comes.
    bool heardAfterRepeats(const QSignalSpy &spy, const QString &station, const QByteArray &ckey)
    {
        const QString report = station + QLatin1Char(' ') + QString::fromLatin1(ckey);
        for (int i = 0; i < 50 && !reports(spy).contains(report); ++i) {
            send(NetPair::B, station, announcement(ckey));
            QTest::qWait(100);
        }
        return reports(spy).contains(report);
    }

    // Sends to the group from `source` in the namespace, out of the interface that holds `source`.
    void send(NetPair::Side side, const QString &source, const QByteArray &payload)
    {
        m_pair->in(side, [&] {
            auto socket = std::make_unique<QUdpSocket>();
            QVERIFY(socket->bind(QHostAddress(source), 0));
            const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
            for (const QNetworkInterface &iface : interfaces) {
                for (const QNetworkAddressEntry &e : iface.addressEntries()) {
                    if (e.ip() == QHostAddress(source))
                        socket->setMulticastInterface(iface);
                }
            }
            socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
            QCOMPARE(
                socket->writeDatagram(payload, QHostAddress(QString::fromLatin1(neipc::kGroup)), neipc::kDiscoverPort),
                qint64(payload.size()));
            m_senders.push_back(std::move(socket));
        });
    }

    std::unique_ptr<NetPair> m_pair;
    std::unique_ptr<NeipcDiscover> m_discover;
    std::vector<std::unique_ptr<QUdpSocket>> m_senders;
};

QTEST_GUILESS_MAIN(TestNeipcDiscover)
#include "tst_neipcdiscover.moc"
