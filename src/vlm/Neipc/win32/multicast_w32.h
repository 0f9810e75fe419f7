#pragma once

// Win32 core of discovery's group membership, free of Qt so that the wine harness runs it for real.

#include <winsock2.h>

#include <cstdint>

namespace w32 {

// The signature of setsockopt, so that a test can see the calls the join makes.
using SetSockOpt = int(WSAAPI *)(SOCKET s, int level, int name, const char *value, int length);

// Joins `socket` to the IPv4 multicast group `group` on the interface whose address is `interfaceAddress`
// (both in host order, as QHostAddress::toIPv4Address gives them): IP_ADD_MEMBERSHIP names the interface by
// that address, so the membership lands on the interface the socket is bound to and not on the default route.
// Returns 0, or the WSA error of the failed call. `setOpt` null means the real setsockopt.
int joinMulticastGroup(SOCKET socket, std::uint32_t group, std::uint32_t interfaceAddress, SetSockOpt setOpt = nullptr);

} // namespace w32
