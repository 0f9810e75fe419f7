#include "vlm/SingleInstance.h"

#include <QLocalServer>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace startup {

namespace {

// The address of `name` in the abstract namespace: a zero byte, then the name, without a terminator.
socklen_t abstractAddress(const QString &name, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const QByteArray bytes = name.toUtf8().left(int(sizeof(address.sun_path)) - 1);
    std::memcpy(address.sun_path + 1, bytes.constData(), size_t(bytes.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(bytes.size()));
}

// A folder of the account's own: a real folder (no link to elsewhere), owned by `uid`, written by nobody else.
bool ownFolder(const QByteArray &path, uid_t uid)
{
    struct stat info
    {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString accountMarkerDir()
{
    const uid_t uid = ::geteuid();
    const QByteArray runtime = "/run/user/" + QByteArray::number(uid);
    if (ownFolder(runtime, uid))
        return QString::fromLatin1(runtime);
    // Where logind makes no runtime folder (a container, a console without a session): one of the account's own
    // in /tmp, whose sticky bit keeps others from taking it away; one that another account made is not used.
    const QByteArray tmp = "/tmp/valmora-" + QByteArray::number(uid);
    if (::mkdir(tmp.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return ownFolder(tmp, uid) ? QString::fromLatin1(tmp) : QString();
}

QString instanceAccount()
{
    return QString::number(::geteuid());
}

bool instanceRunning(const QString &name, int waitMs)
{
    // A local connection is made or refused at once; there is nothing to wait for.
    Q_UNUSED(waitMs)
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_un address;
    const socklen_t length = abstractAddress(name, address);
    bool running = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
        // Any account may take any name in the abstract namespace: only a server of this account is its client.
        ucred peer{};
        socklen_t size = sizeof peer;
        running = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
    } else if (errno == EAGAIN) {
        // Its queue is full of earlier starts' connections, which it never takes: it runs all the same.
        running = true;
    }
    ::close(fd);
    return running;
}

std::unique_ptr<QLocalServer> listenInstance(const QString &name, QString *error)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = systemError();
        return nullptr;
    }
    sockaddr_un address;
    const socklen_t length = abstractAddress(name, address);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = systemError();
        ::close(fd);
        return nullptr;
    }
    // The server takes the socket over and closes it with itself; the name goes with the socket.
    auto server = std::make_unique<QLocalServer>();
    if (!server->listen(fd)) {
        *error = server->errorString();
        ::close(fd);
        return nullptr;
    }
    return server;
}

} // namespace startup
