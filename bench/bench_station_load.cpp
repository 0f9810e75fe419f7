// `valmora-station --headless` serving simulated clients (1000 by default, or the number given as the first
// argument): its CPU share for 30 s of keep-alives, then ten room-wide emergency commands, each timed from the
// write of the command to the station until the last client has decrypted it, with the station's CPU share over
// the commands and its memory. The station runs under /usr/bin/time -v in one network namespace; the clients run
// in this process, in the other namespace, each from an address of its own, and behave like the client's
// channel: they take the key frame, send an Alive message every second and read what the station sends.
//
// With --signed the room is signed: the station has a signing key, each client sends a Hello with a nonce of its
// own as soon as it has the channel key, and every client's gate checks every command it decrypts, signature
// included, as the client does. The command is timed to its arrival and the checks run once it has reached every
// client: in this one process a thousand checks would queue behind each other and hold up the reading of the
// sockets, where real clients check their own at the same time. A command counts only when its client accepted
// it; the checks' total and cost per client are printed beside each command.
//
//   sudo build/bench/bin/bench_station_load [--signed] [CLIENTS]
#include "common/crypto/aes.h"
#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/NeipcSigning.h"
#include "common/neipc/Tpk.h"
#include "common/station/CStationConfig.h"
#include "support/NetPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kSeconds = 30;
constexpr int kCommands = 10;

// One clock for the whole process: commands and their arrivals are compared on it.
QElapsedTimer g_clock;

class SimClient : public QObject
{
public:
    // `stationKey` empty: an unsigned room.
    SimClient(const QString &local, const QString &station, const QByteArray &stationKey, QObject *parent)
        : QObject(parent), m_socket(this), m_local(local), m_signed(!stationKey.isEmpty()), m_gate(stationKey)
    {
        m_socket.bind(QHostAddress(local), 0);
        m_socket.connectToHost(station, neipc::kChannelPort);
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onRead(); });
        // Every client ticks on its own phase, as real ones do.
        QTimer::singleShot(QRandomGenerator::global()->bounded(1000), this, [this] {
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] { sendAlive(); });
            timer->start(1000);
        });
    }

    int frames = 0;
    // The last emergency command this client decrypted: when (on g_clock), and what it said.
    qint64 emergencyNs = -1;
    bool emergencyEnable = false;
    // Signed commands this client's gate refused, and the time its checks took.
    int refused = 0;
    qint64 checkNs = 0;

    // A signed room: the gate's verdict on the command last decrypted; false when there was none.
    bool checkPending()
    {
        if (!m_pending)
            return false;
        QElapsedTimer t;
        t.start();
        const bool accepted = m_gate.check(*m_pending, m_local) == neipc::CommandGate::Verdict::Accepted;
        checkNs += t.nsecsElapsed();
        m_pending.reset();
        refused += accepted ? 0 : 1;
        return accepted;
    }

private:
    void onRead()
    {
        m_buffer += m_socket.readAll();
        int offset = 0;
        for (QByteArray p = Tpk::nextFrame(m_buffer, &offset); !p.isNull(); p = Tpk::nextFrame(m_buffer, &offset)) {
            ++frames;
            if (p.startsWith(neipc::kKeyMarker)) {
                m_key = aesDecrypt(p.mid(neipc::kKeyMarkerSize), "ValmoraFrameKeyz");
                // As the client's channel: the Hello goes out under the key the station uses.
                if (m_signed)
                    sendHello();
                continue;
            }
            if (m_signed) {
                onSigned(aesDecrypt(p, m_key));
                continue;
            }
            const QJsonObject message = QJsonDocument::fromJson(aesDecrypt(p, m_key)).object();
            if (message.value(QStringLiteral("type")).toString() == QLatin1String("Emergency")) {
                emergencyNs = g_clock.nsecsElapsed();
                emergencyEnable =
                    message.value(QStringLiteral("data")).toObject().value(QStringLiteral("enable")).toBool();
            }
        }
        m_buffer.remove(0, offset);
    }

    // The client's own reading of a signed room's command: its record now, its gate in checkPending().
    void onSigned(const QByteArray &json)
    {
        neipc::StSignedEmergency command;
        if (!parseJson(json, command) || command.type != QLatin1String("Emergency"))
            return;
        emergencyNs = g_clock.nsecsElapsed();
        emergencyEnable = command.data.enable.value_or(false);
        m_pending = command;
    }

    void sendAlive()
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        neipc::StAlive alive;
        alive.type = QStringLiteral("Alive");
        alive.data.version = QStringLiteral("1.2.0-221103182620");
        send(neipc::toBytes(alive));
    }

    void sendHello()
    {
        m_gate.restart(neipc::newNonce());
        neipc::StHello hello;
        hello.type = QStringLiteral("Hello");
        hello.data.nonce = m_gate.nonce();
        send(neipc::toBytes(hello));
    }

    void send(const QByteArray &json)
    {
        const QByteArray cipher = aesEncrypt(json, m_key);
        Tpk::writeFrame(&m_socket, cipher.constData(), cipher.size());
    }

    QTcpSocket m_socket;
    QString m_local;
    bool m_signed;
    neipc::CommandGate m_gate;
    std::optional<neipc::StSignedEmergency> m_pending;
    QByteArray m_buffer;
    QByteArray m_key;
};

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// utime + stime of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status, such as "VmHWM: 12345 kB".
QString statusField(qint64 pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(name))
            return QString::fromLatin1(line.simplified());
    }
    return QString();
}

qint64 childOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split(' ').first().toLongLong() : 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    g_clock.start();
    bool signedRoom = false;
    int count = 1000;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--signed")
            signedRoom = true;
        else
            count = QByteArray(argv[i]).toInt();
    }
    if (count < 1 || count > 4000) {
        std::fprintf(stderr, "usage: bench_station_load [--signed] [CLIENTS, 1 to 4000]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_station_load: needs root (network namespaces)\n");
        return 0;
    }
    NetPair pair;
    if (!pair.ok()) {
        std::fprintf(stderr, "bench_station_load: %s\n", qPrintable(pair.error()));
        return 0;
    }
    QStringList addresses;
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        addresses << QStringLiteral("10.214.%1.%2").arg(i / 250).arg(i % 250 + 1);
        lines << QStringLiteral("addr add %1/32 dev %2").arg(addresses.last(), NetPair::interfaceName(NetPair::A));
    }
    pair.ipBatch(NetPair::A, lines);
    pair.ip(NetPair::B, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("10.214.0.0/16"),
                         QStringLiteral("dev"), NetPair::interfaceName(NetPair::B)});

    QTemporaryDir dir;
    QByteArray stationKey;
    if (signedRoom) {
        const QByteArray signingKey = ed25519::generatePrivateKey();
        stationKey = ed25519::Signer(signingKey).publicKey();
        CStationConfig config;
        config.init(dir.filePath(QStringLiteral("station.ini")), true, 0);
        config.setValue(QStringLiteral("Station/SigningKey"), QString::fromLatin1(signingKey.toBase64()));
        if (stationKey.isEmpty() || !config.sync()) {
            std::fprintf(stderr, "bench_station_load: no signing key for the station\n");
            return 1;
        }
    }
    std::printf("room: %s\n",
                signedRoom ? "signed (station signing key; clients send a Hello and check every command)" : "unsigned");
    QProcess station;
    QSet<QString> online;
    QObject::connect(&station, &QProcess::readyReadStandardOutput, &station, [&] {
        while (station.canReadLine()) {
            const QJsonObject e = QJsonDocument::fromJson(station.readLine()).object();
            if (e.value(QStringLiteral("event")).toString() == QLatin1String("client")) {
                if (e.value(QStringLiteral("online")).toBool())
                    online.insert(e.value(QStringLiteral("ip")).toString());
                else
                    online.remove(e.value(QStringLiteral("ip")).toString());
            }
        }
    });
    QByteArray stationErr;
    QObject::connect(&station, &QProcess::readyReadStandardError, &station,
                     [&] { stationErr += station.readAllStandardError(); });
    station.start(QStringLiteral("/usr/bin/time"),
                  QStringList{QStringLiteral("-v")} +
                      pair.command(NetPair::B, QStringLiteral(VALMORA_STATION),
                                   {QStringLiteral("--headless"), QStringLiteral("--address"), pair.address(NetPair::B),
                                    QStringLiteral("--config"), dir.filePath(QStringLiteral("station.ini"))}));
    station.waitForStarted();
    waitFor([&] { return stationErr.contains("station on"); }, 10000);

    QObject clients;
    QList<SimClient *> sims;
    pair.in(NetPair::A, [&] {
        for (const QString &a : qAsConst(addresses))
            sims << new SimClient(a, pair.address(NetPair::B), stationKey, &clients);
    });
    const bool allOnline = waitFor([&] { return online.size() == count; }, 60000);
    std::printf("clients online at the station: %d of %d%s\n", int(online.size()), count,
                allOnline ? "" : " (not all)");

    const qint64 stationPid = childOf(station.processId());
    const double cpuBefore = cpuSeconds(stationPid);
    QElapsedTimer wall;
    wall.start();
    waitFor([] { return false; }, kSeconds * 1000);
    const double cpuAfter = cpuSeconds(stationPid);
    const double seconds = double(wall.elapsed()) / 1000;
    std::printf("steady state, %d clients, %.1f s: station CPU %.2f s = %.2f %% of one core; online at the end: %d\n",
                count, seconds, cpuAfter - cpuBefore, 100 * (cpuAfter - cpuBefore) / seconds, int(online.size()));

    int frames = 0;
    for (const SimClient *s : qAsConst(sims))
        frames += s->frames;
    std::printf("frames the clients received from the station: %d\n", frames);

    // Room-wide commands, on and off in turn, a second and a half apart.
    std::vector<double> lastArrivals;
    int reachedAll = 0;
    const double cpuCommandsBefore = cpuSeconds(stationPid);
    QElapsedTimer commandsWall;
    commandsWall.start();
    for (int i = 0; i < kCommands; ++i) {
        const bool enable = i % 2 == 0;
        const qint64 sentNs = g_clock.nsecsElapsed();
        station.write(enable ? "{\"cmd\":\"emergency\",\"enable\":true}\n"
                             : "{\"cmd\":\"emergency\",\"enable\":false}\n");
        const auto has = [&](const SimClient *s) { return s->emergencyNs >= sentNs && s->emergencyEnable == enable; };
        bool all = waitFor([&] { return std::all_of(sims.cbegin(), sims.cend(), has); }, 10000);
        qint64 checks = 0;
        int accepted = 0;
        for (SimClient *s : qAsConst(sims)) {
            if (!signedRoom || !has(s))
                continue;
            const qint64 before = s->checkNs;
            if (s->checkPending())
                ++accepted;
            else
                s->emergencyNs = -1; // refused: not had
            checks += s->checkNs - before;
        }
        all = all && (!signedRoom || accepted == count);
        qint64 last = 0;
        int reached = 0;
        for (const SimClient *s : qAsConst(sims)) {
            if (has(s)) {
                ++reached;
                last = std::max(last, s->emergencyNs - sentNs);
            }
        }
        reachedAll += all ? 1 : 0;
        lastArrivals.push_back(double(last) / 1e6);
        std::printf("command %d (%s): %d of %d clients had it, the last %.1f ms after the write", i + 1,
                    enable ? "on" : "off", reached, count, double(last) / 1e6);
        if (signedRoom)
            std::printf("; accepted by %d, the checks %.1f ms in all, %.0f us per client", accepted,
                        double(checks) / 1e6, accepted > 0 ? double(checks) / 1e3 / accepted : 0.0);
        std::printf("\n");
        waitFor([] { return false; }, 1500);
    }
    const double commandsCpu = cpuSeconds(stationPid) - cpuCommandsBefore;
    if (signedRoom) {
        int refused = 0;
        for (const SimClient *s : qAsConst(sims))
            refused += s->refused;
        std::printf("signed commands the clients refused: %d\n", refused);
    }
    const double commandsSeconds = double(commandsWall.elapsed()) / 1000;
    std::vector<double> sorted = lastArrivals;
    std::sort(sorted.begin(), sorted.end());
    std::printf("room-wide command, %d clients: all reached in %d of %d commands; last client after %.1f ms "
                "(median), %.1f ms (worst)\n",
                count, reachedAll, kCommands, sorted.at(sorted.size() / 2), sorted.back());
    std::printf("station CPU over the %d commands (%.1f s, keep-alives included): %.2f s = %.2f %% of one core\n",
                kCommands, commandsSeconds, commandsCpu, 100 * commandsCpu / commandsSeconds);
    std::printf("station memory: %s, %s\n", qPrintable(statusField(stationPid, "VmRSS")),
                qPrintable(statusField(stationPid, "VmHWM")));

    station.write("{\"cmd\":\"quit\"}\n");
    station.waitForFinished(20000);
    stationErr += station.readAllStandardError();
    // The whole run as /usr/bin/time saw it: start-up and connecting included.
    const QStringList keep{QStringLiteral("User time"), QStringLiteral("System time"), QStringLiteral("Percent of CPU"),
                           QStringLiteral("Elapsed"), QStringLiteral("Maximum resident set size")};
    for (const QString &line : QString::fromUtf8(stationErr).split(QLatin1Char('\n'))) {
        for (const QString &k : keep) {
            if (line.trimmed().startsWith(k))
                std::printf("whole run: %s\n", qPrintable(line.trimmed()));
        }
    }
    return 0;
}
