#include "vlm/Neipc/NeipcMulticast.h"

#include <QNetworkInterface>
#include <QUdpSocket>

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>

namespace util {

bool bindMulticast(QUdpSocket *socket, const QHostAddress &, const QHostAddress &group, quint16 port)
{
    if (!socket->bind(group, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return false;
#ifdef IP_MULTICAST_ALL
    // Linux hands a socket bound to the group every datagram for that group, whichever interface it came in
    // on and whichever socket joined it. Each interface's socket must see only its own interface's traffic:
    // otherwise one announcement is reported once per interface, and the machine's own datagram on one
    // interface passes the own-address check of another interface's socket.
    const int all = 0;
    ::setsockopt(int(socket->socketDescriptor()), IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all);
#endif
    return true;
}

QString joinMulticast(QUdpSocket *socket, const QHostAddress &group, const QNetworkInterface &iface,
                      const QHostAddress &)
{
    errno = 0;
    if (socket->joinMulticastGroup(group, iface))
        return QString();
    // The framework sets no socket error for most refusals (ENOBUFS, EADDRINUSE); the system's reason is still
    // in errno.
    const int error = errno;
    if (error == 0)
        return joinError(int(socket->error()), socket->errorString());
    return joinError(error, qt_error_string(error));
}

} // namespace util
