// Emergency latency as a candidate sees it: from the station's write of the Emergency frame until the emergency
// page is on screen, and from the write of its end until the exam is back, with no other station and with the
// client's map of stations full of unreachable ones. The client is the real executable, locked and full screen,
// in one network namespace, its exam page served over HTTP as in an exam room; the station is the station's own
// server in the other namespace. The unreachable stations announce themselves from addresses that are then taken
// away, so the client's connections to them hang in ARP until they fail.
//
// "On screen" is read back from the X server, polled without pause: the emergency page is on screen once its own
// red band shows (a blank, white or half-drawn frame does not count) and the exam's green is gone from the middle
// of the screen; the exam is back once the middle is its green and no red band is left. Each command's arrival in
// the client is read from its log ("Emergency on" / "off", stamped to the millisecond), to show where the time goes.
//
// The same in a signed room, with the station's own announcements recorded off the wire and replayed on the group
// in its name (its source address) at a given rate, refreshed as the station announces anew: what anyone on the
// LAN can do, and what the client must read cheaply while the commands keep their pace.
//
// Needs root (network namespaces) and a display:
//   sudo scripts/with-display build/bench/bin/bench_emergency
//   sudo scripts/with-display build/bench/bin/bench_emergency --benchmark_filter=Replay
#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcCrypto.h"
#include "common/neipc/NeipcMessages.h"
#include "station/StationServer.h"
#include "support/ClientProcess.h"
#include "support/LinkKeys.h"
#include "support/NetPair.h"
#include "support/TestHttpServer.h"
#include "vlm/Config/CAppConfig.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkInterface>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

// One command's way, in milliseconds from the station's write; -1 where it never got.
struct Sample
{
    double arrived = -1; // the client's log line, to the millisecond
    double shown = -1;   // the page it asks for is the one on screen
};

const QColor kExamColour(0, 128, 0);
// The emergency page's band across its top (the alert colour of the bundled pages' style sheet).
const QColor kBandColour(0xc8, 0x32, 0x32);

// What the screen shows: the middle pixel, and whether the upper third of the middle column holds the band.
struct Screen
{
    QColor centre;
    bool band = false;

    static Screen read()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect g = screen->geometry();
        const QImage column = screen->grabWindow(0, g.center().x(), 0, 1, g.center().y() + 1).toImage();
        Screen s;
        s.centre = column.pixelColor(0, column.height() - 1);
        for (int y = 0; y < column.height() / 2 && !s.band; ++y)
            s.band = column.pixelColor(0, y) == kBandColour;
        return s;
    }
    bool emergency() const { return band && centre != kExamColour; }
    bool exam() const { return !band && centre == kExamColour; }
};

// The most stations the client keeps, less the room's own.
constexpr int kMostUnreachable = 15;

// The signed room's key pair: the station signs with it, the client holds its public half.
const QByteArray kSigningKey(32, 'k');

// Someone on the station's side of the link who records the station's announcements off the group and sends the
// latest one again and again from the station's address, `perSecond` times a second, on a thread of its own (made
// inside the station's namespace, so that it sends from there).
class ReplayFlood
{
public:
    ReplayFlood(const QString &station, int perSecond) : m_station(station), m_perSecond(perSecond) {}
    ~ReplayFlood() { stop(); }

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // False until the first announcement has been recorded and replaying has begun.
    bool replaying() const { return m_started.load() != 0; }
    // What was sent, per second, since replaying began.
    double rate() const
    {
        const qint64 began = m_started.load();
        const double secs = double(QDateTime::currentMSecsSinceEpoch() - began) / 1000;
        return began && secs > 0 ? double(m_sent.load()) / secs : 0;
    }
    std::string error() const { return m_failed ? m_error : std::string(); }

private:
    void run()
    {
        const in_addr_t station = inet_addr(m_station.toLatin1().constData());
        const in_addr_t group = inet_addr(neipc::kGroup);
        const int recorder = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        const int zero = 0;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(neipc::kDiscoverPort);
        at.sin_addr.s_addr = group;
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = group;
        membership.imr_interface.s_addr = station;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = station;
        if (::setsockopt(recorder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(recorder, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 ||
            ::setsockopt(recorder, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
            ::bind(sender, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0 ||
            ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                         sizeof membership.imr_interface) != 0 ||
            // The copies are for the client's side, not for the recorder.
            ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof zero) != 0) {
            m_error = std::string("replay sockets: ") + std::strerror(errno);
            m_failed = true;
        }
        QByteArray recording;
        std::chrono::steady_clock::time_point began;
        long sent = 0;
        while (!m_stop && !m_failed) {
            char buffer[4096];
            sockaddr_in source{};
            socklen_t length = sizeof source;
            ssize_t n;
            while ((n = ::recvfrom(recorder, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&source),
                                   &length)) > 0) {
                if (source.sin_addr.s_addr == station)
                    recording = QByteArray(buffer, int(n));
                length = sizeof source;
            }
            if (recording.isEmpty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (!m_started) {
                began = std::chrono::steady_clock::now();
                m_started = QDateTime::currentMSecsSinceEpoch();
            }
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
            const long due = long(double(m_perSecond) * double(elapsed.count()) / 1e6);
            // Many copies to a system call: one call each would cap the rate below what a busy LAN carries.
            iovec data{const_cast<char *>(recording.constData()), size_t(recording.size())};
            std::array<mmsghdr, 64> batch{};
            for (mmsghdr &m : batch) {
                m.msg_hdr.msg_name = &at;
                m.msg_hdr.msg_namelen = sizeof at;
                m.msg_hdr.msg_iov = &data;
                m.msg_hdr.msg_iovlen = 1;
            }
            while (sent < due && !m_stop) {
                const int n =
                    ::sendmmsg(sender, batch.data(), unsigned(std::min<long>(due - sent, long(batch.size()))), 0);
                if (n <= 0)
                    break;
                sent += n;
            }
            m_sent = sent;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(recorder);
        ::close(sender);
    }

    QString m_station;
    int m_perSecond;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_started{0};
    std::atomic<long> m_sent{0};
    std::string m_error; // written before m_failed is set
    std::atomic<bool> m_failed{false};
};

class Room
{
public:
    struct Options
    {
        int unreachable = 0;
        bool signedRoom = false;
        int replayPerSecond = 0;
    };

    explicit Room(const Options &options) : m_options(options)
    {
        if (!m_pair.ok()) {
            m_error = m_pair.error().toStdString();
            return;
        }
        if (!openExam() || !startStation() || !startClient())
            return;
        if (options.unreachable > 0 && !addUnreachable(options.unreachable))
            return;
        if (options.replayPerSecond > 0 && !startReplay(options.replayPerSecond))
            return;
        // Let the unreachable stations settle into their retry cycle, and the replays into their pace.
        pause(4000);
    }

    ~Room()
    {
        if (m_flood)
            m_flood->stop();
    }

    std::string error() const { return m_error; }
    double replayRate() const { return m_flood ? m_flood->rate() : 0; }

    Sample command(bool enable)
    {
        const QString line = enable ? QStringLiteral("Emergency on") : QStringLiteral("Emergency off");
        const int logged = logLines(line).size();
        Sample sample;
        const qint64 wall = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer clock;
        clock.start();
        m_station->sendEmergency(enable);
        if (waitFor([enable] { return enable ? Screen::read().emergency() : Screen::read().exam(); }, 30000))
            sample.shown = double(clock.nsecsElapsed()) / 1e6;
        // The log line is written as the command arrives; it may reach the file a little after the screen changed.
        waitFor([&] { return logLines(line).size() > logged; }, 5000);
        const QStringList lines = logLines(line);
        if (lines.size() > logged)
            sample.arrived = double(logTime(lines.at(logged)) - wall);
        return sample;
    }

private:
    // The exam page, green all over, from a server on the loopback of the client's namespace.
    bool openExam()
    {
        bool listening = false;
        m_pair.in(NetPair::A, [&] { listening = m_exam.start(); });
        if (!listening) {
            m_error = "the exam server did not start";
            return false;
        }
        TestHttpResponse page;
        page.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>exam</title></head>"
                    "<body style=\"background: rgb(0, 128, 0)\"><h1>exam</h1></body></html>";
        m_exam.route("/exam.html", page);
        return true;
    }

    bool startStation()
    {
        StationServer::Config c;
        c.address = QHostAddress(m_pair.address(NetPair::B));
        c.keys = defaultLinkKeys();
        c.auth = QStringLiteral("bench");
        c.version = QStringLiteral("bench");
        c.channelPort = neipc::kChannelPort;
        c.discoverPort = neipc::kDiscoverPort;
        c.group = QString::fromLatin1(neipc::kGroup);
        if (m_options.signedRoom)
            c.signingKey = kSigningKey;
        m_station = std::make_unique<StationServer>(c);
        QString error;
        bool started = false;
        m_pair.in(NetPair::B, [&] { started = m_station->start(&error); });
        if (!started)
            m_error = "the station did not start: " + error.toStdString();
        return started;
    }

    // The client as an exam PC starts it: locked, on the deployment's exam page, the link keys left as deployed.
    bool startClient()
    {
        {
            CAppConfig settings;
            settings.init(m_client.path(QStringLiteral("Setting.ini")), true, 0);
            settings.setValue(QStringLiteral("Common/MainPage"), m_exam.url(QStringLiteral("/exam.html")));
            // Whatever this machine is must not hold the exam back.
            for (const char *check :
                 {"Check/VirtualMachine", "Check/RemoteControl", "Check/Displays", "Check/Processes"})
                settings.setValue(QLatin1String(check), QStringLiteral("off"));
            if (m_options.signedRoom)
                settings.setValue(QStringLiteral("Neipc/StationKey"),
                                  QString::fromLatin1(ed25519::Signer(kSigningKey).publicKey().toBase64()));
            if (!settings.sync()) {
                m_error = "Setting.ini not written";
                return false;
            }
        }
        // As the tests run the engine: as root it needs its sandbox off, and Xvfb has no GPU.
        QProcessEnvironment &env = m_client.env();
        if (!env.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")))
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        if (!env.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")))
            env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        m_client.setLauncher(m_pair.launcher(NetPair::A));
        m_client.start({});
        if (!waitFor([] { return Screen::read().exam(); }, 60000)) {
            m_error = "the exam page did not show";
            return false;
        }
        if (!waitFor([this] { return !m_station->clients().isEmpty() && m_station->clients().first().online; },
                     30000)) {
            m_error = "the client did not reach the station";
            return false;
        }
        return true;
    }

    // Stations that announce themselves and are gone before the client connects: addresses on the station's side
    // that announce once and are then removed. The client admits a few new stations a second.
    bool addUnreachable(int count)
    {
        QStringList addresses;
        for (int i = 1; i <= count; ++i)
            addresses << QStringLiteral("10.214.1.%1").arg(i);
        if (!m_pair.addStationAddresses(addresses)) {
            m_error = m_pair.error().toStdString();
            return false;
        }
        neipc::StDiscover discover;
        discover.type = QStringLiteral("Discover");
        discover.ckey = QStringLiteral("UnreachableKey16");
        for (const QString &address : qAsConst(addresses)) {
            discover.time = int(QDateTime::currentSecsSinceEpoch());
            const QByteArray datagram = neipc::encryptMessage(neipc::toBytes(discover), defaultLinkKeys().discover);
            bool sent = false;
            m_pair.in(NetPair::B, [&] {
                QUdpSocket socket;
                if (!socket.bind(QHostAddress(address), 0))
                    return;
                socket.setMulticastInterface(QNetworkInterface::interfaceFromName(NetPair::interfaceName(NetPair::B)));
                sent = socket.writeDatagram(datagram, QHostAddress(QString::fromLatin1(neipc::kGroup)),
                                            neipc::kDiscoverPort) == datagram.size();
            });
            if (!sent) {
                m_error = "announcement from " + address.toStdString() + " not sent";
                return false;
            }
            pause(300);
        }
        // Each has been heard (the client connects at once and is refused while the address still answers).
        pause(1000);
        QStringList gone;
        for (const QString &address : qAsConst(addresses))
            gone << QStringLiteral("addr del %1/32 dev %2").arg(address, NetPair::interfaceName(NetPair::B));
        if (!m_pair.ipBatch(NetPair::B, gone)) {
            m_error = m_pair.error().toStdString();
            return false;
        }
        // The client's next tries hang: each one it makes shows as a connection waiting for an answer.
        if (!waitFor([this, count] { return hangingConnections() == count; }, 20000)) {
            m_error = "the client tries " + std::to_string(hangingConnections()) + " of the " + std::to_string(count) +
                      " unreachable stations";
            return false;
        }
        return true;
    }

    bool startReplay(int perSecond)
    {
        m_flood = std::make_unique<ReplayFlood>(m_pair.address(NetPair::B), perSecond);
        m_pair.in(NetPair::B, [this] { m_flood->start(); });
        if (!waitFor([this] { return m_flood->replaying() || !m_flood->error().empty(); }, 10000)) {
            m_error = "no announcement of the station recorded";
            return false;
        }
        m_error = m_flood->error();
        return m_error.empty();
    }

    int hangingConnections() const
    {
        const QStringList command =
            m_pair.command(NetPair::A, QStringLiteral("ss"),
                           {QStringLiteral("-Htn"), QStringLiteral("state"), QStringLiteral("syn-sent"),
                            QStringLiteral("dst"), QStringLiteral("10.214.1.0/24")});
        QProcess ss;
        ss.start(command.first(), command.mid(1));
        ss.waitForFinished(10000);
        return int(ss.readAllStandardOutput().count('\n'));
    }

    QStringList logLines(const QString &text) const
    {
        QStringList found;
        const QStringList lines = m_client.logText().split(QLatin1Char('\n'));
        for (const QString &l : lines) {
            if (l.endsWith(text))
                found << l;
        }
        return found;
    }

    // "[2026-12-14 18:20:01.123][…" as milliseconds since 1970.
    static qint64 logTime(const QString &line)
    {
        return QDateTime::fromString(line.mid(1, 23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toMSecsSinceEpoch();
    }

    Options m_options;
    NetPair m_pair;
    TestHttpServer m_exam;
    std::unique_ptr<StationServer> m_station;
    ClientProcess m_client;
    std::unique_ptr<ReplayFlood> m_flood;
    std::string m_error;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

double worst(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

void measure(benchmark::State &state, Room &room)
{
    if (!room.error().empty()) {
        state.SkipWithError(room.error().c_str());
        return;
    }
    std::vector<double> arrived;
    std::vector<double> on;
    std::vector<double> off;
    int round = 0;
    for (auto _ : state) {
        const Sample s = room.command(true);
        if (s.shown < 0) {
            state.SkipWithError("the emergency page did not show");
            return;
        }
        if (s.arrived >= 0)
            arrived.push_back(s.arrived);
        on.push_back(s.shown);
        state.SetIterationTime(s.shown / 1000);

        state.PauseTiming();
        // Commands land at different points of the link's one-second cycle.
        pause(137 + 97 * (round % 7));
        const Sample back = room.command(false);
        if (back.shown < 0) {
            state.SkipWithError("the exam page did not come back");
            return;
        }
        off.push_back(back.shown);
        pause(113 + 89 * (round++ % 7));
        state.ResumeTiming();
    }
    state.counters["on_median_ms"] = median(on);
    state.counters["on_worst_ms"] = worst(on);
    state.counters["off_median_ms"] = median(off);
    state.counters["off_worst_ms"] = worst(off);
    if (!arrived.empty()) {
        state.counters["arrived_median_ms"] = median(arrived);
        state.counters["arrived_worst_ms"] = worst(arrived);
    }
}

void emergencyLatency(benchmark::State &state)
{
    Room room({int(state.range(0)), false, 0});
    measure(state, room);
}

// A signed room: every command the client obeys, and every announcement it takes, is checked against the station
// key. The replays arrive all the time the commands are timed.
void emergencyUnderReplay(benchmark::State &state)
{
    Room room({0, true, int(state.range(0))});
    measure(state, room);
    if (state.range(0) > 0)
        state.counters["replayed_per_s"] = room.replayRate();
}

} // namespace

BENCHMARK(emergencyLatency)
    ->ArgName("unreachable")
    ->Arg(0)
    ->Arg(kMostUnreachable)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(emergencyUnderReplay)
    ->ArgName("replayed_per_s")
    ->Arg(0)
    ->Arg(10000)
    ->Arg(135000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_emergency: needs root (network namespaces)\n");
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_emergency: needs a display (scripts/with-display)\n");
        return 0;
    }
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
