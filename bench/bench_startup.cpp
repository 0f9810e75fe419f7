// Start-up: from the process start to the exam page's load event, the client (unlocked) against Chromium in
// kiosk mode on the same local page. Runs alternate between the two, each with a fresh profile, after one
// uncounted warm-up run of each (so both find the same files in the page cache); median of 10 each.
#include "BrowserBench.h"

#include <QThread>

namespace {
constexpr int kRuns = 10;
constexpr int kLoadTimeoutMs = 60000;

// Milliseconds from the start to the page's report, or -1 when the page never reported.
double startOnce(bench::Browser browser, bench::PageServer &server)
{
    server.reset();
    bench::Run run(browser, server.url());
    bench::waitEvents([&] { return server.loaded(); }, kLoadTimeoutMs);
    if (!server.loaded())
        return -1;
    return std::chrono::duration<double, std::milli>(server.loadedAt() - run.startedAt()).count();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!bench::ready("bench_startup"))
        return 0;
    bench::PageServer server;
    QList<double> times[2];
    std::printf("start-up to the page's load event, ms (%s, alternating runs)\n", qPrintable(server.url().toString()));
    for (int i = -1; i < kRuns; ++i) {
        for (bench::Browser browser : {bench::Browser::Client, bench::Browser::Chromium}) {
            const double ms = startOnce(browser, server);
            if (ms < 0) {
                std::printf("%s: the page did not report its load within %d s\n", bench::name(browser),
                            kLoadTimeoutMs / 1000);
                return 0;
            }
            if (i >= 0)
                times[int(browser)] << ms;
            std::printf("  %-8s %s %7.0f\n", bench::name(browser), i < 0 ? "warm-up" : "run    ", ms);
            std::fflush(stdout);
            // Let the stopped processes' exit work settle before the next start is timed.
            QThread::msleep(1000);
        }
    }
    const double client = bench::median(times[0]);
    const double chromium = bench::median(times[1]);
    std::printf("median of %d: client %.0f ms, chromium --kiosk %.0f ms, ratio client/chromium %.2f\n", kRuns, client,
                chromium, client / chromium);
    return 0;
}
