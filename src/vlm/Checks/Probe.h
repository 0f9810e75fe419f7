#pragma once

// What each platform reads of the machine for the checks; the rules that judge it are portable
// (VmRule, RemoteRule, ProcessMatch). One source file per platform implements these.

#include "vlm/Checks/Checks.h"
#include "vlm/Checks/ProcessMatch.h"
#include "vlm/Checks/VmRule.h"

namespace checks::probe {

// Signals of a virtual machine besides CPUID: firmware strings, virtual devices, guest tools.
QList<VmSignal> vmSignals(const Roots &roots);

// Every process with the names it runs under.
QList<RunningProcess> runningProcesses(const Roots &roots);

// Evidence of a remote session the platform itself reports (an X display on another host; the Windows
// remote-session metrics).
QStringList remoteSession(const QProcessEnvironment &env);

} // namespace checks::probe
