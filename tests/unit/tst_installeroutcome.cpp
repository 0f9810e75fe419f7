/*
 * Tests installerOutcome, which decides how an installer gets launched from an InstallerSteps of
 * four callbacks that the test points at a Machine row. When connect reports a service, the
 * service's install reply decides the result. An ok reply gives Started, each refusal in the table
 * gives NeedsAdministrator, and the client never starts the installer itself. Without a service
 * the client calls startInstaller, and its error code decides the result. In that case the detail
 * names both the connect error and the start error. Each row checks the result, the exact detail
 * text, whether install was asked, and whether the client started the installer.
 */
#include "vlm/UpdateUi/InstallerOutcome.h"

#include <QtTest>

using Result = InstallerLaunch::Result;

Q_DECLARE_METATYPE(Result)

namespace {

// A row's machine: whether the service is there and how it answers, and how the client's own start ends.
struct Machine
{
    // false sends installerOutcome down the client's own start; connectError then appears in the
    // detail text.
    bool service = false;
    unsigned long connectError = 0;
    // Used only when service is true; the reply's ok flag, code and text make up the result and
    // detail.
    service::Reply reply;
    unsigned long startError = 0; // 0: the installer starts
};

} // namespace

Q_DECLARE_METATYPE(Machine)

class TestInstallerOutcome : public QObject
{
    Q_OBJECT

private slots:
    void startsInstaller_data()
    {
        QTest::addColumn<Machine>("machine");
        QTest::addColumn<Result>("result");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("startedItself");

        // A row where the service answers. startError stays 0, and the row expects startInstaller
        // not to run.
        const auto service = [](bool ok, long code, const char *text) {
            return Machine{true, 0, service::Reply{ok, code, text}, 0};
        };
        const auto noService = [](unsigned long connectError, unsigned long startError) {
            return Machine{false, connectError, service::Reply{}, startError};
        };

        QTest::newRow("service starts it")
            << service(true, 0, "installer verified, it starts once the client has ended") << Result::Started
            << QStringLiteral("Valmora service: installer verified, it starts "
                              "once the client has ended")
            << false;
        QTest::newRow("service refuses the signature: an administrator's matter, never started by the client")
            << service(false, 13, "the installer's signature does not verify under the release key")
            << Result::NeedsAdministrator
            << QStringLiteral("Valmora service refused the installer: the installer's signature does not verify "
                              "under the release key (error 13)")
            << false;
        QTest::newRow("service runs no installers")
            << service(false, 50, "this service runs no installers") << Result::NeedsAdministrator
            << QStringLiteral("Valmora service refused the installer: this service runs no installers (error 50)")
            << false;
        QTest::newRow("service gave no reply in time")
            << service(false, 258, "no reply from the service") << Result::NeedsAdministrator
            << QStringLiteral("Valmora service refused the installer: no reply from the service (error 258)") << false;
        QTest::newRow("no service, the client starts it")
            << noService(2, 0) << Result::Started << QStringLiteral("installer started by the client") << true;
        // Without a service, start errors 740 and 5 yield NeedsAdministrator, while 2 and 193
        // yield Failed. The detail repeats both codes, as in "(error 2) ... (error 740)".
        QTest::newRow("no service, installer asks for elevation (740)")
            << noService(2, 740) << Result::NeedsAdministrator
            << QStringLiteral("no Valmora service (error 2) and the installer cannot start (error 740)") << true;
        QTest::newRow("service does not admit the client, installer access denied (5)")
            << noService(5, 5) << Result::NeedsAdministrator
            << QStringLiteral("no Valmora service (error 5) and the installer cannot start (error 5)") << true;
        QTest::newRow("no service, installer file gone (2)")
            << noService(2, 2) << Result::Failed
            << QStringLiteral("no Valmora service (error 2) and the installer cannot start (error 2)") << true;
        QTest::newRow("untrusted pipe, installer not a program (193)")
            << noService(1307, 193) << Result::Failed
            << QStringLiteral("no Valmora service (error 1307) and the installer cannot start (error 193)") << true;
    }

    void startsInstaller()
    {
        QFETCH(Machine, machine);

        bool asked = false;
        bool startedItself = false;
        InstallerSteps steps;
        // The callbacks capture by reference; they run only inside installerOutcome, while machine
        // and the flags are still in scope.
        steps.connect = [&] { return machine.service; };
        steps.connectError = [&] { return machine.connectError; };
        steps.install = [&] {
            asked = true;
            return machine.reply;
        };
        // startInstaller reports its error through the out pointer and signals success as error 0.
        steps.startInstaller = [&](unsigned long *error) {
            startedItself = true;
            *error = machine.startError;
            return machine.startError == 0;
        };
        const InstallerLaunch launch = installerOutcome(steps);

        // QTEST compares against the current row's column of that name.
        QTEST(launch.result, "result");
        QTEST(launch.detail, "detail");
        QCOMPARE(asked, machine.service);
        QTEST(startedItself, "startedItself");
    }
};

// No application object is created, since these tests use no signals or event loop.
QTEST_APPLESS_MAIN(TestInstallerOutcome)
#include "tst_installeroutcome.moc"
