#include "win/harness.h"

#include "vlm/Checks/CpuidRaw.h"
#include "vlm/Checks/win32/processes_w32.h"
#include "vlm/Checks/win32/services_w32.h"
#include "vlm/Checks/win32/session_w32.h"
#include "vlm/Checks/win32/smbios_w32.h"
#include "vlm/Checks/win32/tcp_w32.h"

#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A table as GetSystemFirmwareTable('RSMB') hands it out: the 8-byte header, then the structures.
class SmbiosTable
{
public:
    // A structure: type, formatted area after the 4-byte header, strings (an empty set ends in two zeros).
    void add(unsigned char type, const std::vector<unsigned char> &formatted, const std::vector<std::string> &strings)
    {
        m_body.push_back(type);
        m_body.push_back(static_cast<unsigned char>(4 + formatted.size()));
        m_body.push_back(static_cast<unsigned char>(m_handle & 0xff));
        m_body.push_back(static_cast<unsigned char>(m_handle++ >> 8));
        m_body.insert(m_body.end(), formatted.begin(), formatted.end());
        for (const std::string &s : strings)
            m_body.insert(m_body.end(), s.c_str(), s.c_str() + s.size() + 1);
        if (strings.empty())
            m_body.push_back(0);
        m_body.push_back(0);
    }
    std::vector<unsigned char> bytes(std::size_t declaredExtra = 0) const
    {
        const std::size_t length = m_body.size() + declaredExtra;
        std::vector<unsigned char> out = {0, 3, 4, 0};
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<unsigned char>(length >> shift));
        out.insert(out.end(), m_body.begin(), m_body.end());
        return out;
    }

private:
    std::vector<unsigned char> m_body;
    unsigned m_handle = 0;
};

// BIOS (type 0), system (type 1: manufacturer, product, version, serial), board (type 2), end of table.
SmbiosTable virtualMachineTable()
{
    SmbiosTable t;
    t.add(0, {1, 2, 0, 0xe8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"SeaBIOS", "1.16.2"});
    t.add(1, {1, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6},
          {"VMware, Inc.", "VMware Virtual Platform", "VMW-1234"});
    t.add(2, {1, 2, 0, 0}, {"Intel Corporation", "440BX Desktop Reference Platform"});
    t.add(127, {}, {});
    return t;
}

} // namespace

TEST_CASE("CPUID reads the same twice and gives readable vendors")
{
    const checks::cpu::Reading first = checks::cpu::read();
    const checks::cpu::Reading second = checks::cpu::read();
    CHECK(first.available);
    CHECK(first.cpuVendor.size() == 12);
    for (char c : first.cpuVendor)
        CHECK(c >= 0x20 && c < 0x7f);
    CHECK(first.cpuVendor == second.cpuVendor);
    CHECK(first.hypervisorBit == second.hypervisorBit);
    CHECK(first.hypervisorVendor == second.hypervisorVendor);
    CHECK(first.hyperVRoot == second.hyperVRoot);
    // The hypervisor leaves are read only under a hypervisor, and then hold at least the vendor leaf.
    CHECK(first.hypervisorBit == !first.hypervisorVendor.empty());
    if (first.hypervisorBit)
        CHECK(first.maxHypervisorLeaf >= 0x40000000u);
    checks::cpu::Registers leaf1;
    CHECK(checks::cpu::query(1, 0, leaf1));
    CHECK(((leaf1.ecx >> 31) & 1u) == (first.hypervisorBit ? 1u : 0u));
    std::string shown = first.hypervisorVendor;
    for (char &c : shown)
        c = c ? c : '.';
    std::printf("         processor \"%s\", hypervisor bit %d, vendor \"%s\", root %d\n", first.cpuVendor.c_str(),
                first.hypervisorBit, shown.c_str(), first.hyperVRoot);
}

TEST_CASE("SMBIOS system and board strings from tables as Windows hands them out")
{
    // A desktop PC's type 1 of SMBIOS 2.4 and later (27 bytes: UUID, wake-up type, SKU, family) and its board's
    // type 2 with the fields after the product; the processor's type 4 with strings of its own in between.
    SmbiosTable desktop;
    desktop.add(0, {1, 2, 0, 0xf0, 3, 0xff, 0x80, 0x98, 0x7b, 0xb9, 0, 0, 0, 0, 0x01, 0x0f, 1, 21, 0xff, 0xff},
                {"Dell Inc.", "1.21.0", "09/14/2022"});
    desktop.add(1, {1,    2,    3,    4,    0x4c, 0x4c, 0x45, 0x44, 0, 0x10, 0x35, 0x80,
                    0x4e, 0x36, 0xb4, 0xc0, 0x4f, 0x4d, 0x39, 0x4d, 6, 6,    5},
                {"Dell Inc.", "OptiPlex 7050", "1.0", "9M2FXH2", "OptiPlex", "07A1"});
    desktop.add(
        4, {1, 3, 0xcd, 2, 0xe9, 6, 9, 0, 0xff, 0xfb, 0xeb, 0xbf, 3, 0x8c, 0x64, 0, 0xa0, 0xf, 0xb8, 0xb, 0x41, 0x10},
        {"CPU 1", "Intel(R) Corporation", "Intel(R) Core(TM) i5-7500 CPU @ 3.40GHz"});
    desktop.add(2, {1, 2, 3, 4, 0, 9, 5, 0x0a, 0, 0x0a, 0}, {"Dell Inc.", "0NW6H5", "A02", "/9M2FXH2/", "Board"});
    desktop.add(127, {}, {});

    // A virtual machine that describes no board.
    SmbiosTable noBoard;
    noBoard.add(1, {1, 2, 3, 0}, {"QEMU", "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2"});
    noBoard.add(127, {}, {});

    // The strings are numbered by the structure, not listed in the order of its fields.
    SmbiosTable reordered;
    reordered.add(1, {3, 1, 0, 0}, {"HP EliteDesk 800 G4", "unused", "HP"});
    reordered.add(2, {2, 0, 0, 0}, {"unused", "HP"});
    reordered.add(127, {}, {});

    // Nothing after the end-of-table structure belongs to the table.
    SmbiosTable pastEnd;
    pastEnd.add(0, {1, 2, 0, 0xe8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"SeaBIOS", "1.16.2"});
    pastEnd.add(127, {}, {});
    pastEnd.add(1, {1, 2, 0, 0}, {"After", "the end"});

    struct Row
    {
        const char *name;
        std::vector<unsigned char> table;
        const char *systemManufacturer;
        const char *systemProduct;
        const char *boardManufacturer;
        const char *boardProduct;
    };
    const Row rows[] = {
        {"a virtual machine with a board", virtualMachineTable().bytes(), "VMware, Inc.", "VMware Virtual Platform",
         "Intel Corporation", "440BX Desktop Reference Platform"},
        {"a desktop PC, processor between system and board", desktop.bytes(), "Dell Inc.", "OptiPlex 7050", "Dell Inc.",
         "0NW6H5"},
        {"no board structure", noBoard.bytes(), "QEMU", "Standard PC (Q35 + ICH9, 2009)", "", ""},
        {"strings in another order than the fields", reordered.bytes(), "HP", "HP EliteDesk 800 G4", "HP", ""},
        {"a structure after the end of the table", pastEnd.bytes(), "", "", "", ""},
    };
    for (const Row &row : rows) {
        w32::SmbiosStrings s;
        if (!w32::parseRawSmbios(row.table.data(), row.table.size(), s))
            throw harness::Failure{row.name, "not parsed"};
        const std::string got[] = {s.systemManufacturer, s.systemProduct, s.boardManufacturer, s.boardProduct};
        const char *const expected[] = {row.systemManufacturer, row.systemProduct, row.boardManufacturer,
                                        row.boardProduct};
        for (int i = 0; i < 4; ++i)
            if (got[i] != expected[i])
                throw harness::Failure{row.name, "field " + std::to_string(i) + " read as \"" + got[i] +
                                                     "\", expected \"" + expected[i] + "\""};
    }
}

TEST_CASE("SMBIOS string index 0 and an index past the set read as empty")
{
    SmbiosTable t;
    t.add(1, {0, 4, 0, 0}, {"only one"});
    t.add(127, {}, {});
    const std::vector<unsigned char> table = t.bytes();
    w32::SmbiosStrings s;
    s.systemManufacturer = "stale";
    CHECK(w32::parseRawSmbios(table.data(), table.size(), s));
    CHECK(s.systemManufacturer.empty());
    CHECK(s.systemProduct.empty());
}

TEST_CASE("SMBIOS reads nothing past a cut table or its declared length")
{
    const std::vector<unsigned char> whole = virtualMachineTable().bytes();
    // Cut inside the type 1 strings: the BIOS structure is read, the system one is not trusted.
    const std::size_t cut = 8 + 4 + 14 + std::strlen("SeaBIOS") + 1 + std::strlen("1.16.2") + 2 + 30;
    std::vector<unsigned char> shortCopy(whole.begin(), whole.begin() + static_cast<long>(cut));
    w32::SmbiosStrings s;
    CHECK(w32::parseRawSmbios(shortCopy.data(), shortCopy.size(), s));
    CHECK(s.systemManufacturer.empty());
    // A header claiming more than was returned is held to what was returned.
    const std::vector<unsigned char> overstated = virtualMachineTable().bytes(4096);
    w32::SmbiosStrings o;
    CHECK(w32::parseRawSmbios(overstated.data(), overstated.size(), o));
    CHECK(o.systemProduct == "VMware Virtual Platform");
    // Too short for the header, or a structure shorter than its own header.
    CHECK(!w32::parseRawSmbios(whole.data(), 7, s));
    std::vector<unsigned char> bad = whole;
    bad[9] = 2;
    CHECK(!w32::parseRawSmbios(bad.data(), bad.size(), s));
}

TEST_CASE("SMBIOS table of this system")
{
    // Wine hands out a table only where the host's firmware tables are readable, and fills it from the host's DMI
    // files, which a container may not have.
    const std::vector<unsigned char> table = w32::readRawSmbios();
    if (table.empty())
        SKIP("no SMBIOS table offered here (error " + std::to_string(GetLastError()) + ")");
    CHECK(table.size() >= 8);
    w32::SmbiosStrings s;
    CHECK(w32::parseRawSmbios(table.data(), table.size(), s));
    std::printf("         %zu bytes: \"%s\" \"%s\" \"%s\" \"%s\"\n", table.size(), s.systemManufacturer.c_str(),
                s.systemProduct.c_str(), s.boardManufacturer.c_str(), s.boardProduct.c_str());
    // Under wine the host's own file says what the table must name.
    std::ifstream hostVendor("Z:\\sys\\class\\dmi\\id\\sys_vendor");
    std::string vendor;
    if (std::getline(hostVendor, vendor))
        CHECK(s.systemManufacturer == vendor);
    if (s.systemManufacturer.empty() && s.systemProduct.empty() && s.boardManufacturer.empty() &&
        s.boardProduct.empty())
        SKIP("the table here (" + std::to_string(table.size()) + " bytes) names no system and no board");
}

TEST_CASE("remote-session metrics are read and reported")
{
    const w32::RemoteMetrics metrics = w32::readRemoteMetrics();
    std::printf("         SM_REMOTESESSION %d, SM_REMOTECONTROL %d, WTSClientProtocolType %d\n", metrics.remoteSession,
                metrics.remoteControl, metrics.clientProtocol);
    CHECK_EQ(metrics.remoteSession, GetSystemMetrics(SM_REMOTESESSION));
    CHECK_EQ(metrics.remoteControl, GetSystemMetrics(SM_REMOTECONTROL));
    // Wine runs a local console session.
    CHECK(w32::describeRemoteMetrics(metrics).empty());

    const struct
    {
        w32::RemoteMetrics metrics;
        std::vector<std::string> lines;
    } rows[] = {
        {{0, 0, 0}, {}},
        {{1, 0, 0}, {"GetSystemMetrics(SM_REMOTESESSION): 1 (Remote Desktop session)"}},
        {{0, 1, 0}, {"GetSystemMetrics(SM_REMOTECONTROL): 1 (session remotely controlled)"}},
        {{0, 0, 2}, {"WTSClientProtocolType: 2 (RDP client)"}},
        {{1, 1, 2},
         {"GetSystemMetrics(SM_REMOTESESSION): 1 (Remote Desktop session)",
          "GetSystemMetrics(SM_REMOTECONTROL): 1 (session remotely controlled)",
          "WTSClientProtocolType: 2 (RDP client)"}},
    };
    for (const auto &row : rows)
        CHECK(w32::describeRemoteMetrics(row.metrics) == row.lines);
}

TEST_CASE("service states from the service manager")
{
    CHECK(w32::serviceState(L"ValmoraNoSuchService") == w32::ServiceState::Missing);
    // Wine installs and starts its own services; RpcSs is one every Windows has.
    const w32::ServiceState rpc = w32::serviceState(L"RpcSs");
    std::printf("         RpcSs: %d\n", static_cast<int>(rpc));
    CHECK(rpc == w32::ServiceState::Running || rpc == w32::ServiceState::Stopped);
}

TEST_CASE("the harness itself is in the process list")
{
    std::vector<w32::Process> list;
    CHECK(w32::listProcesses(list));
    bool self = false;
    for (const w32::Process &p : list)
        self = self || (p.pid == GetCurrentProcessId() && _wcsicmp(p.exe.c_str(), L"win_harness.exe") == 0);
    CHECK(self);
}

namespace {

std::string loopback(SOCKET s, bool peer)
{
    sockaddr_in a{};
    int size = sizeof a;
    const int r = peer ? getpeername(s, reinterpret_cast<sockaddr *>(&a), &size)
                       : getsockname(s, reinterpret_cast<sockaddr *>(&a), &size);
    return r == 0 ? "127.0.0.1:" + std::to_string(ntohs(a.sin_port)) : std::string();
}

// The row with these ends and state, or null.
const w32::TcpRow *findRow(const std::vector<w32::TcpRow> &rows, bool listening, const std::string &local,
                           const std::string &remote)
{
    for (const w32::TcpRow &r : rows) {
        if (r.listening == listening && r.local == local && r.remote == remote)
            return &r;
    }
    return nullptr;
}

} // namespace

// A remote-control program counts as connected by the rows the table gives its process: the harness's own listener
// and a loopback connection to it must show, each end with its peer, under the harness's process id. Wine 8 finds
// no owner for any row (it reports 0); Windows does, and then it must be this process.
TEST_CASE("TCP table: this process's listener and established loopback connection, with their owner")
{
    WSADATA data;
    CHECK(WSAStartup(MAKEWORD(2, 2), &data) == 0);
    const SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CHECK(bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    CHECK(listen(server, 1) == 0);
    int size = sizeof address;
    CHECK(getsockname(server, reinterpret_cast<sockaddr *>(&address), &size) == 0);
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    CHECK(connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    const SOCKET accepted = accept(server, nullptr, nullptr);
    CHECK(accepted != INVALID_SOCKET);

    std::vector<w32::TcpRow> rows;
    const bool read = w32::listTcp(rows);
    const std::string listener = loopback(server, false);
    const std::string clientEnd = loopback(client, false);
    closesocket(accepted);
    closesocket(client);
    closesocket(server);
    WSACleanup();

    CHECK(read);
    bool ownersKnown = false;
    for (const w32::TcpRow &r : rows)
        ownersKnown = ownersKnown || r.pid != 0;
    std::printf("         %zu rows, owners %s\n", rows.size(), ownersKnown ? "known" : "not reported here");
    const w32::TcpRow *found[] = {findRow(rows, true, listener, std::string()),
                                  findRow(rows, false, clientEnd, listener), findRow(rows, false, listener, clientEnd)};
    for (const w32::TcpRow *row : found) {
        CHECK(row != nullptr);
        if (ownersKnown)
            CHECK_EQ(row->pid, GetCurrentProcessId());
    }
}
