/*
 * Lists every IPv4 and then every IPv6 TCP row with the owning process id, through
 * GetExtendedTcpTable. Only established and listening rows are kept, with endpoints formatted as
 * text. readTable grows a byte buffer until the table fits, and listTcp casts that buffer to the
 * row layout of the family it asked for.
 */
#include "vlm/Checks/win32/tcp_w32.h"

#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace w32 {

namespace {

std::string endpoint(int family, const void *address, DWORD port)
{
    // Sized for the longest IPv6 text, which also fits any IPv4 address. A failed conversion gives
    // an empty endpoint rather than an error.
    char text[INET6_ADDRSTRLEN] = {};
    if (!InetNtopA(family, const_cast<void *>(address), text, sizeof text))
        return std::string();
    // The port sits in network order in the low 16 bits.
    const std::string number = std::to_string(ntohs(static_cast<u_short>(port)));
    // IPv6 addresses are bracketed so that the colon before the port cannot be mistaken for part
    // of the address, for example "[::1]:5900".
    return family == AF_INET6 ? "[" + std::string(text) + "]:" + number : std::string(text) + ":" + number;
}

// The table's size changes between the calls when connections come and go: asked again until it fits.
bool readTable(ULONG family, std::vector<unsigned char> &buffer)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        // While the buffer is empty, a null pointer is passed so that the call only reports the
        // size it needs.
        const DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                                 TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == NO_ERROR)
            return true;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            return false;
        // Room for 16 extra rows of the larger IPv6 layout lets a few connections opened between
        // calls still fit. After four failed tries the read gives up.
        buffer.resize(size + 16 * sizeof(MIB_TCP6ROW_OWNER_PID));
    }
    return false;
}

} // namespace

bool listTcp(std::vector<TcpRow> &out)
{
    bool any = false;
    std::vector<unsigned char> buffer;
    // Rows are appended to `out` without clearing it.
    if (readTable(AF_INET, buffer)) {
        any = true;
        const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID &r = table->table[i];
            // Other states, such as TIME_WAIT or SYN_SENT, are skipped.
            if (r.dwState != MIB_TCP_STATE_ESTAB && r.dwState != MIB_TCP_STATE_LISTEN)
                continue;
            TcpRow row;
            row.pid = r.dwOwningPid;
            row.listening = r.dwState == MIB_TCP_STATE_LISTEN;
            row.local = endpoint(AF_INET, &r.dwLocalAddr, r.dwLocalPort);
            if (!row.listening)
                row.remote = endpoint(AF_INET, &r.dwRemoteAddr, r.dwRemotePort);
            out.push_back(row);
        }
    }
    // Clearing makes the IPv6 read start again with a size query, since its rows have a different
    // layout from the IPv4 ones.
    buffer.clear();
    if (readTable(AF_INET6, buffer)) {
        any = true;
        const auto *table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID *>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID &r = table->table[i];
            if (r.dwState != MIB_TCP_STATE_ESTAB && r.dwState != MIB_TCP_STATE_LISTEN)
                continue;
            TcpRow row;
            row.pid = r.dwOwningPid;
            row.listening = r.dwState == MIB_TCP_STATE_LISTEN;
            row.local = endpoint(AF_INET6, r.ucLocalAddr, r.dwLocalPort);
            if (!row.listening)
                row.remote = endpoint(AF_INET6, r.ucRemoteAddr, r.dwRemotePort);
            out.push_back(row);
        }
    }
    // True if either table was read, even when it held no rows that were kept.
    return any;
}

} // namespace w32
