#include "vlm/Neipc/NeipcMulticast.h"

#include <QUdpSocket>

namespace util {

bool bindMulticast(QUdpSocket *socket, const QHostAddress &interfaceAddress, const QHostAddress &, quint16 port)
{
    // Windows delivers the group's datagrams to a socket bound to the address of the interface that joined it.
    return socket->bind(interfaceAddress, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

} // namespace util
