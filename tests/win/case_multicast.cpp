/*
 * Tests joining a multicast group through w32::joinMulticastGroup, first with a recording
 * replacement for setsockopt and then with a real Winsock socket bound to loopback. The
 * replacement, recordSetSockOpt, turns each ip_mreq back into host-order numbers and returns the
 * error that the row chose. g_calls and g_fakeError are shared between each row and that
 * replacement, and both are set before every row.
 */
#include "win/harness.h"

#include "vlm/Neipc/win32/multicast_w32.h"

#include <ws2tcpip.h>

#include <vector>

// Discovery's group join: what it asks of the socket layer, and what a real socket answers.

namespace {

const std::uint32_t kGroup = 0xEFFF2B15; // 239.255.43.21, the stations' announcement group
const std::uint32_t kLoopback = 0x7F000001;

struct Call
{
    int level;
    int name;
    std::uint32_t group; // host order
    std::uint32_t interfaceAddress;
};

std::vector<Call> g_calls;
int g_fakeError = 0;

// Decodes the group and interface only when the option is exactly an ip_mreq; any other length
// leaves both at 0, so the group check fails.
int WSAAPI recordSetSockOpt(SOCKET, int level, int name, const char *value, int length)
{
    Call call{level, name, 0, 0};
    if (length == int(sizeof(ip_mreq))) {
        const auto *request = reinterpret_cast<const ip_mreq *>(value);
        call.group = ntohl(request->imr_multiaddr.s_addr);
        call.interfaceAddress = ntohl(request->imr_interface.s_addr);
    }
    g_calls.push_back(call);
    // Like Winsock, it reports failure as SOCKET_ERROR with the code in WSAGetLastError; the test
    // expects the join to return that code, or 0 on success.
    if (g_fakeError == 0)
        return 0;
    WSASetLastError(g_fakeError);
    return SOCKET_ERROR;
}

// A UDP socket bound to `address` on a port the system picks; INVALID_SOCKET when that fails.
SOCKET boundSocket(std::uint32_t address)
{
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return s;
    // Port 0 in the zeroed address lets bind pick a free port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    if (bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Starts Winsock 2.2 for the real-socket test and calls WSACleanup only when startup succeeded.
struct Winsock
{
    Winsock()
    {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock()
    {
        if (ok)
            WSACleanup();
    }
    bool ok = false;
};

} // namespace

TEST_CASE("multicast join: one IP_ADD_MEMBERSHIP naming the bound address, its error passed on")
{
    struct Row
    {
        const char *name;
        int fakeError;
        std::uint32_t interfaceAddress;
    };
    const Row rows[] = {
        {"accepted", 0, 0xC0A80105},                             // 192.168.1.5
        {"address not available", WSAEADDRNOTAVAIL, 0x0AD50001}, // 10.213.0.1
        {"no buffers", WSAENOBUFS, 0xC0A80105},
    };
    for (const Row &row : rows) {
        std::printf("         %s\n", row.name);
        g_calls.clear();
        g_fakeError = row.fakeError;
        // SOCKET(42) is never opened; the recording replacement ignores the socket, so no Winsock
        // startup is needed here.
        CHECK_EQ(w32::joinMulticastGroup(SOCKET(42), kGroup, row.interfaceAddress, recordSetSockOpt), row.fakeError);
        // A single call per join: no other option is set before or after the membership request.
        CHECK_EQ(g_calls.size(), std::size_t(1));
        CHECK_EQ(g_calls[0].level, IPPROTO_IP);
        CHECK_EQ(g_calls[0].name, IP_ADD_MEMBERSHIP);
        CHECK_EQ(g_calls[0].group, kGroup);
        CHECK_EQ(g_calls[0].interfaceAddress, row.interfaceAddress);
    }
}

TEST_CASE("multicast join: a real socket joins on its own address, not on an address the machine lacks")
{
    Winsock winsock;
    CHECK(winsock.ok);
    // Bound to loopback, so the join is asked for on an address the machine always has.
    const SOCKET s = boundSocket(kLoopback);
    CHECK(s != INVALID_SOCKET);
    const int joined = w32::joinMulticastGroup(s, kGroup, kLoopback);
    // 192.0.2.77 (TEST-NET-1) is never one of the machine's addresses.
    const int foreign = w32::joinMulticastGroup(s, kGroup, 0xC000024D);
    closesocket(s);
    std::printf("         join on 127.0.0.1: %d; on 192.0.2.77: %d\n", joined, foreign);
    CHECK_EQ(joined, 0);
    // Any nonzero error is accepted, because which code the system gives for a foreign interface
    // address is not fixed here.
    CHECK(foreign != 0);
}
