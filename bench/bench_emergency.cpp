// Emergency latency: from the station's write of the Emergency frame to the command's arrival on the
// client's main thread, with 0 and with 50 unreachable stations in the manager's map. The client's link runs
// on its worker thread in one network namespace, the station in the other; unreachable stations are
// addresses on the link that nobody answers, so their connections hang in ARP until they fail.
#include "AppEvent.h"
#include "CAppConfig.h"
#include "CUserConfig.h"
#include "NeipcManager.h"
#include "NeipcMessages.h"
#include "NetPair.h"
#include "StationServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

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

class Room
{
public:
    explicit Room(int unreachable)
    {
        if (!m_pair.ok()) {
            m_error = m_pair.error().toStdString();
            return;
        }
        m_pair.ip(NetPair::A, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("10.214.0.0/16"),
                               QStringLiteral("dev"), NetPair::interfaceName(NetPair::A)});

        StationServer::Config c;
        c.address = QHostAddress(m_pair.address(NetPair::B));
        c.discoverKey = "valmoradiscovery";
        c.frameKey = "ValmoraFrameKeyz";
        c.auth = QStringLiteral("bench");
        c.version = QStringLiteral("bench");
        c.channelPort = neipc::kChannelPort;
        c.discoverPort = neipc::kDiscoverPort;
        c.group = QString::fromLatin1(neipc::kGroup);
        m_station = std::make_unique<StationServer>(c);
        QString error;
        bool started = false;
        m_pair.in(NetPair::B, [&] { started = m_station->start(&error); });
        m_pair.in(NetPair::A, [this] {
            m_manager = std::make_unique<NeipcManager>();
            m_manager->start();
        });
        if (!started) {
            m_error = error.toStdString();
            return;
        }
        for (int i = 1; i <= unreachable; ++i)
            emit AppEvent::instance()->neipcPrefer(QStringLiteral("10.214.1.%1").arg(i));
        if (!waitFor([this] { return !m_station->clients().isEmpty() && m_station->clients().first().online; },
                     20000)) {
            m_error = "the client did not reach the station";
            return;
        }
        // Let the unreachable stations settle into their retry cycle.
        waitFor([] { return false; }, 4000);
    }

    std::string error() const { return m_error; }

    // One command, timed from the station's write to its arrival on this (the client's main) thread.
    double commandMs(bool enable)
    {
        bool arrived = false;
        QElapsedTimer timer;
        qint64 ns = 0;
        // The end point. Once the browser switches pages on this signal, the end point becomes its load of
        // the local page.
        const QMetaObject::Connection c =
            QObject::connect(AppEvent::instance(), &AppEvent::emergency, AppEvent::instance(), [&](bool value) {
                if (value == enable && !arrived) {
                    ns = timer.nsecsElapsed();
                    arrived = true;
                }
            });
        timer.start();
        m_station->sendEmergency(enable);
        const bool ok = waitFor([&] { return arrived; }, 30000);
        QObject::disconnect(c);
        return ok ? double(ns) / 1e6 : -1;
    }

private:
    NetPair m_pair;
    std::unique_ptr<StationServer> m_station;
    std::unique_ptr<NeipcManager> m_manager;
    std::string m_error;
};

void emergencyLatency(benchmark::State &state)
{
    Room room(int(state.range(0)));
    if (!room.error().empty()) {
        state.SkipWithError(room.error().c_str());
        return;
    }
    std::vector<double> samples;
    bool enable = false;
    for (auto _ : state) {
        enable = !enable;
        const double ms = room.commandMs(enable);
        if (ms < 0) {
            state.SkipWithError("a command did not arrive");
            return;
        }
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
        state.PauseTiming();
        // Commands land at different points of the worker's one-second cycle.
        waitFor([] { return false; }, 137);
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples.at(samples.size() / 2);
    state.counters["worst_ms"] = samples.back();
}

} // namespace

BENCHMARK(emergencyLatency)
    ->ArgName("unreachable")
    ->Arg(0)
    ->Arg(50)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_emergency: needs root (network namespaces)\n");
        return 0;
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QTemporaryDir dir;
    CAppConfig::instance()->init(dir.filePath(QStringLiteral("Setting.ini")), true, 0);
    CUserConfig::instance()->init(dir.filePath(QStringLiteral("user.ini")), false, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
