#include "vlm/Checks/RemoteRule.h"

namespace checks {

QString remoteDisplay(const QString &display)
{
    const QString value = display.trimmed();
    // A socket path (launchd's "/private/tmp/...:0") is local whatever follows it.
    if (value.isEmpty() || value.startsWith(QLatin1Char('/')))
        return QString();
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return QString();
    // The display number follows the last colon, so an IPv6 host keeps its own colons ("::1:0").
    QString host = value.left(colon);
    // "protocol/host:n"; the unix protocol is a local socket whatever host it names.
    const int slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        if (host.left(slash) == QLatin1String("unix"))
            return QString();
        host = host.mid(slash + 1);
    }
    static const char *const local[] = {"", "unix", "localhost", "127.0.0.1", "::1"};
    for (const char *l : local) {
        if (host == QLatin1String(l))
            return QString();
    }
    return QStringLiteral("DISPLAY=%1 (X display on host %2)").arg(value, host);
}

QStringList sshSession(const QProcessEnvironment &env)
{
    QStringList evidence;
    for (const char *name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) {
        const QString value = env.value(QLatin1String(name));
        if (!value.trimmed().isEmpty())
            evidence << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
    }
    return evidence;
}

} // namespace checks
