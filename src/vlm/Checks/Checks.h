#pragma once

// Checks of the machine the exam runs on: a virtual machine, remote control, forbidden programs. Each check
// returns what it found with the evidence a person can verify (what was read, and where), so that the candidate
// and the invigilator can judge it; a check that finds nothing returns nothing. Deciding what to do with a
// finding (warn, refuse, report) belongs to the caller.

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace checks {

// One thing found, with the evidence a person can verify: what was read, where.
struct Finding
{
    QString id;       // "vm", "remote" or "processes"
    QString title;    // Chinese, short, for the candidate and the invigilator
    QString evidence; // what was read and where, "; " between the signals
    // False when what was found shows only what could happen (a remote-control program installed or waiting),
    // not what happens now: such a finding is reported, never blocks.
    bool canBlock = true;
};

// Where the Linux sources are read; tests point them at a fake tree. Windows reads the system itself.
struct Roots
{
    QString sys = QStringLiteral("/sys");
    QString proc = QStringLiteral("/proc");
    QString run = QStringLiteral("/run"); // the login manager's session records (systemd/sessions)
};

// What CPUID says; read from the processor by default, given by tests.
struct Cpuid
{
    bool hypervisorBit = false; // leaf 1 ECX bit 31
    QString vendor;             // leaf 0x40000000, 12 characters; empty without the hypervisor bit
    bool hyperVRoot = false;    // leaf 0x40000003 EBX bit 0: the Hyper-V root partition, a physical machine
};
Cpuid readCpuid();

// A virtual machine: needs a named hypervisor and a second, independent signal.
std::optional<Finding> virtualMachine(const Cpuid &cpuid, const Roots &roots = Roots());

// A remote session or a remote-control server; one finding holding every signal. It can block only with a sign
// of something happening now: a remote desktop session, the display forwarded through an SSH login, a
// remote-control server with an established connection. A server that waits or listens, or an SSH login whose
// display is this machine's, alone makes a finding that cannot block.
std::optional<Finding> remoteControl(const Roots &roots = Roots(),
                                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// One finding per listed program that runs, with every process of it. Names match case-insensitively, with
// or without ".exe".
QList<Finding> processes(const QStringList &names, const Roots &roots = Roots());

// Common screen-sharing, remote-control and chat programs, Linux and Windows names.
QStringList defaultProcessList();

} // namespace checks
