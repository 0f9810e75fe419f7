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
// Needs root (network namespaces) and a display:
//   sudo scripts/with-display build/bench/bin/bench_emergency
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
#include <functional>
#include <memory>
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

class Room
{
public:
    explicit Room(int unreachable)
    {
        if (!m_pair.ok()) {
            m_error = m_pair.error().toStdString();
            return;
        }
        if (!openExam() || !startStation() || !startClient())
            return;
        if (unreachable > 0 && !addUnreachable(unreachable))
            return;
        // Let the unreachable stations settle into their retry cycle.
        pause(4000);
    }

    std::string error() const { return m_error; }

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

    NetPair m_pair;
    TestHttpServer m_exam;
    std::unique_ptr<StationServer> m_station;
    ClientProcess m_client;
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

void emergencyLatency(benchmark::State &state)
{
    Room room(int(state.range(0)));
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

} // namespace

BENCHMARK(emergencyLatency)
    ->ArgName("unreachable")
    ->Arg(0)
    ->Arg(kMostUnreachable)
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
