#pragma once

#include <QHostAddress>
#include <QString>

class QNetworkInterface;
class QUdpSocket;

namespace util {

// Binds `socket` so that it receives the datagrams sent to `group` on `port` that arrive on the interface
// whose address is `interfaceAddress`, and only those, sharing the port with other sockets. Windows delivers
// them to a socket bound to the interface address; Linux only to one bound to the group (or to any address).
// False, with the socket's error set, when the bind fails.
bool bindMulticast(QUdpSocket *socket, const QHostAddress &interfaceAddress, const QHostAddress &group, quint16 port);

// Joins the bound `socket` to `group` on `iface`, whose IPv4 address the socket was bound for. Empty on success,
// otherwise the error as the platform gives it ("error 10049").
QString joinMulticast(QUdpSocket *socket, const QHostAddress &group, const QNetworkInterface &iface,
                      const QHostAddress &interfaceAddress);

// joinMulticast's result for the system's `error` and, where the platform gives one, its `reason`: empty for 0
// without a reason (joined), otherwise "error 10049" or "error 105 (No buffer space available)".
QString joinError(int error, const QString &reason = QString());

} // namespace util
