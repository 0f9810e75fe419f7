#include "vlm/Checks/Checks.h"

#include "vlm/Checks/Probe.h"
#include "vlm/Checks/ProgramLists.h"
#include "vlm/Checks/RemoteRule.h"

#include <QHash>

namespace checks {

std::optional<Finding> virtualMachine(const Cpuid &cpuid, const Roots &roots)
{
    return vmFinding(cpuidSignals(cpuid) + probe::vmSignals(roots));
}

std::optional<Finding> remoteControl(const Roots &roots, const QProcessEnvironment &env)
{
    // Each signal is a deliberate act of someone (a login, a server started), not an accident of hardware, so
    // one suffices for a finding; whether it may block depends on whether anyone is connected now.
    RemoteSignals found;
    found.active = probe::remoteSession(roots, env);
    found += sshSession(env);
    const QList<ProgramMatch> servers = findPrograms(remoteServerNames(), probe::runningProcesses(roots));
    QList<qint64> pids;
    for (const ProgramMatch &m : servers)
        pids += m.pids;
    found += programActivity(servers, probe::tcpSockets(roots, pids));
    return remoteFinding(found);
}

QList<Finding> processes(const QStringList &names, const Roots &roots)
{
    QList<Finding> findings;
    const QList<ProgramMatch> matches = findPrograms(names, probe::runningProcesses(roots));
    for (const ProgramMatch &m : matches) {
        findings << Finding{QStringLiteral("processes"), QStringLiteral("检测到禁止运行的程序（%1）").arg(m.listed),
                            m.evidence.join(QLatin1String("; "))};
    }
    return findings;
}

} // namespace checks
