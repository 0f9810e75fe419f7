#pragma once

// The machine's TCP connections with the process that owns each, from the IP helper. Free of Qt so that the
// harness runs it under wine.

#include <string>
#include <vector>

namespace w32 {

struct TcpRow
{
    unsigned long pid = 0;
    bool listening = false; // else established
    std::string local;      // "127.0.0.1:5900", "[::1]:5900"
    std::string remote;     // empty while listening
};

// The established and listening rows of IPv4 and IPv6; false when neither table could be read.
bool listTcp(std::vector<TcpRow> &out);

} // namespace w32
