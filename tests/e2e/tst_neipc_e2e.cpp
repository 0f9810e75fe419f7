#include "ClientProcess.h"
#include "NetPair.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <memory>
#include <unistd.h>

namespace {
// valmora-station --headless in a namespace: its events as they arrive on its standard output.
class HeadlessStation
{
public:
    HeadlessStation(const NetPair &pair, const QString &configDir)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Its log goes to standard error; keep it visible with the test's output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList command =
            pair.command(NetPair::B, QStringLiteral(VALMORA_STATION),
                         {QStringLiteral("--headless"), QStringLiteral("--address"), pair.address(NetPair::B),
                          QStringLiteral("--config"), configDir + QStringLiteral("/station.ini")});
        m_process.start(command.first(), command.mid(1));
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine();
                m_events << QJsonDocument::fromJson(line).object();
            }
        });
    }
    ~HeadlessStation()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }
    void command(const QByteArray &json) { m_process.write(json + '\n'); }

    // The first event, from `from` on, that `match` accepts; an empty object if none has come yet.
    QJsonObject find(const std::function<bool(const QJsonObject &)> &match, int from = 0) const
    {
        for (int i = from; i < m_events.size(); ++i) {
            if (match(m_events.at(i)))
                return m_events.at(i);
        }
        return QJsonObject();
    }
    int count() const { return int(m_events.size()); }

private:
    QProcess m_process;
    QList<QJsonObject> m_events;
};

std::function<bool(const QJsonObject &)> isEvent(const QString &name)
{
    return [name](const QJsonObject &e) { return e.value(QStringLiteral("event")).toString() == name; };
}

std::function<bool(const QJsonObject &)> clientEvent(const QString &ip, const QString &key, bool value)
{
    return [=](const QJsonObject &e) {
        return e.value(QStringLiteral("event")).toString() == QLatin1String("client") &&
               e.value(QStringLiteral("ip")).toString() == ip && e.value(key).toBool() == value;
    };
}
} // namespace

// The real client, unlocked on a display in one namespace, and the real station without a window in the other.
class TestNeipcE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("network namespaces need root");
    }

    void stationFindsClientAndCommandsIt()
    {
        NetPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.error()));
        const QString clientIp = pair.address(NetPair::A);
        const QString stationIp = pair.address(NetPair::B);

        ClientProcess client;
        client.setLauncher(pair.launcher(NetPair::A));
        HeadlessStation station(pair, client.dir());
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(isEvent(QStringLiteral("started"))).isEmpty(), 20000);
        QCOMPARE(station.find(isEvent(QStringLiteral("started"))).value(QStringLiteral("address")).toString(),
                 stationIp);

        client.start({QStringLiteral("--nohook")});
        QVERIFY(client.waitForLog(QStringLiteral("打开主页"), 60000));
        QElapsedTimer sinceStart;
        sinceStart.start();
        QTRY_VERIFY_WITH_TIMEOUT(!station.find(clientEvent(clientIp, QStringLiteral("online"), true)).isEmpty(), 20000);
        qInfo("the station listed the client %lld ms after the client opened its window", sinceStart.elapsed());
        const QJsonObject listed = station.find(clientEvent(clientIp, QStringLiteral("online"), true));
        QCOMPARE(listed.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.0-221103182620"));
        QCOMPARE(listed.value(QStringLiteral("emergency")).toBool(), false);

        // On and off again, each seen by the client's link on its own thread.
        for (const bool enable : {true, false}) {
            const int from = station.count();
            station.command(enable ? R"({"cmd":"emergency","enable":true})" : R"({"cmd":"emergency","enable":false})");
            QTRY_VERIFY(!station.find(isEvent(QStringLiteral("sent")), from).isEmpty());
            const QJsonObject sent = station.find(isEvent(QStringLiteral("sent")), from);
            QCOMPARE(sent.value(QStringLiteral("clients")).toArray(), QJsonArray{clientIp});
            const QString line =
                QStringLiteral("Emergency %1 by %2").arg(QLatin1String(enable ? "on" : "off"), stationIp);
            QVERIFY2(client.waitForLog(line, 20000), qPrintable(line));
            QVERIFY(client.logText().contains(QStringLiteral("][0xNeipc]")));
        }

        station.command(R"({"cmd":"quit"})");
        QVERIFY(station.process().waitForFinished(10000));
        QCOMPARE(station.process().exitCode(), 0);
        QVERIFY(!station.find(isEvent(QStringLiteral("stopped"))).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNeipcE2E)
#include "tst_neipc_e2e.moc"
