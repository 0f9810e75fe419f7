#include "support/FakeStation.h"
#include "support/LinkKeys.h"
#include "vlm/App/AppState.h"
#include "vlm/Neipc/NeipcChannel.h"

#include <QDateTime>
#include <QMutex>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
const QByteArray kFrameKey("ValmoraFrameKeyz");
const QByteArray kKey("0123456789abcdef");
const QString kVersion = QStringLiteral("1.2.0-221103182620");

QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        const QMutexLocker lock(&g_logMutex);
        g_log << message;
    }
    if (type != QtDebugMsg)
        g_previous(type, context, message);
}

int logCount(const QString &line)
{
    const QMutexLocker lock(&g_logMutex);
    return int(g_log.count(line));
}

QByteArray authJson(const QString &version)
{
    return QStringLiteral(R"({"type":"Auth","key":"","data":{"version":"%1","auth":"room 1"}})").arg(version).toUtf8();
}

// A channel connected to a fake station on the loopback interface.
struct Link
{
    FakeStation station;
    std::unique_ptr<NeipcChannel> channel;

    Link() : channel(std::make_unique<NeipcChannel>(QStringLiteral("127.0.0.1"), station.port(), defaultLinkKeys()))
    {
        QTRY_VERIFY(station.connected());
    }
};
} // namespace

class TestNeipcChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(kVersion);
        g_previous = qInstallMessageHandler(captureLog);
    }

    void cleanup() { AppState::instance()->emergency = false; }

    void keyFrameThenAuthInOneRead()
    {
        Link link;
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        link.station.send(FakeStation::keyFrame(kKey, kFrameKey) +
                          FakeStation::messageFrame(authJson(QStringLiteral("station-1")), kKey));
        const NeipcChannel::Info &info = link.channel->info();
        QTRY_COMPARE(info.version, QStringLiteral("station-1"));
        QCOMPARE(info.ckey, kKey);
        QCOMPARE(info.auth, QStringLiteral("room 1"));
        QVERIFY(info.time >= before && info.time <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(info.ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(info.port, link.station.port());
    }

    // What the station learns from the next keep-alive: whether the client took its key.
    void keyFrames_data()
    {
        QTest::addColumn<QByteArray>("frameKey");
        QTest::addColumn<bool>("taken");
        QTest::newRow("under the key-frame key") << kFrameKey << true;
        QTest::newRow("under another key-frame key") << QByteArray("someOtherKey1234") << false;
    }

    void keyFrames()
    {
        QFETCH(QByteArray, frameKey);
        QFETCH(bool, taken);
        Link link;
        QTRY_VERIFY(!link.station.received().isEmpty());
        link.station.send(FakeStation::keyFrame(kKey, frameKey));
        link.station.setKey(kKey);
        const int seen = link.station.received().size();
        QTRY_VERIFY_WITH_TIMEOUT(link.station.received().size() > seen, 5000);
        QCOMPARE(link.station.received().last().startsWith(R"({"type":"Alive")"), taken);
        QCOMPARE(link.channel->info().ckey == kKey, taken);
    }

    // The station reads these bytes; they must not change by a single character.
    void aliveIsExactlyTheKnownBytes()
    {
        Link link;
        // Before any key the channel uses 16 zero bytes, the same as a station does for an empty key.
        QTRY_VERIFY(!link.station.received().isEmpty());
        QCOMPARE(link.station.received().first(),
                 QByteArray(R"({"type":"Alive","key":"","data":{"version":"1.2.0-221103182620","emergency":false}})"));

        AppState::instance()->emergency = true;
        link.station.send(FakeStation::keyFrame(kKey, kFrameKey));
        link.station.setKey(kKey);
        const int seen = link.station.received().size();
        QTRY_VERIFY_WITH_TIMEOUT(link.station.received().size() > seen, 5000);
        QCOMPARE(link.station.received().last(),
                 QByteArray(R"({"type":"Alive","key":"","data":{"version":"1.2.0-221103182620","emergency":true}})"));
    }

    void aliveThenSilentThenAliveAgain()
    {
        Link link;
        // One Alive on connecting, then one per tick: after the second tick the station has been silent for
        // two ticks and still counts, after the third it does not.
        QTRY_VERIFY_WITH_TIMEOUT(link.station.received().size() >= 3, 10000);
        QVERIFY(link.channel->isAlive());
        QTRY_VERIFY_WITH_TIMEOUT(link.station.received().size() >= 4, 10000);
        QVERIFY(!link.channel->isAlive());
        // Alive messages keep going out while the station is silent.
        QTRY_VERIFY_WITH_TIMEOUT(link.station.received().size() >= 5, 10000);
        QVERIFY(!link.channel->isAlive());
        // Any bytes count, even the start of a frame.
        link.station.send("ab");
        QTRY_VERIFY(link.channel->isAlive());
    }

    void emergencyCommands_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("expected"); // -1: no signal
        const auto emergency = [](const char *data) {
            QByteArray json(R"({"type":"Emergency","key":"","data":)");
            json += data;
            json += '}';
            return json;
        };
        QTest::newRow("true") << emergency(R"({"enable":true})") << 1;
        QTest::newRow("false") << emergency(R"({"enable":false})") << 0;
        QTest::newRow("integer 1") << emergency(R"({"enable":1})") << 1;
        QTest::newRow("integer 0") << emergency(R"({"enable":0})") << 0;
        QTest::newRow("any non-zero integer") << emergency(R"({"enable":-7})") << 1;
        QTest::newRow("string \"1\"") << emergency(R"({"enable":"1"})") << -1;
        QTest::newRow("no enable") << emergency("{}") << -1;
        QTest::newRow("enable null") << emergency(R"({"enable":null})") << -1;
        QTest::newRow("no data") << QByteArray(R"({"type":"Emergency","key":""})") << -1;
        QTest::newRow("data not an object") << emergency("true") << -1;
        QTest::newRow("lower-case type") << QByteArray(R"({"type":"emergency","data":{"enable":true}})") << -1;
        QTest::newRow("type not a string") << QByteArray(R"({"type":1,"data":{"enable":true}})") << -1;
        QTest::newRow("key not a string") << QByteArray(R"({"type":"Emergency","key":5,"data":{"enable":true}})") << -1;
        QTest::newRow("not JSON") << QByteArray("Emergency on") << -1;
    }

    void emergencyCommands()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, expected);
        Link link;
        QSignalSpy spy(link.channel.get(), &NeipcChannel::emergency);
        const QString line = QStringLiteral("Emergency %1 by 127.0.0.1").arg(QLatin1String(expected ? "on" : "off"));
        const int logged = logCount(line);
        // The Auth behind the command shows that the command has been handled.
        link.station.send(FakeStation::keyFrame(kKey, kFrameKey) + FakeStation::messageFrame(json, kKey) +
                          FakeStation::messageFrame(authJson(QStringLiteral("marker")), kKey));
        QTRY_COMPARE(link.channel->info().version, QStringLiteral("marker"));
        if (expected < 0) {
            QCOMPARE(spy.count(), 0);
        } else {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.first().first().toBool(), expected == 1);
            QCOMPARE(logCount(line), logged + 1);
        }
    }

    void authMessages_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("version");
        QTest::newRow("complete") << authJson(QStringLiteral("2.0")) << true << QStringLiteral("2.0");
        QTest::newRow("without data") << QByteArray(R"({"type":"Auth","key":""})") << true << QString();
        QTest::newRow("lower-case type") << QByteArray(R"({"type":"auth","data":{"version":"2.0"}})") << false
                                         << QStringLiteral("old");
        QTest::newRow("version not a string")
            << QByteArray(R"({"type":"Auth","data":{"version":2}})") << false << QStringLiteral("old");
    }

    void authMessages()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, handled);
        QFETCH(QString, version);
        Link link;
        link.station.send(FakeStation::keyFrame(kKey, kFrameKey) +
                          FakeStation::messageFrame(authJson(QStringLiteral("old")), kKey));
        QTRY_COMPARE(link.channel->info().version, QStringLiteral("old"));
        // An Auth handled in the same second would not move the time; start from 0 to see whether it is set.
        const_cast<NeipcChannel::Info &>(link.channel->info()).time = 0;
        QSignalSpy spy(link.channel.get(), &NeipcChannel::emergency);
        link.station.send(FakeStation::messageFrame(json, kKey) +
                          FakeStation::messageFrame(R"({"type":"Emergency","data":{"enable":true}})", kKey));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(link.channel->info().version, version);
        QCOMPARE(link.channel->info().time != 0, handled);
    }

    void undecryptableFrameHoldsBackTheRest()
    {
        Link link;
        QSignalSpy spy(link.channel.get(), &NeipcChannel::emergency);
        link.station.send(FakeStation::keyFrame(kKey, kFrameKey) +
                          FakeStation::messageFrame(authJson(QStringLiteral("first")), kKey) +
                          FakeStation::frame("short") +
                          FakeStation::messageFrame(R"({"type":"Emergency","data":{"enable":true}})", kKey));
        QTRY_COMPARE(link.channel->info().version, QStringLiteral("first"));
        QCOMPARE(spy.count(), 0);
        // The next bytes, whatever they are, let the waiting frame through.
        link.station.send("x");
        QTRY_COMPARE(spy.count(), 1);
    }

    void receiveBufferIsCapped()
    {
        Link link;
        link.station.send(QByteArray(1024 * 1024 + 1, 'z'));
        QTRY_COMPARE(link.station.disconnections(), 1);
        QTRY_VERIFY(logCount(QStringLiteral("Neipc receive buffer over 1048576 bytes, dropped: 127.0.0.1")) == 1);
        // The next tick connects again.
        QTRY_COMPARE_WITH_TIMEOUT(link.station.connections(), 2, 5000);
    }

    void refusedStationIsRetriedEveryTick()
    {
        quint16 port = 0;
        {
            FakeStation closed;
            port = closed.port();
        }
        const int before = logCount(QStringLiteral("abort 127.0.0.1"));
        NeipcChannel channel(QStringLiteral("127.0.0.1"), port, defaultLinkKeys());
        QTRY_VERIFY_WITH_TIMEOUT(logCount(QStringLiteral("abort 127.0.0.1")) >= before + 2, 10000);
        QVERIFY(!channel.isAlive());
    }

private:
};

QTEST_GUILESS_MAIN(TestNeipcChannel)
#include "tst_neipcchannel.moc"
