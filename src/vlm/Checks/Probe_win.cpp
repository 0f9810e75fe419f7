/*
 * Implements the probe functions on Windows by calling the w32 helpers and turning their results
 * into the portable types the rules judge. Virtual-machine signals combine SMBIOS firmware strings
 * with guest-tool services. Processes come from the Toolhelp list with one name each. Remote
 * evidence is the text describing the remote-session metrics, and sockets come from a single TCP
 * table read once for all processes; the Roots and the environment are not used here.
 */
#include "vlm/Checks/Probe.h"
#include "vlm/Checks/WindowsSignals.h"

#include "vlm/Checks/win32/processes_w32.h"
#include "vlm/Checks/win32/services_w32.h"
#include "vlm/Checks/win32/session_w32.h"
#include "vlm/Checks/win32/smbios_w32.h"
#include "vlm/Checks/win32/tcp_w32.h"

namespace checks::probe {

namespace {

QList<VmSignal> firmware()
{
    const std::vector<unsigned char> table = w32::readRawSmbios();
    w32::SmbiosStrings s;
    // An empty table or one that fails to parse yields no firmware signal rather than an error.
    if (table.empty() || !w32::parseRawSmbios(table.data(), table.size(), s))
        return {};
    // The numbers 1 and 2 tie each manufacturer and product pair to the SMBIOS structure it came
    // from: system information and baseboard.
    return firmwareSignals(
        {{1, QString::fromUtf8(s.systemManufacturer.c_str()), QString::fromUtf8(s.systemProduct.c_str())},
         {2, QString::fromUtf8(s.boardManufacturer.c_str()), QString::fromUtf8(s.boardProduct.c_str())}});
}

w32::ServiceState serviceState(const QString &name)
{
    // The temporary wide string lives until the end of the full expression, so its c_str pointer
    // stays valid for the whole call.
    return w32::serviceState(name.toStdWString().c_str());
}

} // namespace

QList<VmSignal> vmSignals(const Roots &)
{
    return firmware() + guestToolSignals(serviceState);
}

QList<RunningProcess> runningProcesses(const Roots &)
{
    std::vector<w32::Process> found;
    w32::listProcesses(found);
    QList<RunningProcess> list;
    for (const w32::Process &p : found) {
        RunningProcess process;
        process.pid = static_cast<qint64>(p.pid);
        process.names << ProcessName{QString::fromStdWString(p.exe), QStringLiteral("Toolhelp process list"),
                                     QString()};
        list << process;
    }
    return list;
}

QStringList remoteSession(const Roots &, const QProcessEnvironment &)
{
    QStringList lines;
    for (const std::string &line : w32::describeRemoteMetrics(w32::readRemoteMetrics()))
        lines << QString::fromStdString(line);
    return lines;
}

QHash<qint64, ProcessSockets> tcpSockets(const Roots &, const QList<qint64> &pids)
{
    std::vector<w32::TcpRow> rows;
    const bool readable = w32::listTcp(rows);
    QHash<qint64, ProcessSockets> out;
    // Every requested pid gets an entry before any row is read, so a pid with no rows still
    // reports whether the table could be read; the find drops rows of processes that were not
    // asked for.
    for (const qint64 pid : pids)
        out.insert(pid, ProcessSockets{readable, QStringLiteral("GetExtendedTcpTable"), {}});
    for (const w32::TcpRow &row : rows) {
        const auto it = out.find(static_cast<qint64>(row.pid));
        if (it != out.end())
            it->sockets << TcpSocket{row.listening, QString::fromStdString(row.local),
                                     QString::fromStdString(row.remote)};
    }
    return out;
}

} // namespace checks::probe
