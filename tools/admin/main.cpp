/*
 * Entry point of valmora-admin. The first argument names the command, which is looked up in the
 * list of commands and run with the remaining arguments. No argument, an unknown name or a help
 * request prints the command overview instead.
 */
#include "admin/AdminCommand.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

std::vector<AdminCommand> commands()
{
    // A new list on every call; printOverview and the lookup in main each build their own.
    return {configCommand(), stationConfigCommand(), stationKeygenCommand(), keygenCommand(), releaseCommand()};
}

void printOverview(QTextStream &stream)
{
    stream << "Usage: valmora-admin <command> [options]\n\n"
              "Administration of Valmora deployments.\n\n"
              "Commands:\n";
    for (const AdminCommand &c : commands())
        stream << "  " << c.name.leftJustified(16) << c.summary << '\n';
    stream << "\n'valmora-admin <command> --help' describes one command.\n"
              "Exit codes: 0 success, 1 usage error, 2 invalid input, 3 input/output failure.\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("valmora-admin"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    AdminIo io{out, err};

    const QStringList args = QCoreApplication::arguments();
    const QString name = args.value(1);
    if (name.isEmpty()) {
        printOverview(err);
        return ExitUsage;
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        printOverview(out);
        return ExitOk;
    }
    for (const AdminCommand &c : commands()) {
        if (c.name == name)
            return runCommand(c, args.mid(1), io);
    }
    err << "valmora-admin: unknown command '" << name << "'\n\n";
    printOverview(err);
    return ExitUsage;
}
