#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <vector>

// Exit codes every subcommand keeps to, for scripts that call the tool.
enum ExitCode
{
    ExitOk = 0,
    ExitUsage = 1,   // unknown subcommand or option, missing argument
    ExitInvalid = 2, // arguments or input files that are present but wrong
    ExitIo = 3,      // a file that cannot be read or written
};

// Where a subcommand talks to its caller: results on standard output, diagnostics on standard error.
struct AdminIo
{
    QTextStream &out;
    QTextStream &err;
};

// One subcommand: its name, a one-line summary for the overview, its options and its work.
struct AdminCommand
{
    QString name;
    QString summary;
    // More of its help, after the summary: what it works on, examples.
    QString details;
    // Declares the options and positional arguments on the parser.
    std::function<void(QCommandLineParser &)> declare;
    // Positional arguments are a usage error unless the command takes them.
    bool takesPositional = false;
    // Runs after a successful parse; returns an ExitCode.
    std::function<int(const QCommandLineParser &, AdminIo &)> run;
};

// The subcommands, one per source file.
AdminCommand keygenCommand();
AdminCommand releaseCommand();
AdminCommand configCommand();
AdminCommand stationConfigCommand();
AdminCommand stationKeygenCommand();

// Parses `args` (the subcommand's name first) for `command`, answers --help, and runs it.
int runCommand(const AdminCommand &command, const QStringList &args, AdminIo &io);

// A required option's value, or an error line and false when it is missing.
bool requireValue(const QCommandLineParser &parser, const QString &option, QString *value, AdminIo &io);

// Writes `data` to `path` in one piece (nothing half-written is left on failure); `privateFile` keeps it
// readable by the owner only. Prints the reason and returns false on failure.
bool writeFileAtomically(const QString &path, const QByteArray &data, bool privateFile, AdminIo &io);
