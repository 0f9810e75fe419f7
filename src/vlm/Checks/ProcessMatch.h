#pragma once

// Which running processes are the programs of a list. The platform lists the processes with the names it
// knows for each (and where it read them); the comparison is the same everywhere.

#include <QList>
#include <QString>
#include <QStringList>

namespace checks {

struct ProcessName
{
    QString name;   // the program name compared with the list
    QString source; // where it was read, e.g. "/proc/42/comm"
    QString read;   // what was read there, when more than the name (the whole path of an executable)
};

struct RunningProcess
{
    qint64 pid = 0;
    QList<ProcessName> names;
};

// Whether a running process's name is the listed program: case-insensitive, with or without ".exe" (Windows
// names, and Windows programs under wine), and a Linux command name cut to 15 characters by the kernel.
bool sameProgram(const QString &listed, const QString &running);

struct ProgramMatch
{
    QString listed;
    QStringList evidence; // one entry per process: "<name>: pid <pid> (<source>: \"<read>\")"
    QList<qint64> pids;   // the same processes' ids, in the same order
};

// The listed programs that run, in the list's order, each with all its processes.
QList<ProgramMatch> findPrograms(const QStringList &listed, const QList<RunningProcess> &running);

} // namespace checks
