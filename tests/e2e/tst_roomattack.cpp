#include "support/ClientProcess.h"
#include "support/HeadlessStation.h"
#include "support/NetPair.h"
#include "support/PacketSniffer.h"
#include "support/TestHttpServer.h"

#include <QJsonArray>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

// What anyone on the segment learns from the wire itself: where announcements go and where stations listen.
const QHostAddress kGroup(QStringLiteral("239.255.43.21"));
constexpr quint16 kDiscoverPort = 54231;
constexpr quint16 kChannelPort = 54233;
constexpr char kFrameEnd[] = "#zeltaend";

// Runs valmora-admin; the empty string when it succeeded, else what it said.
QString admin(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(VALMORA_ADMIN), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("valmora-admin %1: %2")
            .arg(args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAllStandardError()));
    return QString();
}

// A machine on the exam LAN that knows no key: it sends again what it recorded, from an address of its own.
class Replayer
{
public:
    // Sends `announcement` to the stations' group out of `interfaceName` and serves `stream` to every client that
    // connects to its channel port. Its sockets are made in the calling thread's namespace.
    bool start(const QHostAddress &address, const QString &interfaceName, const QByteArray &announcement,
               const QByteArray &stream)
    {
        if (!m_udp.bind(address, 0))
            return fail(m_udp.errorString());
        // Out of the segment's interface, one hop, as a station announces: nothing else routes the group here.
        m_udp.setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
        m_udp.setMulticastInterface(QNetworkInterface::interfaceFromName(interfaceName));
        if (m_udp.writeDatagram(announcement, kGroup, kDiscoverPort) != announcement.size())
            return fail(m_udp.errorString());

        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, stream] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->write(stream);
            }
        });
        if (!m_server.listen(address, kChannelPort))
            return fail(m_server.errorString());
        return true;
    }

    QString error() const { return m_error; }
    int connections() const { return m_connections; }

private:
    bool fail(const QString &error)
    {
        m_error = error;
        return false;
    }

    QUdpSocket m_udp;
    QTcpServer m_server;
    QString m_error;
    int m_connections = 0;
};

} // namespace

// A hostile machine on the exam LAN records what the station sends and plays it back from its own address. In a
// room without keys the client cannot tell the copy from the station; in a signed room it must drop it.
class TestRoomAttack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("network namespaces and raw packet sockets need root");
    }

    void replayedEmergencyCommand_data()
    {
        QTest::addColumn<bool>("signedRoom");
        QTest::newRow("unsigned room: the copy is obeyed") << false;
        QTest::newRow("signed room: the copy is dropped") << true;
    }

    void replayedEmergencyCommand()
    {
        QFETCH(bool, signedRoom);

        NetPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.error()));
        const QString clientIp = pair.address(NetPair::A);
        const QString stationIp = pair.address(NetPair::B);
        // The namespaces are this run's own, so a fixed address cannot meet another run.
        const QString attackerIp = QStringLiteral("10.214.0.66");
        QVERIFY2(pair.addStationAddresses({attackerIp}), qPrintable(pair.error()));

        ClientProcess client;
        client.setLauncher(pair.launcher(NetPair::A));
        QTemporaryDir stationDir;
        QVERIFY(stationDir.isValid());
        const QString stationIni = stationDir.filePath(QStringLiteral("station.ini"));
        const QString settingIni = client.path(QStringLiteral("Setting.ini"));

        // The client connects to the attacker whether or not it believes the announcement: the attack does not
        // depend on discovery.
        QString failed = admin({QStringLiteral("config"), QStringLiteral("set"),
                                client.path(QStringLiteral("user.ini")), QStringLiteral("Neipc/PreferIp"), attackerIp});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // The room's keys as the deployment guide makes them: one command for the station and its clients.
        if (signedRoom) {
            failed = admin({QStringLiteral("station-keygen"), QStringLiteral("--station-config"), stationIni,
                            QStringLiteral("--client-config"), settingIni});
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        }

        TestHttpServer server;
        bool listening = false;
        pair.in(NetPair::A, [&] { listening = server.start(); });
        QVERIFY(listening);
        TestHttpResponse exam;
        exam.body = "<!DOCTYPE html><html><head><title>exam</title></head><body>exam</body></html>";
        server.route("/exam.html", exam);

        // The listener is on the wire before the station says anything.
        std::unique_ptr<PacketSniffer> sniffer;
        pair.in(NetPair::B, [&] { sniffer = std::make_unique<PacketSniffer>(NetPair::interfaceName(NetPair::B)); });
        QVERIFY2(sniffer->ok(), qPrintable(sniffer->error()));

        HeadlessStation station(pair, stationDir.path());
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(isEvent(QStringLiteral("started"))).isEmpty(), 30000);
        client.start({QStringLiteral("--nohook"), QStringLiteral("--main"), server.url(QStringLiteral("/exam.html"))});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页"), 90000));
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(clientEvent(clientIp, QStringLiteral("online"), true)).isEmpty(), 60000);

        // The station's own commands work, and the listener records them: the stream up to the "off" holds the
        // key frame and the "on".
        const QHostAddress station4(stationIp);
        const QHostAddress client4(clientIp);
        const QString emergency = QStringLiteral("emergency");
        QByteArray beforeOn;
        QByteArray recorded;
        for (const bool enable : {true, false}) {
            sniffer->drain();
            if (enable)
                beforeOn = sniffer->tcpStream(station4, kChannelPort, client4);
            else
                recorded = sniffer->tcpStream(station4, kChannelPort, client4);
            const int from = station.count();
            station.command(enable ? R"({"cmd":"emergency","enable":true})" : R"({"cmd":"emergency","enable":false})");
            QTRY_VERIFY_WITH_TIMEOUT(!station.find(isEvent(QStringLiteral("sent")), from).isEmpty(), 20000);
            QCOMPARE(station.find(isEvent(QStringLiteral("sent")), from).value(QStringLiteral("clients")).toArray(),
                     QJsonArray{clientIp});
            const QString line =
                QStringLiteral("Emergency %1 by %2").arg(QLatin1String(enable ? "on" : "off"), stationIp);
            QVERIFY2(client.waitForLog(line, 30000), qPrintable(line));
            QTRY_VERIFY_WITH_TIMEOUT(!station.find(clientEvent(clientIp, emergency, enable), from).isEmpty(), 30000);
        }
        // One connection throughout, so the two cuts are of the same stream and the "on" lies between them.
        QCOMPARE(sniffer->tcpConnections(station4, kChannelPort, client4), 1);
        QVERIFY(recorded.startsWith(beforeOn));
        QVERIFY(recorded.size() > beforeOn.size());
        // The terminator is plain text on the wire: the copy ends at a whole frame.
        recorded.truncate(recorded.lastIndexOf(kFrameEnd) + int(qstrlen(kFrameEnd)));
        sniffer->drain();
        const QByteArray announcement = sniffer->lastDatagram(station4, kGroup, kDiscoverPort);
        QVERIFY(!announcement.isEmpty());

        const int replayFrom = station.count();
        Replayer attacker;
        bool replaying = false;
        pair.in(NetPair::B, [&] {
            replaying =
                attacker.start(QHostAddress(attackerIp), NetPair::interfaceName(NetPair::B), announcement, recorded);
        });
        QVERIFY2(replaying, qPrintable(attacker.error()));
        QTRY_VERIFY_WITH_TIMEOUT(attacker.connections() > 0, 30000);

        const QString obeyed = QStringLiteral("Emergency on by ") + attackerIp;
        if (!signedRoom) {
            QVERIFY2(client.waitForLog(obeyed, 30000), qPrintable(obeyed));
            // The candidate's screen changed, and the invigilator sees it without having asked for it.
            QTRY_VERIFY_WITH_TIMEOUT(!station.find(clientEvent(clientIp, emergency, true), replayFrom).isEmpty(),
                                     30000);
            return;
        }
        QVERIFY2(!client.waitForLog(obeyed, 10000), "the client obeyed a command the station never sent it");
        const QString dropped = QStringLiteral("Emergency command from %1 dropped").arg(attackerIp);
        QVERIFY2(client.waitForLog(dropped, 20000), qPrintable(dropped));
        // The station still hears the client, which never left the exam.
        QVERIFY(station.find(clientEvent(clientIp, emergency, true), replayFrom).isEmpty());
        const int listFrom = station.count();
        station.command(R"({"cmd":"list"})");
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(isEvent(QStringLiteral("clients")), listFrom).isEmpty(), 20000);
        const QJsonArray clients =
            station.find(isEvent(QStringLiteral("clients")), listFrom).value(QStringLiteral("clients")).toArray();
        QCOMPARE(clients.size(), 1);
        QCOMPARE(clients.first().toObject().value(QStringLiteral("ip")).toString(), clientIp);
        QCOMPARE(clients.first().toObject().value(QStringLiteral("online")).toBool(), true);
        QCOMPARE(clients.first().toObject().value(emergency).toBool(), false);
    }
};

QTEST_GUILESS_MAIN(TestRoomAttack)
#include "tst_roomattack.moc"
