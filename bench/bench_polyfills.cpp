// What the page polyfills cost a page: the same exam page loaded with and without them, alternating, 20 loads
// each after two uncounted warm-up loads, in the client's web engine, the page from a local server. Two views on
// the display, each with a profile of its own that gets one script as the client adds its polyfills (document
// creation, main world, every frame): the polyfills, or nothing. Switching one profile's scripts between loads
// would time the engine's sending of the new scripts too, which a client never does after start. Each load is
// timed by the page itself, from the start of its navigation to its first inline script in <head> (where the
// polyfills have just run) and to its load event; medians and their differences are printed, and the polyfills'
// own run, between two statements that both sides' scripts have around them. Then built-ins that core-js would
// replace with slower script versions (Array.prototype.push, JSON.stringify: the build leaves them out), timed
// inside a loaded page, with and without.
//
// Needs a display:
//   scripts/with-display build/bench/bin/bench_polyfills [FILE]
// FILE, when given, is timed in place of the embedded polyfills (for example core-js's full bundle).
#include "ExamPage.h"
#include "InProcessEngine.h"
#include "support/TestHttpServer.h"
#include "support/WebTest.h"
#include "vlm/WebView/WebEngineSetup.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cstdio>

namespace {
constexpr int kLoads = 20;
constexpr int kWarmUps = 2;
constexpr int kLoadTimeoutMs = 30000;

// The benchmarks' exam page, with a first script in <head> that notes the time it runs.
QByteArray timedExamPage()
{
    QByteArray page = bench::examPage();
    page.replace("<style>", "<script>window.firstScript = performance.now();</script>\n<style>");
    return page;
}

QWebEngineScript documentScript(const QString &name, const QString &source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    return script;
}

// Gives `profile` one script at document creation, in the main world and every frame, as the client adds its
// polyfills: the client's own, or the script in `file`, or none. Around them, on both sides alike, two statements
// note the time, which gives the polyfills' own run (separate scripts would run in no fixed order).
void setUpProfile(QWebEngineProfile *profile, bool polyfills, const QString &file)
{
    QString source;
    if (polyfills && file.isEmpty()) {
        source = webengine::polyfillSource();
    } else if (polyfills) {
        QFile text(file);
        text.open(QIODevice::ReadOnly);
        source = QString::fromUtf8(text.readAll());
    }
    profile->scripts()->insert(
        documentScript(QStringLiteral("bench"), QStringLiteral("window.polyfillsFrom = performance.now();\n") + source +
                                                    QStringLiteral("\nwindow.polyfillsTo = performance.now();\n")));
}

struct Load
{
    bool ok = false;
    bool polyfilled = false; // what the page saw, so that a figure is never filed under the wrong side
    double firstScript = 0;
    double loadEvent = 0;
    double ownRun = 0; // between the two statements around the polyfills
};

Load loadOnce(QWebEngineView &view, const QString &url)
{
    QSignalSpy finished(view.page(), &QWebEnginePage::loadFinished);
    view.load(QUrl(url));
    if (!finished.wait(kLoadTimeoutMs) || !finished.first().first().toBool())
        return Load();
    // The load event has fired once loadFinished comes; its end is written just after the handlers ran.
    const QVariantList values =
        runJs(view.page(), QStringLiteral("[window.firstScript, performance.timing.loadEventStart - "
                                          "performance.timing.navigationStart, typeof [].at == 'function', "
                                          "window.polyfillsTo - window.polyfillsFrom]"))
            .toList();
    if (values.size() != 4)
        return Load();
    return Load{true, values.at(2).toBool(), values.at(0).toDouble(), values.at(1).toDouble(), values.at(3).toDouble()};
}

// Milliseconds the page's own script takes for `work`, best of five, so that one collection pause does not count.
double scriptMs(QWebEngineView &view, const char *work)
{
    const QString script =
        QStringLiteral("(function () { var best = Infinity; for (var n = 0; n < 5; ++n) {"
                       " var t = performance.now(); %1; best = Math.min(best, performance.now() - t);"
                       " } return best; })()")
            .arg(QLatin1String(work));
    return runJs(view.page(), script, 120000).toDouble();
}

const char *const kPush = "var a = []; for (var i = 0; i < 1000000; ++i) a.push(i)";
const char *const kStringify = "var o = []; for (var i = 0; i < 20000; ++i) o.push({id: i, text: 'answer ' + i, "
                               "ok: i % 2 == 0}); for (var j = 0; j < 5; ++j) JSON.stringify(o)";
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_polyfills: needs a display (scripts/with-display)\n");
        return 0;
    }
    QTemporaryDir home;
    bench::prepareInProcessEngine(home);
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    const QString file = app.arguments().value(1);
    const qsizetype size = file.isEmpty() ? webengine::polyfillSource().toUtf8().size() : QFileInfo(file).size();

    TestHttpServer server;
    server.route("/exam", [](const TestHttpRequest &) {
        TestHttpResponse response;
        response.body = timedExamPage();
        response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
        return response;
    });
    if (!server.start()) {
        std::fprintf(stderr, "bench_polyfills: no local port\n");
        return 0;
    }
    // Both in memory, as alike as two profiles can be; the pages are views of their own on the display.
    QWebEngineProfile withProfile;
    QWebEngineProfile withoutProfile;
    setUpProfile(&withProfile, true, file);
    setUpProfile(&withoutProfile, false, file);
    QWebEngineView views[2];
    for (bool on : {false, true}) {
        views[on].setPage(new QWebEnginePage(on ? &withProfile : &withoutProfile, &views[on]));
        views[on].resize(1024, 700);
        views[on].show();
    }

    std::printf("page load with and without the polyfills (%s, %lld bytes), ms; Chromium %s\n",
                file.isEmpty() ? "embedded" : qPrintable(file), static_cast<long long>(size),
                qPrintable(webengine::chromiumVersion()));
    std::printf("  %-8s %-7s %12s %10s %10s\n", "", "", "first script", "load event", "own run");
    QList<double> firstScript[2];
    QList<double> loadEvent[2];
    QList<double> ownRun[2];
    int n = 0;
    for (int i = -kWarmUps; i < kLoads; ++i) {
        for (bool on : {true, false}) {
            QWebEngineView &view = views[on];
            const Load load = loadOnce(view, server.url(QStringLiteral("/exam?%1").arg(++n)));
            if (!load.ok || load.polyfilled != on) {
                std::printf("load %d (%s): %s\n", n, on ? "with" : "without",
                            !load.ok ? "did not load" : "the page did not see the expected polyfills");
                return 0;
            }
            std::printf("  %-8s %-7s %12.1f %10.1f %10.1f\n", on ? "with" : "without", i < 0 ? "warm-up" : "run",
                        load.firstScript, load.loadEvent, load.ownRun);
            std::fflush(stdout);
            if (i >= 0) {
                firstScript[on] << load.firstScript;
                loadEvent[on] << load.loadEvent;
                ownRun[on] << load.ownRun;
            }
        }
    }
    const double firstWith = bench::median(firstScript[1]);
    const double firstWithout = bench::median(firstScript[0]);
    const double loadWith = bench::median(loadEvent[1]);
    const double loadWithout = bench::median(loadEvent[0]);
    std::printf("median of %d, first script: with %.1f ms, without %.1f ms, added %.1f ms\n", kLoads, firstWith,
                firstWithout, firstWith - firstWithout);
    std::printf("median of %d, load event:   with %.1f ms, without %.1f ms, added %.1f ms\n", kLoads, loadWith,
                loadWithout, loadWith - loadWithout);
    std::printf("median of %d, own run:      with %.1f ms, without %.1f ms\n", kLoads, bench::median(ownRun[1]),
                bench::median(ownRun[0]));

    std::printf("the page's own script, best of 5, ms\n");
    for (const auto &[name, work] : {std::make_pair("1,000,000 x Array.prototype.push", kPush),
                                     std::make_pair("5 x JSON.stringify of 20,000 objects", kStringify)}) {
        double ms[2] = {0, 0};
        for (bool on : {true, false}) {
            QWebEngineView &view = views[on];
            if (!loadOnce(view, server.url(QStringLiteral("/exam?%1").arg(++n))).ok) {
                std::printf("the page did not load\n");
                return 0;
            }
            ms[on] = scriptMs(view, work);
        }
        std::printf("  %-38s with %7.1f   without %7.1f\n", name, ms[1], ms[0]);
    }
    return 0;
}
