/*
 * Fills an ip_mreq from the group and interface addresses and asks setsockopt, the real one or the
 * injected one, for IP_ADD_MEMBERSHIP; it returns 0 on success, otherwise the WSA error.
 */
#include "vlm/Neipc/win32/multicast_w32.h"

#include <ws2tcpip.h>

namespace w32 {

int joinMulticastGroup(SOCKET socket, std::uint32_t group, std::uint32_t interfaceAddress, SetSockOpt setOpt)
{
    if (!setOpt)
        setOpt = ::setsockopt;
    ip_mreq request{};
    // ip_mreq takes network byte order, and both arguments come in host order.
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    if (setOpt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char *>(&request), sizeof request) == 0)
        return 0;
    return WSAGetLastError();
}

} // namespace w32
