#pragma once

#include "admin/AdminCommand.h"
#include "admin/ConfigFile.h"

// What `config` and `station-config` share: the arguments ACTION FILE [KEY] [VALUE] and the four actions.

// Which configuration sets a file holds and whether its values are encrypted.
struct ConfigKind
{
    QString name; // for messages: "Setting.ini", "user.ini", "station.ini"
    bool encrypted = false;
    ConfigFile::StoreFactory stores;
};

// The client's Setting.ini and the station's station.ini.
ConfigKind settingKind();
ConfigKind stationKind();

// Declares the positional arguments and --stdin.
void declareConfigArguments(QCommandLineParser &parser);

// The text every config command's help ends with: the actions, how values are checked and written.
QString configActionsHelp();

// Runs the action the arguments name. `kindOf` picks the kind of the named file, or prints why it cannot and
// returns false (a usage error).
int runConfigAction(const QCommandLineParser &parser, AdminIo &io,
                    const std::function<bool(const QString &file, ConfigKind *kind, AdminIo &io)> &kindOf);
