/*
 * Defines the station.ini kind, encrypted and read through one CStationConfig, and the
 * station-config command, which hands every action to runConfigAction with that kind whatever the
 * path.
 */
#include "admin/ConfigActions.h"
#include "common/station/CStationConfig.h"

ConfigKind stationKind()
{
    // The factory builds a new CStationConfig on each call, as ConfigFile asks for fresh stores on
    // every read and again for each read-back check.
    return {QStringLiteral("station.ini"), true, [] {
                ConfigFile::Stores stores;
                stores.push_back(std::make_unique<CStationConfig>());
                return stores;
            }};
}

// station-config: the station's station.ini, read and changed through the station's own configuration class.
AdminCommand stationConfigCommand()
{
    AdminCommand c;
    c.name = QStringLiteral("station-config");
    c.summary = QStringLiteral("List, read and change an invigilator station's station.ini.");
    c.details =
        QStringLiteral(
            "Every value is encrypted under the store key of this build, like the client's Setting.ini. The two link\n"
            "keys must equal those in the clients' Setting.ini.\n\n"
            "Examples:\n"
            "  valmora-admin station-config set /opt/valmora/station.ini Station/Auth \"Room 101\"\n"
            "  valmora-admin station-config set --stdin /opt/valmora/station.ini Neipc/DiscoverKey < "
            "discover.key\n\n") +
        configActionsHelp();
    c.takesPositional = true;
    c.declare = [](QCommandLineParser &p) { declareConfigArguments(p); };
    c.run = [](const QCommandLineParser &p, AdminIo &io) {
        // The chooser ignores the path and always returns true, so every file is treated as a
        // station.ini.
        return runConfigAction(p, io, [](const QString &, ConfigKind *kind, AdminIo &) {
            *kind = stationKind();
            return true;
        });
    };
    return c;
}
