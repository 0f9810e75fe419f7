#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcSigning.h"
#include "common/station/CStationConfig.h"
#include "station/StationConsole.h"
#include "station/StationServer.h"
#include "support/FakeStation.h"
#include "support/LinkKeys.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/Neipc/NeipcChannel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {
const QString kStationVersion = QStringLiteral("9.8.7-station");
const QString kLoopback = QStringLiteral("127.0.0.1");
const QByteArray kRoomKey(32, 'k');
const QByteArray kChannelKey("0123456789abcdef");

neipc::Keys signedRoomKeys(const QByteArray &privateKey)
{
    neipc::Keys keys = defaultLinkKeys();
    keys.station = ed25519::Signer(privateKey).publicKey();
    return keys;
}

// A client whose keyboard lock holds, with one finding of each level.
LockStatus clientWithFindings()
{
    return LockStatus{true,
                      true,
                      {{QStringLiteral("vm"), QStringLiteral("flag"), QStringLiteral("检测到虚拟机（KVM）"),
                        QStringLiteral("DMI: QEMU")},
                       {QStringLiteral("remote"), QStringLiteral("block"), QStringLiteral("远程桌面正在运行"),
                        QStringLiteral("xrdp, pid 812")}},
                      QStringLiteral("kiosk")};
}

// The findings as the station shows them in its events, for comparing with what the client told.
QJsonArray checksJson(const LockStatus &status)
{
    QJsonArray list;
    for (const CheckState &c : status.checks)
        list.append(QJsonObject{{QStringLiteral("id"), c.id},
                                {QStringLiteral("level"), c.level},
                                {QStringLiteral("title"), c.title},
                                {QStringLiteral("evidence"), c.evidence}});
    return list;
}

// A station played by the test: the client's channel connects to it and takes its channel key; every frame the
// client sends is read under that key.
struct PlayedStation
{
    FakeStation station;
    std::unique_ptr<NeipcChannel> channel;

    explicit PlayedStation(const neipc::Keys &keys, int statusRepeatMs = NeipcChannel::kStatusRepeatMs)
        : channel(std::make_unique<NeipcChannel>(kLoopback, station.port(), keys, statusRepeatMs))
    {
        QTRY_VERIFY(station.connected());
        station.setKey(kChannelKey);
        station.send(FakeStation::keyFrame(kChannelKey, keys.frame));
        // From here on the client writes under the new key.
        QTRY_VERIFY(!messages("Alive").isEmpty());
    }

    void send(const QByteArray &json) { station.send(FakeStation::messageFrame(json, kChannelKey)); }
    // An Auth with this "data"; a marker text in "version" shows when everything sent before has been handled.
    void auth(const QByteArray &data) { send(R"({"type":"Auth","key":"","data":)" + data + '}'); }
    void handled(const QString &marker)
    {
        auth(R"({"version":")" + marker.toUtf8() + R"("})");
        QTRY_COMPARE(channel->info().version, marker);
    }

    // The messages received of one type, in order.
    QList<QByteArray> messages(const char *type) const
    {
        QList<QByteArray> found;
        const QList<QByteArray> all = station.received();
        for (const QByteArray &m : all) {
            neipc::StHeader header;
            if (parseJson(m, header) && header.type == QLatin1String(type))
                found << m;
        }
        return found;
    }
    QList<QByteArray> messagesAfter(int skip) const { return station.received().mid(skip); }

    QString nonce() const
    {
        neipc::StHello hello;
        const QList<QByteArray> hellos = messages("Hello");
        return !hellos.isEmpty() && parseJson(hellos.last(), hello) ? hello.data.nonce : QString();
    }
};

StationServer::Config loopbackConfig()
{
    StationServer::Config c;
    c.address = QHostAddress(QHostAddress::LocalHost);
    c.keys = defaultLinkKeys();
    c.auth = QStringLiteral("第一考场");
    c.version = kStationVersion;
    c.discoverPort = neipc::kDiscoverPort;
    c.group = QString::fromLatin1(neipc::kGroup);
    return c;
}

StationClient clientOf(const StationServer &server, const QString &ip)
{
    const QList<StationClient> clients = server.clients();
    for (const StationClient &c : clients) {
        if (c.ip == ip)
            return c;
    }
    return StationClient();
}

// Standard output of the headless face, captured in a temporary file.
class CapturedOutput
{
public:
    CapturedOutput() : m_file(std::tmpfile()) {}
    ~CapturedOutput() { std::fclose(m_file); }
    std::FILE *file() const { return m_file; }
    QList<QJsonObject> events() const
    {
        std::fflush(m_file);
        std::rewind(m_file);
        QByteArray all;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, m_file)) > 0;)
            all.append(buf, int(n));
        QList<QJsonObject> list;
        for (const QByteArray &line : all.split('\n')) {
            if (!line.isEmpty())
                list << QJsonDocument::fromJson(line).object();
        }
        return list;
    }

private:
    std::FILE *m_file;
};
} // namespace

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
    }

    void init()
    {
        AppState::instance()->emergency = false;
        m_server = std::make_unique<StationServer>(loopbackConfig());
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
    }

    void cleanup() { m_server.reset(); }

    void greetsClientWithKeyAndDescription()
    {
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QTRY_COMPARE(channel.info().version, kStationVersion);
        QCOMPARE(channel.info().auth, QStringLiteral("第一考场"));
        QCOMPARE(channel.info().ckey, m_server->channelKey());
        QCOMPARE(m_server->channelKey().size(), 16);
    }

    void freshChannelKeyPerRun()
    {
        StationServer other(loopbackConfig());
        QVERIFY(other.channelKey() != m_server->channelKey());
    }

    void tracksClientFromItsKeepAlive()
    {
        QSignalSpy changed(m_server.get(), &StationServer::clientChanged);
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        StationClient client = clientOf(*m_server, kLoopback);
        QCOMPARE(client.version, QStringLiteral("1.2.0-221103182620"));
        QVERIFY(!client.emergency);
        QVERIFY(client.connected);
        QVERIFY(client.lastSeen > 0);

        // The client's browser enters emergency mode: its next keep-alive says so.
        AppState::instance()->emergency = true;
        QTRY_VERIFY_WITH_TIMEOUT(clientOf(*m_server, kLoopback).emergency, 5000);
        QVERIFY(changed.last().first().value<StationClient>().emergency);
    }

    // The station talks every second, so its clients keep counting it as alive past three ticks.
    void keepsClientsCountingItAlive()
    {
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        // Watched over five of the station's descriptions, one a second: the channel never falls silent.
        QSet<qint64> times;
        bool alive = true;
        QTRY_VERIFY_WITH_TIMEOUT(
            (times.insert(channel.info().time), alive = alive && channel.isAlive(), times.size() >= 5), 15000);
        QVERIFY(alive);
        QVERIFY(clientOf(*m_server, kLoopback).online);
    }

    void emergencyReachesAllOrTheChosen_data()
    {
        QTest::addColumn<QStringList>("ips");
        QTest::addColumn<bool>("reaches");
        QTest::newRow("all") << QStringList() << true;
        QTest::newRow("this client") << QStringList{kLoopback} << true;
        QTest::newRow("another client") << QStringList{QStringLiteral("10.0.0.99")} << false;
    }

    void emergencyReachesAllOrTheChosen()
    {
        QFETCH(QStringList, ips);
        QFETCH(bool, reaches);
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QSignalSpy spy(&channel, &NeipcChannel::emergency);
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        const QStringList sent = m_server->sendEmergency(true, ips);
        QCOMPARE(sent, reaches ? QStringList{kLoopback} : QStringList());
        if (reaches) {
            QTRY_COMPARE(spy.count(), 1);
            QCOMPARE(spy.first().first().toBool(), true);
            m_server->sendEmergency(false, ips);
            QTRY_COMPARE(spy.count(), 2);
            QCOMPARE(spy.last().first().toBool(), false);
        }
    }

    void allClientsCommandStandsForLateJoiners()
    {
        QVERIFY(m_server->sendEmergency(true).isEmpty());
        QCOMPARE(m_server->roomEmergency(), std::optional<bool>(true));
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QSignalSpy spy(&channel, &NeipcChannel::emergency);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toBool(), true);

        // A command to chosen clients leaves the room's command as it was.
        m_server->sendEmergency(false, {kLoopback});
        QCOMPARE(m_server->roomEmergency(), std::optional<bool>(true));
    }

    // Who obeys whom once stations sign: a client with the room's station key obeys only its station's signed
    // commands; a client without one still obeys any station, which sends it the plain command.
    void signedRoom_data()
    {
        QTest::addColumn<bool>("stationSigns");
        QTest::addColumn<QString>("clientKey"); // "Neipc/StationKey" as the deployment wrote it
        QTest::addColumn<bool>("obeyed");
        const QString roomKey = QString::fromLatin1(ed25519::Signer(kRoomKey).publicKey().toBase64());
        const QString otherKey = QString::fromLatin1(ed25519::Signer(QByteArray(32, 'o')).publicKey().toBase64());
        QTest::newRow("unsigned room") << false << QString() << true;
        QTest::newRow("signing station, client without a key") << true << QString() << true;
        QTest::newRow("signing station, client with its key") << true << roomKey << true;
        QTest::newRow("signing station, client with another room's key") << true << otherKey << false;
        QTest::newRow("unsigned station, client with a key") << false << roomKey << false;
        QTest::newRow("damaged key setting") << true << QStringLiteral("not-a-key") << false;
    }
    void signedRoom()
    {
        QFETCH(bool, stationSigns);
        QFETCH(QString, clientKey);
        QFETCH(bool, obeyed);
        StationServer::Config config = loopbackConfig();
        if (stationSigns)
            config.signingKey = kRoomKey;
        m_server = std::make_unique<StationServer>(config);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QCOMPARE(m_server->isSigning(), stationSigns);

        neipc::Keys keys = defaultLinkKeys();
        keys.station = neipc::stationKeyFromSetting(clientKey);
        NeipcChannel channel(kLoopback, m_server->channelPort(), keys);
        QSignalSpy spy(&channel, &NeipcChannel::emergency);
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        if (!obeyed)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Emergency command from 127.0.0.1 dropped")));
        for (const bool enable : {true, false, true}) {
            QCOMPARE(m_server->sendEmergency(enable), QStringList{kLoopback});
            if (obeyed) {
                QTRY_COMPARE(spy.count(), 1);
                QCOMPARE(spy.takeFirst().first().toBool(), enable);
            }
        }

        // A Release follows the same rules, and takes the next number after the Emergency commands.
        QSignalSpy released(AppEvent::instance(), &AppEvent::releaseRequested);
        if (!obeyed)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Release command from 127.0.0.1 dropped")));
        QCOMPARE(m_server->sendRelease({kLoopback}), QStringList{kLoopback});
        if (obeyed) {
            QTRY_COMPARE(released.count(), 1);
            QCOMPARE(released.first().first().toString(), kLoopback);
            // The station signed "off" ahead for the number the Release has taken: what it sends now must still be
            // new to the client, both the command it did not expect and the one it did.
            for (const bool enable : {true, false}) {
                QCOMPARE(m_server->sendEmergency(enable), QStringList{kLoopback});
                QTRY_COMPARE(spy.count(), 1);
                QCOMPARE(spy.takeFirst().first().toBool(), enable);
            }
        } else {
            QTest::qWait(500);
            QCOMPARE(spy.count(), 0);
            QCOMPARE(released.count(), 0);
        }
    }

    // What a client with the room's key does with Release commands that a host on the LAN sends it: one that the
    // station signed for this connection is obeyed once, and nothing else is.
    void signedRoomDropsReleasesItCannotTrust_data()
    {
        QTest::addColumn<QString>("forgery");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the accepted Release again")
            << QStringLiteral("replay") << QStringLiteral("sequence number already seen");
        QTest::newRow("the plain Release") << QStringLiteral("plain") << QStringLiteral("not signed");
        QTest::newRow("signed for another connection")
            << QStringLiteral("other nonce") << QStringLiteral("signed for another connection");
        QTest::newRow("signed by another room's key")
            << QStringLiteral("other key") << QStringLiteral("signature does not verify");
    }
    void signedRoomDropsReleasesItCannotTrust()
    {
        QFETCH(QString, forgery);
        QFETCH(QString, reason);
        PlayedStation played(signedRoomKeys(kRoomKey));
        QTRY_VERIFY(!played.nonce().isEmpty());
        const QString nonce = played.nonce();
        QSignalSpy released(AppEvent::instance(), &AppEvent::releaseRequested);
        const QByteArray genuine = neipc::signedRelease(ed25519::Signer(kRoomKey), kLoopback, nonce, 1);
        played.send(genuine);
        QTRY_COMPARE(released.count(), 1);

        QByteArray sent;
        if (forgery == QLatin1String("replay"))
            sent = genuine;
        else if (forgery == QLatin1String("plain"))
            sent = R"({"type":"Release","key":"","data":{}})";
        else if (forgery == QLatin1String("other nonce"))
            sent = neipc::signedRelease(ed25519::Signer(kRoomKey), kLoopback, neipc::newNonce(), 2);
        else
            sent = neipc::signedRelease(ed25519::Signer(QByteArray(32, 'o')), kLoopback, nonce, 2);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Release command from 127.0.0.1 dropped: ") + reason));
        played.send(sent);
        played.handled(QStringLiteral("after the forgery"));
        QCOMPARE(released.count(), 1);
    }

    void releaseReachesOnlyTheChosen()
    {
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        QSignalSpy released(AppEvent::instance(), &AppEvent::releaseRequested);
        // A release is never for "everybody": an empty list reaches no client.
        QCOMPARE(m_server->sendRelease({}), QStringList());
        QCOMPARE(m_server->sendRelease({QStringLiteral("10.0.0.99")}), QStringList());
        QCOMPARE(m_server->sendRelease({kLoopback}), QStringList{kLoopback});
        QTRY_COMPARE(released.count(), 1);
        QTest::qWait(300);
        QCOMPARE(released.count(), 1);
    }

    // What the invigilator learns of a client's lock and checks, in clients() and in the headless events.
    void reportsLockAndFindings_data()
    {
        QTest::addColumn<bool>("told");
        QTest::addColumn<LockStatus>("status");
        QTest::newRow("nothing told yet") << false << LockStatus();
        QTest::newRow("locked, the lock holds") << true << LockStatus{true, true, {}};
        QTest::newRow("running unlocked") << true << LockStatus{false, false, {}};
        QTest::newRow("locked, the lock does not hold") << true << LockStatus{true, false, {}};
        QTest::newRow("a flag and a block") << true << clientWithFindings();
    }
    void reportsLockAndFindings()
    {
        QFETCH(bool, told);
        QFETCH(LockStatus, status);
        CapturedOutput out;
        StationConsole console(m_server.get(), out.file());
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        if (told)
            channel.setLockStatus(status);
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        QTRY_VERIFY(channel.wantsStatus());
        if (told) {
            QTRY_VERIFY(clientOf(*m_server, kLoopback).locked.has_value());
        } else {
            QTest::qWait(500);
        }
        const StationClient client = clientOf(*m_server, kLoopback);
        QCOMPARE(client.locked, told ? std::optional<bool>(status.locked) : std::nullopt);
        QCOMPARE(client.hook, status.hook);
        QCOMPARE(client.session, status.session);
        QCOMPARE(int(client.checks.size()), int(status.checks.size()));
        for (size_t i = 0; i < client.checks.size(); ++i) {
            QCOMPARE(client.checks[i].id, status.checks[i].id);
            QCOMPARE(client.checks[i].level, status.checks[i].level);
            QCOMPARE(client.checks[i].title, status.checks[i].title);
            QCOMPARE(client.checks[i].evidence, status.checks[i].evidence);
        }

        const QJsonObject event = out.events().last();
        QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("client"));
        QCOMPARE(event.value(QStringLiteral("locked")), told ? QJsonValue(status.locked) : QJsonValue());
        QCOMPARE(event.value(QStringLiteral("hook")).toBool(), status.hook);
        QCOMPARE(event.value(QStringLiteral("session")).toString(), status.session);
        QCOMPARE(event.value(QStringLiteral("checks")).toArray(), checksJson(status));
    }

    // Every change reaches the station and is reported once; the same status told again changes nothing.
    void statusChangesAreReportedOnce()
    {
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        QTRY_VERIFY(channel.wantsStatus());
        QSignalSpy changed(m_server.get(), &StationServer::clientChanged);
        const LockStatus locked{true, true, {}};
        LockStatus found = clientWithFindings();
        LockStatus cleared = found;
        cleared.checks.pop_back();
        int reports = 0;
        for (const LockStatus &status : {locked, found, cleared, locked}) {
            channel.setLockStatus(status);
            ++reports;
            QTRY_COMPARE(changed.count(), reports);
            QCOMPARE(int(changed.last().first().value<StationClient>().checks.size()), int(status.checks.size()));
            channel.setLockStatus(status);
        }
        QTest::qWait(500);
        QCOMPARE(changed.count(), reports);
    }

    // A station that starts again (a new connection on the same port) hears the status at once, not at the next
    // repeat.
    void newStationHearsTheStatusAtOnce()
    {
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        channel.setLockStatus(clientWithFindings());
        QTRY_VERIFY(clientOf(*m_server, kLoopback).locked.has_value());
        StationServer::Config config = loopbackConfig();
        config.channelPort = m_server->channelPort();
        m_server.reset();
        m_server = std::make_unique<StationServer>(config);
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        // Well within the ten seconds after which the status would be repeated anyway.
        QTRY_VERIFY_WITH_TIMEOUT(clientOf(*m_server, kLoopback).locked.has_value(), 5000);
        QCOMPARE(int(clientOf(*m_server, kLoopback).checks.size()), 2);
    }

    // The station opts in through its Auth; a station that does not (an older one, or another program) receives
    // exactly what it received before: keep-alive messages.
    void statusOnlyToAStationThatOffersIt_data()
    {
        QTest::addColumn<QByteArray>("authData");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no features") << QByteArray(R"({"version":"old","auth":"room"})") << false;
        QTest::newRow("features null") << QByteArray(R"({"version":"old","features":null})") << false;
        QTest::newRow("another feature") << QByteArray(R"({"version":"new","features":["other"]})") << false;
        QTest::newRow("status offered") << QByteArray(R"({"version":"new","features":["other","status"]})") << true;
        QTest::newRow("status offered in a text, not a list")
            << QByteArray(R"({"version":"new","features":"status"})") << false;
    }
    void statusOnlyToAStationThatOffersIt()
    {
        QFETCH(QByteArray, authData);
        QFETCH(bool, offered);
        PlayedStation played(defaultLinkKeys());
        played.channel->setLockStatus(
            LockStatus{true, true, {clientWithFindings().checks.front()}, QStringLiteral("x11")});
        const int before = played.station.received().size();
        played.auth(authData);
        if (offered) {
            QTRY_COMPARE(played.messages("Status").size(), 1);
            QCOMPARE(
                played.messages("Status").first(),
                QByteArray(R"({"type":"Status","key":"","data":{"locked":true,"hook":true,"session":"x11","checks":[)"
                           R"({"id":"vm","level":"flag","title":"检测到虚拟机（KVM）","evidence":"DMI: QEMU"}],)"
                           R"("incidents":[]}})"));
            return;
        }
        // Two of the client's ticks: the status would have gone out at once.
        QTest::qWait(2 * NeipcChannel::kTickMs + 300);
        played.channel->setLockStatus(LockStatus{false, false, {}});
        QTest::qWait(NeipcChannel::kTickMs);
        const QList<QByteArray> after = played.messagesAfter(before);
        QVERIFY(after.size() >= 2);
        for (const QByteArray &m : after)
            QVERIFY2(m.startsWith(R"({"type":"Alive","key":"","data":{)"), m.constData());
    }

    // What broke the lock travels in "incidents"; a station that does not offer to read them (one that knows only
    // the checks) gets each among the checks as well, as a flag, so that it does not lose them.
    void incidentsAsTheStationReadsThem_data()
    {
        QTest::addColumn<QByteArray>("features");
        QTest::addColumn<QByteArray>("status");
        const QByteArray incidents =
            R"("incidents":[{"id":"windows","at":"2026-06-01T08:30:00.125Z","text":"其他程序的窗口：0xa00001"}])";
        QTest::newRow("a station that reads them")
            << QByteArray(R"(["status","incidents"])")
            << QByteArray(R"({"type":"Status","key":"","data":{"locked":true,"hook":true,"session":"x11",)"
                          R"("checks":[],)") +
                   incidents + "}}";
        QTest::newRow("a station that knows only the checks")
            << QByteArray(R"(["status"])")
            << QByteArray(R"({"type":"Status","key":"","data":{"locked":true,"hook":true,"session":"x11",)"
                          R"("checks":[{"id":"windows","level":"flag","title":"其他程序的窗口：0xa00001",)"
                          R"("evidence":"2026-06-01T08:30:00.125Z"}],)") +
                   incidents + "}}";
    }
    void incidentsAsTheStationReadsThem()
    {
        QFETCH(QByteArray, features);
        QFETCH(QByteArray, status);
        PlayedStation played(defaultLinkKeys());
        LockStatus lock{true, true, {}, QStringLiteral("x11")};
        lock.incidents = {{QStringLiteral("windows"), QStringLiteral("2026-06-01T08:30:00.125Z"),
                           QStringLiteral("其他程序的窗口：0xa00001")}};
        played.channel->setLockStatus(lock);
        played.auth(R"({"version":"1","features":)" + features + '}');
        QTRY_COMPARE(played.messages("Status").size(), 1);
        QCOMPARE(played.messages("Status").first(), status);
    }

    // A Status whose incidents come in a shape of their own (another make of client) still tells the lock and the
    // checks; its incidents say nothing then.
    void statusWithIncidentsOfAnotherShapeStillCounts_data()
    {
        QTest::addColumn<QByteArray>("incidents");
        QTest::addColumn<int>("read");
        QTest::newRow("absent, as from an older client") << QByteArray() << 0;
        QTest::newRow("a list of incidents")
            << QByteArray(R"(,"incidents":[{"id":"windows","at":"2026-06-01T08:30:00.125Z","text":"x"}])") << 1;
        QTest::newRow("an object") << QByteArray(R"(,"incidents":{"id":"windows"})") << 0;
        QTest::newRow("a text") << QByteArray(R"(,"incidents":"windows")") << 0;
        QTest::newRow("a list with a number") << QByteArray(R"(,"incidents":[{"id":"windows"},3])") << 0;
        QTest::newRow("an incident with a number for its text")
            << QByteArray(R"(,"incidents":[{"id":"windows","text":1}])") << 0;
    }
    void statusWithIncidentsOfAnotherShapeStillCounts()
    {
        QFETCH(QByteArray, incidents);
        QFETCH(int, read);
        neipc::StStatus status;
        QVERIFY(parseJson(R"({"type":"Status","key":"","data":{"locked":true,"hook":true,"session":"x11","checks":[)"
                          R"({"id":"vm","level":"flag","title":"t","evidence":"e"}])" +
                              incidents + "}}",
                          status));
        QVERIFY(status.data.locked && status.data.hook);
        QCOMPARE(status.data.session, QStringLiteral("x11"));
        QCOMPARE(int(status.data.checks.size()), 1);
        QCOMPARE(int(status.data.incidents.size()), read);
    }

    // The station lists what broke a client's lock apart from its findings, in clients() and in the headless
    // events: a client's incidents as they came, and what an older client sent among its checks (the flags
    // "terminal" and "policies") as incidents without a time.
    void reportsIncidents_data()
    {
        QTest::addColumn<LockStatus>("status");
        QTest::addColumn<QStringList>("incidents"); // id|at|text
        QTest::addColumn<int>("checks");
        const CheckState vm = clientWithFindings().checks.front();
        LockStatus current{true, true, {vm}, QStringLiteral("x11")};
        current.incidents = {{QStringLiteral("engine-switch"), QStringLiteral("2026-06-01T08:00:00.000Z"),
                              QStringLiteral("锁定运行拒绝了浏览器引擎的开关：remote-debugging-port")},
                             {QStringLiteral("windows"), QStringLiteral("2026-06-01T08:30:00.125Z"),
                              QStringLiteral("其他程序的窗口出现在考试窗口上方：0xa00001")}};
        QTest::newRow("a client's incidents")
            << current
            << QStringList{QStringLiteral(
                               "engine-switch|2026-06-01T08:00:00.000Z|锁定运行拒绝了浏览器引擎的开关：remote-"
                               "debugging-port"),
                           QStringLiteral(
                               "windows|2026-06-01T08:30:00.125Z|其他程序的窗口出现在考试窗口上方：0xa00001")}
            << 1;
        QTest::newRow("an older client's incidents among its checks")
            << LockStatus{true,
                          true,
                          {vm,
                           {QStringLiteral("terminal"), QStringLiteral("flag"), QStringLiteral("考试期间切换了终端"),
                            QStringLiteral("tty2 → tty3")},
                           {QStringLiteral("policies"), QStringLiteral("flag"), QStringLiteral("桌面策略未生效"),
                            QString()}}}
            << QStringList{QStringLiteral("terminal||考试期间切换了终端：tty2 → tty3"),
                           QStringLiteral("policies||桌面策略未生效")}
            << 1;
        QTest::newRow("a check of the same name that blocks is a check")
            << LockStatus{true,
                          true,
                          {{QStringLiteral("terminal"), QStringLiteral("block"), QStringLiteral("终端"), QString()}}}
            << QStringList() << 1;
    }
    void reportsIncidents()
    {
        QFETCH(LockStatus, status);
        QFETCH(QStringList, incidents);
        QFETCH(int, checks);
        CapturedOutput out;
        StationConsole console(m_server.get(), out.file());
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        channel.setLockStatus(status);
        QTRY_VERIFY(clientOf(*m_server, kLoopback).locked.has_value());
        const StationClient client = clientOf(*m_server, kLoopback);
        QStringList seen;
        for (const neipc::StIncident &i : client.incidents)
            seen << i.id + QLatin1Char('|') + i.at + QLatin1Char('|') + i.text;
        QCOMPARE(seen, incidents);
        QCOMPARE(int(client.checks.size()), checks);

        QStringList told;
        const QJsonArray events = out.events().last().value(QStringLiteral("incidents")).toArray();
        for (const QJsonValue &v : events) {
            const QJsonObject o = v.toObject();
            told << o.value(QStringLiteral("id")).toString() + QLatin1Char('|') +
                        o.value(QStringLiteral("at")).toString() + QLatin1Char('|') +
                        o.value(QStringLiteral("text")).toString();
        }
        QCOMPARE(told, incidents);
        QCOMPARE(out.events().last().value(QStringLiteral("checks")).toArray().size(), checks);
    }

    // A station that sends its features in a shape of its own still names itself; it offers nothing.
    void authWithFeaturesOfAnotherShapeStillCounts_data()
    {
        QTest::addColumn<QByteArray>("features");
        QTest::newRow("a text") << QByteArray(R"("none")");
        QTest::newRow("a number") << QByteArray("1");
        QTest::newRow("an object") << QByteArray(R"({"status":true})");
        QTest::newRow("a list of numbers") << QByteArray("[1,2]");
    }
    void authWithFeaturesOfAnotherShapeStillCounts()
    {
        QFETCH(QByteArray, features);
        PlayedStation played(defaultLinkKeys());
        played.channel->setLockStatus(clientWithFindings());
        played.auth(R"({"version":"3.1","auth":"第二考场","features":)" + features + '}');
        QTRY_COMPARE(played.channel->info().version, QStringLiteral("3.1"));
        QCOMPARE(played.channel->info().auth, QStringLiteral("第二考场"));
        // Handled, and no status went out for it.
        played.handled(QStringLiteral("marker"));
        QCOMPARE(played.messages("Status").size(), 0);
    }

    // An unchanged status goes out again at the channel's interval (ten seconds, shortened here).
    void unchangedStatusIsRepeated()
    {
        PlayedStation played(defaultLinkKeys(), 300);
        played.channel->setLockStatus(clientWithFindings());
        played.auth(R"({"version":"1","features":["status"]})");
        QTRY_COMPARE(played.messages("Status").size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(played.messages("Status").size() >= 3, 20000);
        const QList<QByteArray> statuses = played.messages("Status");
        QCOMPARE(statuses.last(), statuses.first());
    }

    // The station repeats its Auth every second; each one handled must not send the status again before the
    // interval is up (a minute here, which ten handled Auths never take).
    void repeatedAuthSendsNoStatus()
    {
        PlayedStation played(defaultLinkKeys(), 60000);
        played.channel->setLockStatus(clientWithFindings());
        played.auth(R"({"version":"1","features":["status"]})");
        QTRY_COMPARE(played.messages("Status").size(), 1);
        for (int i = 2; i <= 11; ++i) {
            const QString marker = QString::number(i);
            played.auth(R"({"version":")" + marker.toUtf8() + R"(","features":["status"]})");
            QTRY_COMPARE(played.channel->info().version, marker);
        }
        QCOMPARE(played.messages("Status").size(), 1);
    }

    void damagedSigningKeyStopsTheStation()
    {
        StationServer::Config config = loopbackConfig();
        config.signingKey = "short";
        StationServer server(config);
        QString error;
        QVERIFY(!server.start(&error));
        QVERIFY2(error.contains(QStringLiteral("Station/SigningKey")), qPrintable(error));
    }

    void clientGoesOfflineWhenItsChannelCloses()
    {
        auto channel = std::make_unique<NeipcChannel>(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        channel.reset();
        QTRY_VERIFY(!clientOf(*m_server, kLoopback).connected);
        QVERIFY(!clientOf(*m_server, kLoopback).online);
        // The client stays listed, with what it last reported.
        QCOMPARE(m_server->clients().size(), 1);
        QCOMPARE(clientOf(*m_server, kLoopback).version, QStringLiteral("1.2.0-221103182620"));
    }

    // A second program at a client's address is kept beside the first instead of taking its place: both hear the
    // commands, the client shows the worse of what they report, and the invigilator learns that there are two.
    void twoConnectionsFromOneAddressAreBothKept()
    {
        CapturedOutput out;
        StationConsole console(m_server.get(), out.file());
        auto first = std::make_unique<NeipcChannel>(kLoopback, m_server->channelPort(), defaultLinkKeys());
        first->setLockStatus(LockStatus{true, true, {}, QStringLiteral("x11")});
        QTRY_VERIFY(clientOf(*m_server, kLoopback).locked == std::optional<bool>(true));
        QCOMPARE(clientOf(*m_server, kLoopback).connections, 1);

        NeipcChannel second(kLoopback, m_server->channelPort(), defaultLinkKeys());
        second.setLockStatus(clientWithFindings());
        QTRY_COMPARE(clientOf(*m_server, kLoopback).connections, 2);
        QTRY_COMPARE(int(clientOf(*m_server, kLoopback).checks.size()), 2);
        QCOMPARE(m_server->clients().size(), 1);
        QCOMPARE(out.events().last().value(QStringLiteral("connections")).toInt(), 2);

        // Neither status hides the other: unlocked when one is, every finding of each.
        second.setLockStatus(LockStatus{false, false, {}});
        first->setLockStatus(clientWithFindings());
        QTRY_VERIFY(clientOf(*m_server, kLoopback).locked == std::optional<bool>(false));
        QTRY_COMPARE(int(clientOf(*m_server, kLoopback).checks.size()), 2);

        // A command for the address reaches both.
        QSignalSpy toFirst(first.get(), &NeipcChannel::emergency);
        QSignalSpy toSecond(&second, &NeipcChannel::emergency);
        QCOMPARE(m_server->sendEmergency(true, {kLoopback}), QStringList{kLoopback});
        QTRY_COMPARE(toFirst.count(), 1);
        QTRY_COMPARE(toSecond.count(), 1);

        // One goes: the other is the client again, with what it reports alone.
        first.reset();
        QTRY_COMPARE(clientOf(*m_server, kLoopback).connections, 1);
        QTRY_COMPARE(int(clientOf(*m_server, kLoopback).checks.size()), 0);
        const StationClient client = clientOf(*m_server, kLoopback);
        QVERIFY(client.online);
        QCOMPARE(client.locked, std::optional<bool>(false));
        QCOMPARE(out.events().last().value(QStringLiteral("connections")).toInt(), 1);
    }

    // A host that opens connection after connection from one address cannot keep the client out: the ones heard
    // from least recently make way, and connections that never speak are not counted as programs.
    void crowdedAddressStillLetsTheClientIn()
    {
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < StationServer::kMaxConnectionsPerAddress; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(kLoopback, m_server->channelPort());
            QVERIFY(silent.back()->waitForConnected(5000));
        }
        QTRY_VERIFY(clientOf(*m_server, kLoopback).connected);
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QSignalSpy spy(&channel, &NeipcChannel::emergency);
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        QCOMPARE(clientOf(*m_server, kLoopback).connections, 1);
        // The oldest silent one made way.
        QTRY_VERIFY_WITH_TIMEOUT(silent.front()->state() == QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(m_server->sendEmergency(true, {kLoopback}), QStringList{kLoopback});
        QTRY_COMPARE(spy.count(), 1);
    }

    // A peer that does not know the room's keys learns nothing but the key frame, which it cannot read: no
    // description, no command, not even the one that stands for the whole room. Listed as connected, never online.
    void keylessPeerLearnsNothingButTheKeyFrame_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("silent") << QByteArray();
        QTest::newRow("a message under another key")
            << FakeStation::messageFrame(R"({"type":"Alive","data":{"version":"x"}})", "otherChannelKey!");
        QTest::newRow("bytes that are no cipher text") << FakeStation::frame("0123456789abcdef0123456789abcdef");
        QTest::newRow("a Hello under another key") << FakeStation::messageFrame(
            R"({"type":"Hello","key":"","data":{"nonce":"AAAAAAAAAAAAAAAAAAAAAA=="}})", "otherChannelKey!");
    }
    void keylessPeerLearnsNothingButTheKeyFrame()
    {
        QFETCH(QByteArray, sent);
        m_server->sendEmergency(true);
        QTcpSocket socket;
        socket.connectToHost(kLoopback, m_server->channelPort());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QTRY_VERIFY(clientOf(*m_server, kLoopback).connected);
        // Two of the station's ticks, at each of which a proven client hears the description again.
        QTest::qWait(2 * StationServer::kTickMs + 500);
        QCOMPARE(socket.readAll(), FakeStation::keyFrame(m_server->channelKey(), defaultLinkKeys().frame));
        const StationClient client = clientOf(*m_server, kLoopback);
        QVERIFY(!client.online);
        QCOMPARE(client.lastSeen, qint64(0));
        QCOMPARE(client.version, QString());
        QCOMPARE(m_server->sendEmergency(false), QStringList());

        // Once the peer shows the key, the description and the standing command follow.
        socket.write(
            FakeStation::messageFrame(R"({"type":"Alive","key":"","data":{"version":"x"}})", m_server->channelKey()));
        QTRY_VERIFY(socket.bytesAvailable() > 0);
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        QCOMPARE(m_server->sendEmergency(true), QStringList{kLoopback});
    }

    void clientWithoutFrameEndIsCut()
    {
        QTcpSocket socket;
        socket.connectToHost(kLoopback, m_server->channelPort());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(QByteArray(neipc::kMaxReceiveBuffer + 1, 'z'));
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 10000);
        QTRY_VERIFY(!clientOf(*m_server, kLoopback).connected);
    }

    void headlessCommands_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("detail"); // the error message, or the clients sent to
        QTest::newRow("emergency to all")
            << QByteArray(R"({"cmd":"emergency","enable":true})") << QStringLiteral("sent") << kLoopback;
        QTest::newRow("emergency to one") << QByteArray(R"({"cmd":"emergency","enable":false,"clients":["127.0.0.1"]})")
                                          << QStringLiteral("sent") << kLoopback;
        QTest::newRow("emergency to an unknown client")
            << QByteArray(R"({"cmd":"emergency","enable":false,"clients":["10.1.1.1"]})") << QStringLiteral("sent")
            << QString();
        QTest::newRow("enable missing") << QByteArray(R"({"cmd":"emergency"})") << QStringLiteral("error")
                                        << QStringLiteral("emergency needs \"enable\": true or false");
        QTest::newRow("enable as a number")
            << QByteArray(R"({"cmd":"emergency","enable":1})") << QStringLiteral("error")
            << QStringLiteral("emergency needs \"enable\": true or false");
        QTest::newRow("empty client list is not everybody")
            << QByteArray(R"({"cmd":"emergency","enable":true,"clients":[]})") << QStringLiteral("error")
            << QStringLiteral("\"clients\" must list client addresses");
        QTest::newRow("unknown command") << QByteArray(R"({"cmd":"reboot"})") << QStringLiteral("error")
                                         << QStringLiteral("unknown command: reboot");
        QTest::newRow("not JSON") << QByteArray("emergency on") << QStringLiteral("error") << QString();
        QTest::newRow("not an object") << QByteArray("[1]") << QStringLiteral("error")
                                       << QStringLiteral("a command is a JSON object");
        QTest::newRow("release to one") << QByteArray(R"({"cmd":"release","clients":["127.0.0.1"]})")
                                        << QStringLiteral("sent") << kLoopback;
        QTest::newRow("release to an unknown client")
            << QByteArray(R"({"cmd":"release","clients":["10.1.1.1"]})") << QStringLiteral("sent") << QString();
        QTest::newRow("release without clients is not everybody")
            << QByteArray(R"({"cmd":"release"})") << QStringLiteral("error")
            << QStringLiteral("\"clients\" must list client addresses");
        QTest::newRow("release with an empty list")
            << QByteArray(R"({"cmd":"release","clients":[]})") << QStringLiteral("error")
            << QStringLiteral("\"clients\" must list client addresses");
        QTest::newRow("list") << QByteArray(R"({"cmd":"list"})") << QStringLiteral("clients") << kLoopback;
    }

    void headlessCommands()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, event);
        QFETCH(QString, detail);
        NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
        QTRY_VERIFY(clientOf(*m_server, kLoopback).online);

        QSignalSpy released(AppEvent::instance(), &AppEvent::releaseRequested);
        CapturedOutput out;
        StationConsole console(m_server.get(), out.file());
        console.onLine(line);
        const QByteArray command =
            QJsonDocument::fromJson(line).object().value(QStringLiteral("cmd")).toString().toUtf8();
        const QList<QJsonObject> events = out.events();
        QCOMPARE(events.size(), 1);
        const QJsonObject e = events.first();
        QCOMPARE(e.value(QStringLiteral("event")).toString(), event);
        if (event == QLatin1String("error")) {
            if (!detail.isEmpty())
                QCOMPARE(e.value(QStringLiteral("message")).toString(), detail);
        } else if (event == QLatin1String("sent")) {
            const QJsonArray sent = e.value(QStringLiteral("clients")).toArray();
            QCOMPARE(sent, detail.isEmpty() ? QJsonArray() : QJsonArray{detail});
            // The kind tells a script which command the event answers.
            QCOMPARE(e.value(QStringLiteral("kind")).toString(), QString::fromUtf8(command));
            QCOMPARE(e.contains(QStringLiteral("enable")), command == "emergency");
            if (command == "release" && !detail.isEmpty())
                QTRY_COMPARE(released.count(), 1);
        } else {
            const QJsonObject c = e.value(QStringLiteral("clients")).toArray().first().toObject();
            QCOMPARE(c.value(QStringLiteral("ip")).toString(), detail);
            QCOMPARE(c.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.0-221103182620"));
            QCOMPARE(c.value(QStringLiteral("online")).toBool(), true);
        }
    }

    void headlessReportsClientChanges()
    {
        CapturedOutput out;
        StationConsole console(m_server.get(), out.file());
        console.started();
        {
            NeipcChannel channel(kLoopback, m_server->channelPort(), defaultLinkKeys());
            QTRY_VERIFY(clientOf(*m_server, kLoopback).online);
        }
        QTRY_VERIFY(!clientOf(*m_server, kLoopback).connected);
        const QList<QJsonObject> events = out.events();
        QVERIFY(events.size() >= 3);
        QCOMPARE(events.first().value(QStringLiteral("event")).toString(), QStringLiteral("started"));
        QCOMPARE(events.first().value(QStringLiteral("port")).toInt(), m_server->channelPort());
        const QJsonObject online = events.at(events.size() - 2);
        QCOMPARE(online.value(QStringLiteral("event")).toString(), QStringLiteral("client"));
        QCOMPARE(online.value(QStringLiteral("online")).toBool(), true);
        const QJsonObject gone = events.last();
        QCOMPARE(gone.value(QStringLiteral("connected")).toBool(), false);
        QCOMPARE(gone.value(QStringLiteral("online")).toBool(), false);
    }

    // The invigilator reads the help as every other text of the station, in Chinese whatever the system's
    // language; only the commands, events, options and setting names stay as the station takes them.
    void helpIsInChinese()
    {
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.remove(QStringLiteral("LANGUAGE"));
        station.setProcessEnvironment(env);
        station.start(QStringLiteral(VALMORA_STATION), {QStringLiteral("--help")});
        QVERIFY(station.waitForFinished(10000));
        QCOMPARE(station.exitCode(), 0);
        const QString help = QString::fromUtf8(station.readAllStandardOutput());
        QVERIFY2(help.startsWith(QStringLiteral("用法：")), qPrintable(help));
        // Quoted JSON, options, placeholders, setting, file and program names.
        const QRegularExpression names(
            QStringLiteral("\"[^\"]*\"|--?[\\w-]+|<\\w+>|\\w+/\\w+|[\\w.-]+\\.(ini|exe)\\b|valmora-[\\w-]+"));
        // Three English words in a row.
        const QRegularExpression prose(QStringLiteral("[A-Za-z][A-Za-z'-]*\\s+[A-Za-z][A-Za-z'-]*\\s+[A-Za-z]"));
        const QRegularExpression wide(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
        int options = 0;
        for (const QString &line : help.split(QLatin1Char('\n'))) {
            // The examples are JSON as the station reads and writes it.
            if (line.trimmed().startsWith(QLatin1Char('{')))
                continue;
            QString words = line;
            words.replace(names, QStringLiteral(" "));
            QVERIFY2(!prose.match(words).hasMatch(), qPrintable(line));
            if (line.startsWith(QLatin1String("  -"))) {
                ++options;
                QVERIFY2(wide.match(line).hasMatch(), qPrintable(line));
            }
        }
        // --help, --help-all, --version, --headless, --address, --config.
        QCOMPARE(options, 6);
    }

    void settingsFileHasClientDefaultsEncrypted()
    {
        const QString path = m_dir.filePath(QStringLiteral("station.ini"));
        {
            CStationConfig config;
            config.init(path, true, 0);
            QCOMPARE(config.getString(QStringLiteral("Neipc/DiscoverKey"), QString()),
                     QStringLiteral("valmoradiscovery"));
            QCOMPARE(config.getString(QStringLiteral("Neipc/FrameKey"), QString()), QStringLiteral("ValmoraFrameKeyz"));
            QCOMPARE(config.getString(QStringLiteral("Station/Address"), QStringLiteral("x")), QString());
        }
        QSettings raw(path, QSettings::IniFormat);
        const QString stored = raw.value(QStringLiteral("Neipc/DiscoverKey")).toString();
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(QStringLiteral("valmoradiscovery")));
        // A key of the wrong length would make the station unreadable to every client: it is replaced.
        raw.setValue(QStringLiteral("Neipc/FrameKey"), QStringLiteral("plain-short"));
        raw.sync();
        CStationConfig again;
        again.init(path, true, 0);
        QCOMPARE(again.getString(QStringLiteral("Neipc/FrameKey"), QString()), QStringLiteral("ValmoraFrameKeyz"));
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<StationServer> m_server;
};

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
