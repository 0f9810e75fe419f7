#include "common/hook/wayland/KioskCompositor.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client-core.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wayland {

bool isKioskExecutable(const QString &path, QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("its executable cannot be read"));
    // A deleted executable shows as "path (deleted)": the program on disk is no longer the one running.
    if (QFileInfo(path).fileName() != QLatin1String(kKioskExecutable))
        return refuse(QStringLiteral("its executable is %1, not %2").arg(path, QLatin1String(kKioskExecutable)));
    struct stat st = {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("its executable %1 is not a file").arg(path));
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(QStringLiteral("its executable %1 is not owned and protected by the system").arg(path));
    return true;
}

QString nestedIn(const QByteArrayList &environment)
{
    for (const QByteArray &entry : environment) {
        const int equals = entry.indexOf('=');
        const QByteArray name = entry.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : entry.mid(equals + 1);
        // Where the compositor's backend looks for a parent desktop to open its window on.
        if ((name == "WAYLAND_DISPLAY" || name == "WAYLAND_SOCKET" || name == "DISPLAY") && !value.isEmpty())
            return QStringLiteral("it runs inside another desktop (%1=%2)")
                .arg(QString::fromLatin1(name), QString::fromLocal8Bit(value));
        if (name == "WLR_BACKENDS" && (value.contains("wayland") || value.contains("x11")))
            return QStringLiteral("it runs inside another desktop (WLR_BACKENDS=%1)")
                .arg(QString::fromLocal8Bit(value));
    }
    return QString();
}

Compositor peerOf(int socket)
{
    Compositor c;
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.pid <= 0) {
        c.reason = QStringLiteral("the connection's peer is unknown");
        return c;
    }
    c.pid = cred.pid;
    c.executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(cred.pid)).symLinkTarget();
    if (!isKioskExecutable(c.executable, &c.reason))
        return c;
    // The environment it was started with, which its own later changes (the DISPLAY it sets up for X11 programs)
    // do not touch.
    QFile environ(QStringLiteral("/proc/%1/environ").arg(cred.pid));
    if (!environ.open(QIODevice::ReadOnly)) {
        c.reason = QStringLiteral("its environment cannot be read");
        return c;
    }
    c.reason = nestedIn(environ.readAll().split('\0'));
    c.kiosk = c.reason.isEmpty();
    return c;
}

Compositor compositor()
{
    Compositor c;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native && QGuiApplication::platformName() == QLatin1String("wayland")
                        ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"))
                        : nullptr;
    if (!display) {
        c.reason = QStringLiteral("the framework has no Wayland connection");
        return c;
    }
    return peerOf(wl_display_get_fd(display));
}

} // namespace wayland
