// Memory: the proportional set size of the whole process tree (browser helpers included) 10 s after the exam
// page's load event, the client (unlocked) against Chromium in kiosk mode on the same local page. Three
// alternating runs of each, median; the processes of each browser's last run are listed.
#include "BrowserBench.h"

namespace {
constexpr int kRuns = 3;
constexpr int kSettleMs = 10000;
constexpr int kLoadTimeoutMs = 60000;

struct Sample
{
    double totalMiB = -1;
    QStringList processes;
};

// Resets the server first, so that loaded() reports only this run's page load. Without a load
// within kLoadTimeoutMs, it returns the Sample with its -1 total. Otherwise it waits the settle
// time, then sums the proportional set size of every process in the tree that starts at the run's
// pid.
Sample measureOnce(bench::Browser browser, bench::PageServer &server)
{
    server.reset();
    bench::Run run(browser, server.url());
    bench::waitEvents([&] { return server.loaded(); }, kLoadTimeoutMs);
    Sample sample;
    if (!server.loaded())
        return sample;
    // The condition is never true, so this keeps the event loop turning for the whole settle time.
    bench::waitEvents([] { return false; }, kSettleMs);
    qint64 total = 0;
    const QList<qint64> tree = bench::processTree(run.pid());
    for (qint64 pid : tree) {
        const qint64 kib = bench::pssKiB(pid);
        total += kib;
        sample.processes
            << QStringLiteral("%1 MiB  %2").arg(double(kib) / 1024, 7, 'f', 1).arg(bench::processName(pid));
    }
    // The sum is in KiB, so for example 524288 KiB gives 512.0 MiB.
    sample.totalMiB = double(total) / 1024;
    return sample;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!bench::ready("bench_memory"))
        return 0;
    bench::PageServer server;
    // Indexed by int(browser). The medians below read index 0 as the client and index 1 as
    // Chromium, so this order follows the enum's.
    QList<double> totals[2];
    QStringList last[2];
    std::printf("PSS of the process tree %d s after the page's load event, MiB\n", kSettleMs / 1000);
    for (int i = 0; i < kRuns; ++i) {
        for (bench::Browser browser : {bench::Browser::Client, bench::Browser::Chromium}) {
            const Sample sample = measureOnce(browser, server);
            if (sample.totalMiB < 0) {
                std::printf("%s: the page did not report its load within %d s\n", bench::name(browser),
                            kLoadTimeoutMs / 1000);
                // One load that never reports ends the whole bench with status 0, before any
                // median is printed.
                return 0;
            }
            totals[int(browser)] << sample.totalMiB;
            // Each run overwrites the previous list, so only the last run's processes are printed.
            last[int(browser)] = sample.processes;
            std::printf("  %-8s %7.1f (%d processes)\n", bench::name(browser), sample.totalMiB,
                        int(sample.processes.size()));
            std::fflush(stdout);
        }
    }
    for (bench::Browser browser : {bench::Browser::Client, bench::Browser::Chromium}) {
        std::printf("%s, last run:\n", bench::name(browser));
        for (const QString &line : qAsConst(last[int(browser)]))
            std::printf("  %s\n", qPrintable(line));
    }
    const double client = bench::median(totals[0]);
    const double chromium = bench::median(totals[1]);
    std::printf("median of %d: client %.1f MiB, chromium --kiosk %.1f MiB, ratio client/chromium %.2f\n", kRuns, client,
                chromium, client / chromium);
    return 0;
}
