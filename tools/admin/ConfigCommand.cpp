/*
 * Defines the config subcommand, which applies the shared config actions to the client's
 * Setting.ini or user.ini. Its run reads --kind and passes runConfigAction a kindOf callback. The
 * callback picks the kind from --kind or, without it, from the file's name in any letter case.
 * Each kind carries a factory that builds the client's own configuration stores for the file, so
 * values are checked as the client checks them.
 */
#include "admin/ConfigActions.h"
#include "vlm/Config/CAppConfig.h"
#include "vlm/Config/CGLConfig.h"
#include "vlm/Config/CUserConfig.h"

#include <QFileInfo>

namespace {

const QString kKind = QStringLiteral("kind");

// Two configuration sets share user.ini, in the order the client opens them.
ConfigKind userKind()
{
    // user.ini is plain text, unlike Setting.ini, and holds two stores; the factory builds fresh
    // stores on each call.
    return {QStringLiteral("user.ini"), false, [] {
                ConfigFile::Stores stores;
                stores.push_back(std::make_unique<CGLConfig>());
                stores.push_back(std::make_unique<CUserConfig>());
                return stores;
            }};
}

} // namespace

ConfigKind settingKind()
{
    // Setting.ini is encrypted and holds the single application store.
    return {QStringLiteral("Setting.ini"), true, [] {
                ConfigFile::Stores stores;
                stores.push_back(std::make_unique<CAppConfig>());
                return stores;
            }};
}

// config: the client's two settings files, read and changed through the client's own configuration classes.
AdminCommand configCommand()
{
    AdminCommand c;
    c.name = QStringLiteral("config");
    c.summary = QStringLiteral("List, read and change the client's Setting.ini and user.ini.");
    c.details =
        QStringLiteral(
            "The file's name says which it is: Setting.ini (deployment settings, every value encrypted under the\n"
            "store key of this build) or user.ini (per-machine settings, plain text), in any letter case. A file of\n"
            "another name needs --kind. The station's station.ini is changed with 'valmora-admin station-config'.\n\n"
            "Examples:\n"
            "  valmora-admin config set /opt/valmora/Setting.ini Common/MainPage https://exam.example.org/cexam\n"
            "  valmora-admin config get Setting.ini Common/SslEnable\n"
            "  valmora-admin config list --kind user prepared-user.ini\n\n") +
        configActionsHelp();
    c.takesPositional = true;
    c.declare = [](QCommandLineParser &p) {
        declareConfigArguments(p);
        p.addOption({kKind, QStringLiteral("Which file FILE is, whatever its name: setting or user."),
                     QStringLiteral("setting|user")});
    };
    c.run = [](const QCommandLineParser &p, AdminIo &io) {
        const QString kindName = p.value(kKind);
        // The callback runs inside runConfigAction, within this lambda's call, so kindName is
        // still alive when it is captured by reference.
        return runConfigAction(p, io, [&kindName](const QString &file, ConfigKind *kind, AdminIo &err) {
            const QString name = QFileInfo(file).fileName();
            // --kind wins over the name, so "config list --kind user Setting.ini" treats the file
            // as a user.ini. Only the last path component is compared, so
            // "/opt/valmora/SETTING.INI" counts as Setting.ini.
            if (kindName == QLatin1String("setting") ||
                (kindName.isEmpty() && name.compare(QLatin1String("Setting.ini"), Qt::CaseInsensitive) == 0)) {
                *kind = settingKind();
                return true;
            }
            if (kindName == QLatin1String("user") ||
                (kindName.isEmpty() && name.compare(QLatin1String("user.ini"), Qt::CaseInsensitive) == 0)) {
                *kind = userKind();
                return true;
            }
            // A bad --kind value is reported first; without --kind, a station.ini is sent to
            // station-config and any other name is asked for --kind.
            if (!kindName.isEmpty())
                err.err << "valmora-admin: --kind is setting or user, not '" << kindName << "'\n";
            else if (name.compare(QLatin1String("station.ini"), Qt::CaseInsensitive) == 0)
                err.err << "valmora-admin: " << file << " is the station's: use 'valmora-admin station-config'\n";
            else
                err.err << "valmora-admin: cannot tell from its name whether " << file
                        << " is a Setting.ini or a user.ini: add --kind setting or --kind user\n";
            return false;
        });
    };
    return c;
}
