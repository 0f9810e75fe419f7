#pragma once

// What each platform reads of the machine for the checks; the rules that judge it are portable
// (VmRule, RemoteRule, ProcessMatch). One source file per platform implements these.

#include "vlm/Checks/Checks.h"
#include "vlm/Checks/ProcessMatch.h"
#include "vlm/Checks/RemoteRule.h"
#include "vlm/Checks/VmRule.h"

namespace checks::probe {

// Signals of a virtual machine besides CPUID: firmware strings, virtual devices, guest tools.
QList<VmSignal> vmSignals(const Roots &roots);

// Every process with the names it runs under.
QList<RunningProcess> runningProcesses(const Roots &roots);

// Evidence of a remote session that happens now, as the platform shows it: on Linux an X display on another host,
// a display served by a remote-desktop server or forwarded by sshd, a graphical login the login manager records as
// remote; on Windows the remote-session metrics and the session's client protocol.
QStringList remoteSession(const Roots &roots, const QProcessEnvironment &env);

// The established and listening TCP sockets of each of `pids`.
QHash<qint64, ProcessSockets> tcpSockets(const Roots &roots, const QList<qint64> &pids);

} // namespace checks::probe
