/*
 * Checks the Win32 system-information core: processor name, physical memory and the graphics
 * adapter list. The adapter walk is driven by FakeFactory, which hands out FakeAdapter objects
 * built from ListedAdapter rows and answers a chosen HRESULT past the end of the list. Each
 * FakeAdapter raises and lowers the factory's shared alive counter, and the factory records every
 * index asked for. The table test can therefore see the order of the walk, where it stops, what it
 * reports and whether every reference was given back. The last case uses the system's own DXGI and
 * skips where it finds none.
 */
#include "win/harness.h"

#include "common/SysInfo/win32/sysinfo_w32.h"

#include <windows.h>

#include <dxgi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

// One table entry: what GetDesc1 reports for the adapter, and whether GetDesc1 fails instead.
struct ListedAdapter
{
    const wchar_t *description;
    UINT vendorId;
    UINT deviceId;
    UINT flags;
    bool describable; // GetDesc1 succeeds
};

// An adapter as the fake factory hands it out; counts itself among the live ones until its last release.
class FakeAdapter final : public IDXGIAdapter1
{
public:
    // The live count rises here and falls only when the last reference goes in Release, so alive
    // must outlive every adapter it is given to.
    FakeAdapter(const ListedAdapter &listed, int *alive) : m_listed(listed), m_alive(alive) { ++*m_alive; }

    // Every interface request is refused, so the code under test can use only the IDXGIAdapter1
    // pointer it was handed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // At zero the adapter leaves the live count and deletes itself; the count is read into left
    // first because the members are gone after delete.
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) {
            --*m_alive;
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT *, void *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, LARGE_INTEGER *) override { return E_NOTIMPL; }
    // Zeroing the whole description first means copying at most 127 characters into the 128-wide
    // Description always leaves a terminator, even for a longer name. The memory sizes are fixed
    // at 2u << 20 (2,097,152) and 8u << 20 (8,388,608) bytes, which the table test compares
    // against; DedicatedSystemMemory stays 0.
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1 *desc) override
    {
        if (!m_listed.describable)
            return E_FAIL;
        *desc = DXGI_ADAPTER_DESC1{};
        wcsncpy(desc->Description, m_listed.description, 127);
        desc->VendorId = m_listed.vendorId;
        desc->DeviceId = m_listed.deviceId;
        desc->Flags = m_listed.flags;
        desc->DedicatedVideoMemory = 2u << 20;
        desc->SharedSystemMemory = 8u << 20;
        return S_OK;
    }

private:
    ListedAdapter m_listed;
    int *m_alive;
    // Starts at 1: the reference EnumAdapters1 hands to its caller, who must release it.
    ULONG m_refs = 1;
};

// A factory that lists the given adapters, then answers `end` (with no adapter) for every further index.
class FakeFactory final : public IDXGIFactory1
{
public:
    FakeFactory(std::vector<ListedAdapter> adapters, HRESULT end) : m_adapters(std::move(adapters)), m_end(end) {}

    // Every index passed to EnumAdapters1, in call order; the test compares it with 0, 1, ... up
    // to row.asked - 1.
    std::vector<UINT> asked;
    int alive = 0; // adapters handed out and not yet released
    ULONG refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts down and never deletes; the test expects 1 again afterwards, so any AddRef by
    // the code under test must be matched by a Release.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; } // lives on the stack
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT *, void *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT, IDXGIAdapter **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown *, DXGI_SWAP_CHAIN_DESC *, IDXGISwapChain **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(HMODULE, IDXGIAdapter **) override { return E_NOTIMPL; }
    // Within the list each call makes a new adapter holding one reference. Past the list it clears
    // the out pointer and returns m_end, which may even be S_OK, as in the row where success comes
    // without an adapter.
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1 **adapter) override
    {
        asked.push_back(index);
        if (index < m_adapters.size()) {
            *adapter = new FakeAdapter(m_adapters[index], &alive);
            return S_OK;
        }
        *adapter = nullptr;
        return m_end;
    }
    WINBOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }

private:
    std::vector<ListedAdapter> m_adapters;
    HRESULT m_end;
};

// The ids are only compared back against what the walk reports. kBasic carries the software flag,
// and kBroken fails GetDesc1.
const ListedAdapter kCard = {L"NVIDIA GeForce GTX 1050", 0x10de, 0x1c81, 0, true};
const ListedAdapter kIntel = {L"Intel(R) UHD Graphics 630", 0x8086, 0x3e92, 0, true};
const ListedAdapter kBasic = {L"Microsoft Basic Render Driver", 0x1414, 0x8c, DXGI_ADAPTER_FLAG_SOFTWARE, true};
const ListedAdapter kBroken = {L"unreadable", 0x1002, 0x67df, 0, false};

} // namespace

// An embedded NUL would show a registry string copied with its terminator inside the length.
TEST_CASE("processor name from the registry")
{
    const std::wstring name = w32::processorName();
    std::printf("         processor: %ls\n", name.c_str());
    CHECK(!name.empty());
    CHECK(name.find(L'\0') == std::wstring::npos);
}

TEST_CASE("physical memory from the memory status")
{
    const unsigned long long total = w32::totalPhysicalMemory();
    std::printf("         memory: %llu bytes\n", total);
    // The floor is 64 × 1024 × 1024 = 67,108,864 bytes.
    CHECK(total >= 64ull * 1024 * 1024);
}

TEST_CASE("graphics adapters: a factory's list read in order with ids and flags, every adapter released")
{
    struct Row
    {
        const char *name;
        std::vector<ListedAdapter> listed;
        HRESULT end;
        std::vector<ListedAdapter> expected;
        // Three listed adapters give 4: indices 0 to 2 succeed and index 3 is the first answer
        // without one. An empty list gives 1.
        UINT asked; // indices asked for: the walk goes no further than the first answer without an adapter
    };
    const Row rows[] = {
        {"two cards and the software adapter, to the end of the list",
         {kCard, kIntel, kBasic},
         DXGI_ERROR_NOT_FOUND,
         {kCard, kIntel, kBasic},
         4},
        {"the software adapter first", {kBasic, kCard}, DXGI_ERROR_NOT_FOUND, {kBasic, kCard}, 3},
        {"no adapter at all", {}, DXGI_ERROR_NOT_FOUND, {}, 1},
        {"another error ends the walk", {kCard}, DXGI_ERROR_DEVICE_REMOVED, {kCard}, 2},
        {"success without an adapter ends the walk", {kIntel}, S_OK, {kIntel}, 2},
        {"an adapter that cannot describe itself is left out",
         {kCard, kBroken, kBasic},
         DXGI_ERROR_NOT_FOUND,
         {kCard, kBasic},
         4},
    };
    for (const Row &row : rows) {
        // A fresh factory per row on the stack, so alive starts at 0 and refs at 1.
        FakeFactory factory(row.listed, row.end);
        std::vector<w32::Adapter> found;
        w32::enumerateAdapters(&factory, found);
        std::vector<UINT> asked;
        for (UINT i = 0; i < row.asked; ++i)
            asked.push_back(i);
        if (factory.asked != asked)
            throw harness::Failure{row.name, "asked for " + std::to_string(factory.asked.size()) + " indices"};
        if (factory.alive != 0 || factory.refs != 1)
            throw harness::Failure{row.name, std::to_string(factory.alive) + " adapters not released, factory count " +
                                                 std::to_string(factory.refs)};
        if (found.size() != row.expected.size())
            throw harness::Failure{row.name, std::to_string(found.size()) + " adapters"};
        for (std::size_t i = 0; i < found.size(); ++i) {
            const ListedAdapter &e = row.expected[i];
            const w32::Adapter &a = found[i];
            // software must follow the flag bit: kBasic expects true, the others false.
            if (a.description != e.description || a.vendorId != e.vendorId || a.deviceId != e.deviceId ||
                a.software != ((e.flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) || a.dedicatedVideo != (2u << 20) ||
                a.shared != (8u << 20))
                throw harness::Failure{row.name, "adapter " + std::to_string(i) + " read wrongly"};
        }
    }
}

TEST_CASE("graphics adapters from this system's DXGI")
{
    // Wine's DXGI needs an X display to find an adapter; the run that gives it one says so.
    const bool expectAdapters = GetEnvironmentVariableW(L"VALMORA_EXPECT_ADAPTERS", nullptr, 0) > 0;
    std::vector<w32::Adapter> adapters;
    const long result = w32::enumerateAdapters(adapters);
    // A negative result is a failed HRESULT, meaning no factory. The list must then be empty, and
    // SKIP throws, so nothing below runs.
    if (result < 0) {
        CHECK(!expectAdapters);
        CHECK(adapters.empty());
        char text[64];
        std::snprintf(text, sizeof text, "no DXGI factory here (0x%08lx)", static_cast<unsigned long>(result));
        SKIP(text);
    }
    // A factory that lists nothing counts as a skip as well, unless the run said adapters were
    // expected.
    if (adapters.empty()) {
        CHECK(!expectAdapters);
        SKIP("the DXGI factory lists no adapter here (no display)");
    }
    for (const w32::Adapter &a : adapters) {
        std::printf("         adapter: %ls, %04x:%04x%s (%llu/%llu/%llu bytes)\n", a.description.c_str(), a.vendorId,
                    a.deviceId, a.software ? ", software" : "", a.dedicatedVideo, a.dedicatedSystem, a.shared);
        CHECK(!a.description.empty());
    }
}
