/*
 * Runs one admin subcommand from its arguments and holds helpers the subcommands share. runCommand
 * builds a parser with the command's description and a -h/--help option and lets the command
 * declare its own options. It then prints a usage error, prints help, rejects stray positional
 * arguments, or passes the parsed options to the command's run, in that order.
 */
#include "admin/AdminCommand.h"

#include <QFile>
#include <QSaveFile>

int runCommand(const AdminCommand &command, const QStringList &args, AdminIo &io)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        command.details.isEmpty() ? command.summary : command.summary + QStringLiteral("\n\n") + command.details);
    // With this mode "-kind" reads as "--kind" instead of as the single-letter options -k -i -n
    // -d.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    command.declare(parser);
    if (!parser.parse(args)) {
        io.err << "valmora-admin " << command.name << ": " << parser.errorText() << '\n'
               << "Try 'valmora-admin " << command.name << " --help'.\n";
        return ExitUsage;
    }
    if (parser.isSet(help)) {
        // The parser's help names the program by its file; the subcommand is what the reader typed.
        QString text = parser.helpText();
        const int lineEnd = text.indexOf(QLatin1Char('\n'));
        const int options = text.left(lineEnd).indexOf(QLatin1String(" [options]"));
        // Replaces the start of the first help line, up to " [options]" (or the whole line when
        // that is absent), so "Usage: <program path> [options] action file" becomes "Usage:
        // valmora-admin config [options] action file".
        text.replace(0, options < 0 ? lineEnd : options, QStringLiteral("Usage: valmora-admin ") + command.name);
        io.out << text;
        return ExitOk;
    }
    if (!command.takesPositional && !parser.positionalArguments().isEmpty()) {
        io.err << "valmora-admin " << command.name << ": unexpected argument '" << parser.positionalArguments().first()
               << "'\n";
        return ExitUsage;
    }
    return command.run(parser, io);
}

bool requireValue(const QCommandLineParser &parser, const QString &option, QString *value, AdminIo &io)
{
    *value = parser.value(option);
    if (!value->isEmpty())
        return true;
    io.err << "valmora-admin: missing --" << option << '\n';
    return false;
}

bool writeFileAtomically(const QString &path, const QByteArray &data, bool privateFile, AdminIo &io)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        io.err << "valmora-admin: cannot write " << path << ": " << file.errorString() << '\n';
        return false;
    }
    if (privateFile)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(data);
    if (!file.commit()) {
        io.err << "valmora-admin: cannot write " << path << ": " << file.errorString() << '\n';
        return false;
    }
    return true;
}
