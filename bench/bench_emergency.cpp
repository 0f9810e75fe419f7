// Emergency latency: from the station's write of the Emergency frame to the page on screen, on and off, with 0 and
// with 50 unreachable stations in the manager's map. The client's link runs on its worker thread in one network
// namespace, the station in the other; unreachable stations are addresses on the link that nobody answers, so
// their connections hang in ARP until they fail. The browser is the client's own, full screen, on the real web
// engine, with the exam page served over HTTP as in an exam room.
//
// "On screen" is read back from the X server: the pixel in the middle of the screen, fetched after every pass
// of the event loop, is the exam page's green until the emergency page is in front, and green again once the
// exam is back. Each command is also timed at its arrival on the main thread (`AppEvent::emergency`), to show
// where the time goes.
//
// Needs root (network namespaces) and a display:
//   sudo scripts/with-display build/bench/bin/bench_emergency
#include "InProcessEngine.h"
#include "common/neipc/NeipcMessages.h"
#include "station/StationServer.h"
#include "support/LinkKeys.h"
#include "support/NetPair.h"
#include "support/TestHttpServer.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/App/EmergencyControl.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CUserConfig.h"
#include "vlm/Neipc/NeipcManager.h"
#include "vlm/Startup.h"
#include "vlm/WebView/CWebBrowser.h"
#include "vlm/WebView/WebEngineSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWebEngineView>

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

// One command's way through the client, in milliseconds from the station's write; -1 where it never got.
struct Sample
{
    double arrived = -1; // AppEvent::emergency on the main thread
    double shown = -1;   // the page it asks for is the one on screen
};

const QColor kExamColour(0, 128, 0);

QColor centrePixel()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPoint c = screen->geometry().center();
    return screen->grabWindow(0, c.x(), c.y(), 1, 1).toImage().pixelColor(0, 0);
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

        // Connected before the browser exists, so that it sees the command before the browser acts on it.
        QObject::connect(AppEvent::instance(), &AppEvent::emergency, &m_probe, [this](bool value) {
            if (value == m_enable && m_sample.arrived < 0)
                m_sample.arrived = elapsedMs();
        });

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
        m_pair.in(NetPair::A, [this] {
            m_manager =
                std::make_unique<NeipcManager>(NeipcManager::Config{defaultLinkKeys(), QStringLiteral("127.0.0.1")});
            m_manager->start();
        });
        if (!started) {
            m_error = error.toStdString();
            return;
        }
        if (!openExam())
            return;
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

    ~Room()
    {
        // The station's room state would otherwise carry over to the next room's first command.
        if (m_station && AppState::instance()->emergency)
            command(false);
        AppState::instance()->emergency = false;
        AppState::instance()->emerRequest = false;
    }

    std::string error() const { return m_error; }

    Sample command(bool enable)
    {
        m_enable = enable;
        m_sample = Sample();
        m_clock.start();
        m_station->sendEmergency(enable);
        waitFor(
            [this, enable] {
                if ((centrePixel() == kExamColour) == enable)
                    return false;
                m_sample.shown = elapsedMs();
                return true;
            },
            30000);
        return m_sample;
    }

private:
    double elapsedMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }

    // The exam page in the browser's first tab, from a server on this machine's loopback.
    bool openExam()
    {
        if (!m_exam.start()) {
            m_error = "the exam server did not start";
            return false;
        }
        TestHttpResponse page;
        page.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>exam</title></head>"
                    "<body style=\"background: rgb(0, 128, 0)\"><h1>exam</h1></body></html>";
        m_exam.route("/exam.html", page);
        AppState::instance()->mainPage = m_exam.url(QStringLiteral("/exam.html"));

        m_browser = std::make_unique<CWebBrowser>();
        m_browser->showFullScreen();
        m_browser->openUrl(AppState::instance()->mainPage);
        // The view in the first tab (the emergency page has a view of its own).
        auto *tabs = m_browser->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        auto *container = tabs ? qobject_cast<QSplitter *>(tabs->widget(0)) : nullptr;
        m_view = container ? qobject_cast<QWebEngineView *>(container->widget(0)) : nullptr;
        if (!m_view) {
            m_error = "no exam tab";
            return false;
        }
        bool loaded = false;
        const QMetaObject::Connection c =
            QObject::connect(m_view, &QWebEngineView::loadFinished, [&loaded](bool ok) { loaded = ok; });
        // Loaded, painted, and the emergency page ready under it.
        const bool ok = waitFor(
            [this, &loaded] {
                return loaded && centrePixel() == kExamColour &&
                       m_browser->emergencyView()->title() == QStringLiteral("应急模式 - Valmora");
            },
            60000);
        QObject::disconnect(c);
        if (!ok)
            m_error = "the exam page did not show, or the emergency page did not load";
        return ok;
    }

    NetPair m_pair;
    QObject m_probe;
    std::unique_ptr<StationServer> m_station;
    std::unique_ptr<NeipcManager> m_manager;
    TestHttpServer m_exam;
    std::unique_ptr<CWebBrowser> m_browser;
    QWebEngineView *m_view = nullptr;
    QElapsedTimer m_clock;
    bool m_enable = false;
    Sample m_sample;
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
        arrived.push_back(s.arrived);
        on.push_back(s.shown);
        state.SetIterationTime(s.shown / 1000);

        state.PauseTiming();
        // Commands land at different points of the worker's one-second cycle.
        waitFor([] { return false; }, 137 + 97 * (round % 7));
        const Sample back = room.command(false);
        if (back.shown < 0) {
            state.SkipWithError("the exam page did not come back");
            return;
        }
        off.push_back(back.shown);
        waitFor([] { return false; }, 113 + 89 * (round++ % 7));
        state.ResumeTiming();
    }
    state.counters["on_median_ms"] = median(on);
    state.counters["on_worst_ms"] = worst(on);
    state.counters["off_median_ms"] = median(off);
    state.counters["off_worst_ms"] = worst(off);
    state.counters["arrived_median_ms"] = median(arrived);
    state.counters["arrived_worst_ms"] = worst(arrived);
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
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_emergency: needs root (network namespaces)\n");
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_emergency: needs a display (scripts/with-display)\n");
        return 0;
    }
    QTemporaryDir home;
    bench::prepareInProcessEngine(home);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0-221103182620"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    QTemporaryDir dir;
    CAppConfig::instance()->init(dir.filePath(QStringLiteral("Setting.ini")), true, 0);
    CUserConfig::instance()->init(dir.filePath(QStringLiteral("user.ini")), false, 0);
    // The pages installed beside the client.
    AppState::instance()->localPage = startup::localPageUrl(QStringLiteral(VALMORA_BIN_DIR));
    // As start-up makes them: the engine's settings and the owner of the emergency state.
    webengine::applyGlobalSettings(false);
    EmergencyControl emergency(AppState::instance(), AppEvent::instance());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
