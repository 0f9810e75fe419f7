/*
 * Drives EnvironmentMonitor through a FakeMachine whose check sources the test fills in, then
 * reads back the JSON findings and the blocking flag that the monitor derives from checkpolicy
 * settings. Each test builds Settings and hands the monitor the lambdas from
 * FakeMachine::sources(). It may mark the exam as started, then calls runChecks before reading
 * findings() and blocking(). The pure helpers checkpolicy::levelOf and checkpolicy::displays are
 * checked on their own from table rows. The fake counts VM check calls and records the process
 * names it was given, so tests can tell which checks ran and with what input.
 */
#include "vlm/Checks/Checks.h"
#include "vlm/Environment/CheckPolicy.h"
#include "vlm/Environment/EnvironmentMonitor.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using checkpolicy::Level;

namespace {

// A machine whose findings the test sets, and which counts how often each check ran.
struct FakeMachine
{
    // Left empty, the VM source reports nothing; a test sets it to kVm to make the check find
    // something.
    std::optional<checks::Finding> vm;
    std::optional<checks::Finding> remote;
    QList<checks::Finding> processes;
    // Screen count the displays check sees. With default Settings, 1 gives no finding and 2 gives
    // one, as findingsAreAnnouncedWhenTheyChange shows.
    int screens = 1;
    // Incremented by the vm source on each call, so findingsFollowTheChosenLevels can tell whether
    // a check set to off ran at all.
    int vmRuns = 0;
    // Overwritten with the list each processes call receives, so after several monitors have run
    // only the last call's names remain.
    QStringList namesAsked;

    // Each lambda captures this, so the FakeMachine must outlive every monitor built from these
    // sources. A field changed after construction is seen on the next runChecks.
    EnvironmentMonitor::Sources sources()
    {
        EnvironmentMonitor::Sources s;
        s.vm = [this] {
            ++vmRuns;
            return vm;
        };
        s.remote = [this] { return remote; };
        s.processes = [this](const QStringList &names) {
            namesAsked = names;
            return processes;
        };
        s.screens = [this] { return screens; };
        return s;
    }
};

const checks::Finding kVm{QStringLiteral("vm"), QStringLiteral("检测到虚拟机（KVM）"), QStringLiteral("CPUID")};
const checks::Finding kRemote{QStringLiteral("remote"), QStringLiteral("检测到远程连接"), QStringLiteral("SSH")};

// Flattens findings into "id=level" strings in array order; a vm finding at flag becomes
// "vm=flag". A row can then compare both order and level with one QStringList.
QStringList levels(const QJsonArray &findings)
{
    QStringList list;
    for (const QJsonValue &f : findings)
        list << f.toObject().value(QStringLiteral("id")).toString() + QLatin1Char('=') +
                    f.toObject().value(QStringLiteral("level")).toString();
    return list;
}

} // namespace

// Registers Level with the meta-type system so it can serve as a QTest data column type.
Q_DECLARE_METATYPE(checkpolicy::Level)

// How the exam centre's choice per check turns findings into what blocks and what is only reported.
class TestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    // levelOf maps the three lowercase words to their levels. Anything else, including "Block"
    // with a capital or an empty string, falls back to the default passed in, here Block.
    void levelOfSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<checkpolicy::Level>("level");
        QTest::newRow("off") << QStringLiteral("off") << Level::Off;
        QTest::newRow("flag") << QStringLiteral("flag") << Level::Flag;
        QTest::newRow("block") << QStringLiteral("block") << Level::Block;
        QTest::newRow("a typo keeps the default") << QStringLiteral("Block") << Level::Block;
        QTest::newRow("empty keeps the default") << QString() << Level::Block;
    }
    void levelOfSetting()
    {
        QFETCH(QString, text);
        QFETCH(checkpolicy::Level, level);
        QCOMPARE(checkpolicy::levelOf(text, Level::Block), level);
    }

    // Before the exam a block holds the exam back; once it runs, the same finding is only reported.
    void findingsFollowTheChosenLevels_data()
    {
        QTest::addColumn<checkpolicy::Level>("vm");
        QTest::addColumn<checkpolicy::Level>("remote");
        QTest::addColumn<bool>("examStarted");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("blocking");
        // With vm=Flag and remote=Block before the exam, both findings are reported and the remote
        // one blocks, so blocking() is true. After setExamStarted the same remote setting is
        // reported as flag and nothing blocks.
        QTest::newRow("defaults before the exam")
            << Level::Flag << Level::Block << false
            << QStringList{QStringLiteral("vm=flag"), QStringLiteral("remote=block")} << true;
        QTest::newRow("defaults during the exam")
            << Level::Flag << Level::Block << true
            << QStringList{QStringLiteral("vm=flag"), QStringLiteral("remote=flag")} << false;
        QTest::newRow("vm blocks") << Level::Block << Level::Off << false << QStringList{QStringLiteral("vm=block")}
                                   << true;
        // With both off nothing is reported, and the final check of the test confirms the vm
        // source is never called.
        QTest::newRow("both off") << Level::Off << Level::Off << false << QStringList() << false;
    }
    void findingsFollowTheChosenLevels()
    {
        QFETCH(checkpolicy::Level, vm);
        QFETCH(checkpolicy::Level, remote);
        QFETCH(bool, examStarted);
        QFETCH(QStringList, expected);
        QFETCH(bool, blocking);
        FakeMachine machine;
        machine.vm = kVm;
        machine.remote = kRemote;
        checkpolicy::Settings settings;
        settings.vm = vm;
        settings.remote = remote;
        EnvironmentMonitor monitor(settings, machine.sources());
        // setExamStarted is called before runChecks so that this very run already treats the exam
        // as started.
        if (examStarted)
            monitor.setExamStarted();
        monitor.runChecks();
        QCOMPARE(levels(monitor.findings()), expected);
        QCOMPARE(monitor.blocking(), blocking);
        // A check that is off is not run at all.
        QCOMPARE(machine.vmRuns > 0, vm != Level::Off);
    }

    // Under "Check/RemoteControl" = block only a remote finding of something happening now (a remote session, a
    // connected server) holds the exam back; one of a server merely running is reported. Under flag and off both
    // kinds are treated alike, as before.
    void remoteFindingBlocksOnlyWhenSomethingHappens_data()
    {
        QTest::addColumn<checkpolicy::Level>("setting");
        QTest::addColumn<bool>("happening"); // the finding's canBlock
        QTest::addColumn<bool>("examStarted");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("blocking");
        const QStringList block{QStringLiteral("remote=block")};
        const QStringList flag{QStringLiteral("remote=flag")};
        // Block with canBlock true before the exam is the only row that yields remote=block and
        // blocking() true. Every other Block row is reported as flag, and off rows report nothing
        // whatever canBlock is.
        QTest::newRow("block: connected") << Level::Block << true << false << block << true;
        QTest::newRow("block: only running") << Level::Block << false << false << flag << false;
        QTest::newRow("block: connected, exam running") << Level::Block << true << true << flag << false;
        QTest::newRow("block: only running, exam running") << Level::Block << false << true << flag << false;
        QTest::newRow("flag: connected") << Level::Flag << true << false << flag << false;
        QTest::newRow("flag: only running") << Level::Flag << false << false << flag << false;
        QTest::newRow("off: connected") << Level::Off << true << false << QStringList() << false;
        QTest::newRow("off: only running") << Level::Off << false << false << QStringList() << false;
    }
    void remoteFindingBlocksOnlyWhenSomethingHappens()
    {
        QFETCH(checkpolicy::Level, setting);
        QFETCH(bool, happening);
        QFETCH(bool, examStarted);
        QFETCH(QStringList, expected);
        QFETCH(bool, blocking);
        FakeMachine machine;
        machine.remote = kRemote;
        // Only canBlock varies between rows; the finding's id and texts stay those of kRemote.
        machine.remote->canBlock = happening;
        checkpolicy::Settings settings;
        // The VM check is off so the expected lists hold only the remote entry.
        settings.vm = Level::Off;
        settings.remote = setting;
        EnvironmentMonitor monitor(settings, machine.sources());
        if (examStarted)
            monitor.setExamStarted();
        monitor.runChecks();
        QCOMPARE(levels(monitor.findings()), expected);
        QCOMPARE(monitor.blocking(), blocking);
    }

    // findingsChanged fires only when the list differs from the previous run. An empty first run
    // emits nothing. Moving to two screens emits once even though runChecks is called twice.
    // Returning to one screen emits again with an empty list, which makes two in total.
    void findingsAreAnnouncedWhenTheyChange()
    {
        FakeMachine machine;
        EnvironmentMonitor monitor(checkpolicy::Settings(), machine.sources());
        QSignalSpy spy(&monitor, &EnvironmentMonitor::findingsChanged);
        monitor.runChecks();
        QCOMPARE(spy.count(), 0); // nothing found, nothing changed
        machine.screens = 2;
        monitor.runChecks();
        monitor.runChecks();
        QCOMPARE(spy.count(), 1);
        // The displays finding is the only entry, since vm and remote are left empty in the fake.
        // At default Settings it is reported as flag, and its evidence names the screen count.
        const QJsonObject displays = monitor.findings().first().toObject();
        QCOMPARE(displays.value(QStringLiteral("id")).toString(), QStringLiteral("displays"));
        QCOMPARE(displays.value(QStringLiteral("level")).toString(), QStringLiteral("flag"));
        QVERIFY(displays.value(QStringLiteral("evidence")).toString().contains(QStringLiteral("2 screens")));
        machine.screens = 1;
        monitor.runChecks();
        QCOMPARE(spy.count(), 2);
        QVERIFY(monitor.findings().isEmpty());
    }

    // displays returns a finding only when screens exceed maxDisplays. So 2 of 1 and 3 of 2 are
    // found, while equal counts are not.
    void displaysAgainstTheirLimit_data()
    {
        QTest::addColumn<int>("screens");
        QTest::addColumn<int>("maxDisplays");
        QTest::addColumn<bool>("found");
        QTest::newRow("one of one") << 1 << 1 << false;
        QTest::newRow("two of one") << 2 << 1 << true;
        QTest::newRow("two of two") << 2 << 2 << false;
        QTest::newRow("three of two") << 3 << 2 << true;
    }
    void displaysAgainstTheirLimit()
    {
        QFETCH(int, screens);
        QFETCH(int, maxDisplays);
        QFETCH(bool, found);
        QCOMPARE(checkpolicy::displays(screens, maxDisplays).has_value(), found);
    }

    // An empty list in the settings means the built-in one; a list given replaces it.
    void processListFromSettings()
    {
        FakeMachine machine;
        checkpolicy::Settings settings;
        EnvironmentMonitor builtIn(settings, machine.sources());
        builtIn.runChecks();
        QCOMPARE(machine.namesAsked, checks::defaultProcessList());
        settings.processList = QStringList{QStringLiteral("examhelper")};
        // The second monitor shares the same FakeMachine, so namesAsked now holds what this
        // monitor passed, replacing the built-in list recorded above.
        EnvironmentMonitor own(settings, machine.sources());
        own.runChecks();
        QCOMPARE(machine.namesAsked, QStringList{QStringLiteral("examhelper")});
    }
};

// Runs the slots under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
