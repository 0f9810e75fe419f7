#include "win/harness.h"

#include "vlm/Checks/CpuidRaw.h"
#include "vlm/Checks/win32/processes_w32.h"
#include "vlm/Checks/win32/services_w32.h"
#include "vlm/Checks/win32/session_w32.h"
#include "vlm/Checks/win32/smbios_w32.h"

#include <windows.h>

#include <cstring>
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

TEST_CASE("SMBIOS system and board strings from a hand-made table")
{
    const std::vector<unsigned char> table = virtualMachineTable().bytes();
    w32::SmbiosStrings s;
    CHECK(w32::parseRawSmbios(table.data(), table.size(), s));
    CHECK(s.systemManufacturer == "VMware, Inc.");
    CHECK(s.systemProduct == "VMware Virtual Platform");
    CHECK(s.boardManufacturer == "Intel Corporation");
    CHECK(s.boardProduct == "440BX Desktop Reference Platform");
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
    // Wine hands out a table only where the host's firmware tables are readable; either answer is valid.
    const std::vector<unsigned char> table = w32::readRawSmbios();
    w32::SmbiosStrings s;
    if (table.empty()) {
        std::printf("         no SMBIOS table offered here\n");
        return;
    }
    CHECK(table.size() >= 8);
    const bool parsed = w32::parseRawSmbios(table.data(), table.size(), s);
    std::printf("         %zu bytes, parsed %d: \"%s\" \"%s\"\n", table.size(), parsed, s.systemManufacturer.c_str(),
                s.systemProduct.c_str());
}

TEST_CASE("remote-session metrics are read and reported")
{
    const w32::RemoteMetrics metrics = w32::readRemoteMetrics();
    std::printf("         SM_REMOTESESSION %d, SM_REMOTECONTROL %d\n", metrics.remoteSession, metrics.remoteControl);
    CHECK_EQ(metrics.remoteSession, GetSystemMetrics(SM_REMOTESESSION));
    CHECK_EQ(metrics.remoteControl, GetSystemMetrics(SM_REMOTECONTROL));
    // Wine runs a local console session.
    CHECK(w32::describeRemoteMetrics(metrics).empty());

    const struct
    {
        w32::RemoteMetrics metrics;
        std::vector<std::string> lines;
    } rows[] = {
        {{0, 0}, {}},
        {{1, 0}, {"GetSystemMetrics(SM_REMOTESESSION): 1 (Remote Desktop session)"}},
        {{0, 1}, {"GetSystemMetrics(SM_REMOTECONTROL): 1 (session remotely controlled)"}},
        {{1, 1},
         {"GetSystemMetrics(SM_REMOTESESSION): 1 (Remote Desktop session)",
          "GetSystemMetrics(SM_REMOTECONTROL): 1 (session remotely controlled)"}},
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
