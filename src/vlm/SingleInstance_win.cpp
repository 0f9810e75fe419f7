#include "vlm/SingleInstance.h"

#include "vlm/ExeInfo.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace startup {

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
