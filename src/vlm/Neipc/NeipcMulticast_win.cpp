#include "vlm/Neipc/NeipcMulticast.h"

#include "vlm/Neipc/win32/multicast_w32.h"

#include <QNetworkInterface>
#include <QUdpSocket>

namespace util {

bool bindMulticast(QUdpSocket *socket, const QHostAddress &interfaceAddress, const QHostAddress &, quint16 port)
{
    // Windows delivers the group's datagrams to a socket bound to the address of the interface that joined it.
    return socket->bind(interfaceAddress, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

QString joinMulticast(QUdpSocket *socket, const QHostAddress &group, const QNetworkInterface &,
                      const QHostAddress &interfaceAddress)
{
    // The framework names the interface by its first address entry, often an IPv6 one, and the membership may
    // then land on the default route's interface: name it by the IPv4 address the socket is bound to.
    const int error = w32::joinMulticastGroup(SOCKET(socket->socketDescriptor()), group.toIPv4Address(),
                                              interfaceAddress.toIPv4Address());
    return joinError(error);
}

} // namespace util
