/*
 * Reads CPUID on x86 with the MSVC or GCC/Clang intrinsic; on other targets query fails and read
 * returns the Reading as constructed. read steps through the leaves in order, each gated on the
 * one before: leaf 0 for the vendor and highest leaf, leaf 1 for the hypervisor bit, then
 * 0x40000000 and, for Hyper-V, 0x40000003.
 */
#include "vlm/Checks/CpuidRaw.h"

#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#define VALMORA_CPUID_MSVC 1
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#define VALMORA_CPUID_GNU 1
#endif

#include <cstring>

namespace checks::cpu {

bool query(std::uint32_t leaf, std::uint32_t subleaf, Registers &out)
{
#if defined(VALMORA_CPUID_MSVC)
    int r[4] = {};
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    out = {static_cast<std::uint32_t>(r[0]), static_cast<std::uint32_t>(r[1]), static_cast<std::uint32_t>(r[2]),
           static_cast<std::uint32_t>(r[3])};
    return true;
#elif defined(VALMORA_CPUID_GNU)
    // __get_cpuid checks the leaf against the basic range and so refuses 0x40000000; the caller decides instead.
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    out = {a, b, c, d};
    return true;
#else
    (void)leaf;
    (void)subleaf;
    out = Registers();
    return false;
#endif
}

namespace {

// Twelve bytes, each register's in memory order (low byte first on x86), with no terminating zero.
std::string text(std::uint32_t first, std::uint32_t second, std::uint32_t third)
{
    char bytes[12];
    std::memcpy(bytes, &first, 4);
    std::memcpy(bytes + 4, &second, 4);
    std::memcpy(bytes + 8, &third, 4);
    return std::string(bytes, sizeof bytes);
}

} // namespace

Reading read()
{
    Reading reading;
    Registers r;
    if (!query(0, 0, r))
        return reading;
    reading.available = true;
    // The processor's vendor reads EBX, EDX, ECX; the hypervisor's EBX, ECX, EDX.
    reading.cpuVendor = text(r.ebx, r.edx, r.ecx);
    // Leaf 0's EAX is the highest basic leaf; a processor without leaf 1 has no hypervisor bit to
    // read.
    if (r.eax < 1)
        return reading;
    query(1, 0, r);
    reading.hypervisorBit = (r.ecx >> 31) & 1u;
    if (!reading.hypervisorBit)
        return reading;
    query(0x40000000, 0, r);
    reading.maxHypervisorLeaf = r.eax;
    reading.hypervisorVendor = text(r.ebx, r.ecx, r.edx);
    // Leaf 0x40000003 is read only when the hypervisor reports it exists; a lower maximum leaf
    // leaves hyperVRoot as constructed.
    if (reading.hypervisorVendor == "Microsoft Hv" && reading.maxHypervisorLeaf >= 0x40000003) {
        query(0x40000003, 0, r);
        reading.hyperVRoot = r.ebx & 1u;
    }
    return reading;
}

} // namespace checks::cpu
