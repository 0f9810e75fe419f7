#include "win/harness.h"

#include "common/SysInfo/win32/sysinfo_w32.h"

#include <windows.h>

#include <vector>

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
    CHECK(total >= 64ull * 1024 * 1024);
}

TEST_CASE("graphics adapters from DXGI")
{
    // Wine's DXGI needs an X display to find an adapter; the run that gives it one says so.
    const bool expectAdapters = GetEnvironmentVariableW(L"VALMORA_EXPECT_ADAPTERS", nullptr, 0) > 0;
    std::vector<w32::Adapter> adapters;
    const long result = w32::enumerateAdapters(adapters);
    CHECK(!expectAdapters || result >= 0);
    if (result < 0) {
        std::printf("         wine offers no DXGI factory here (0x%08lx): nothing enumerated\n",
                    static_cast<unsigned long>(result));
        CHECK(adapters.empty());
        return;
    }
    if (adapters.empty())
        std::printf("         wine offers no DXGI adapters here: the factory was created, the list is empty\n");
    CHECK(!expectAdapters || !adapters.empty());
    for (const w32::Adapter &a : adapters) {
        std::printf("         adapter: %ls (%llu/%llu/%llu bytes)\n", a.description.c_str(), a.dedicatedVideo,
                    a.dedicatedSystem, a.shared);
        CHECK(!a.description.empty());
    }
}
