#include "vlm/Checks/Checks.h"

#include "vlm/Checks/Probe.h"
#include "vlm/Checks/ProgramLists.h"
#include "vlm/Checks/RemoteRule.h"

namespace checks {

std::optional<Finding> virtualMachine(const Cpuid &cpuid, const Roots &roots)
{
    return vmFinding(cpuidSignals(cpuid) + probe::vmSignals(roots));
}

std::optional<Finding> remoteControl(const Roots &roots, const QProcessEnvironment &env)
{
    // Each of these is a deliberate act of someone (a login, a server started), not an accident of hardware,
    // so one suffices; all are listed so the invigilator sees the whole picture.
    QStringList evidence = probe::remoteSession(env) + sshSession(env);
    const QList<ProgramMatch> servers = findPrograms(remoteServerNames(), probe::runningProcesses(roots));
    for (const ProgramMatch &m : servers)
        evidence += m.evidence;
    if (evidence.isEmpty())
        return std::nullopt;
    return Finding{QStringLiteral("remote"), QStringLiteral("检测到远程控制"), evidence.join(QLatin1String("; "))};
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
