#include "vlm/SingleInstance.h"

#include "vlm/ExeInfo.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace startup {

QString accountMarkerDir()
{
    // The known folder of the account's profile, which no variable of the environment moves.
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (local.isEmpty())
        return QString();
    const QString dir = QDir(local).filePath(QStringLiteral("Valmora"));
    return QDir().mkpath(dir) ? dir : QString();
}

QString instanceAccount()
{
    return util::userName();
}

bool instanceRunning(const QString &name, int waitMs)
{
    // A named pipe's name is the machine's, whatever the environment says. A running client gets a connection it
    // never accepts; its server signal brings its window back.
    QLocalSocket probe;
    probe.connectToServer(name, QIODevice::WriteOnly);
    return probe.waitForConnected(waitMs);
}

std::unique_ptr<QLocalServer> listenInstance(const QString &name, QString *error)
{
    QLocalServer::removeServer(name);
    auto server = std::make_unique<QLocalServer>();
    if (!server->listen(name)) {
        *error = server->errorString();
        return nullptr;
    }
    return server;
}

} // namespace startup
