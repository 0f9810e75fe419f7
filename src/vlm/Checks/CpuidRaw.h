#pragma once

// The CPUID instruction, free of Qt so that the Windows harness runs the same code under wine.

#include <cstdint>
#include <string>

namespace checks::cpu {

struct Registers
{
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Runs CPUID for a leaf and subleaf; false where the processor has no CPUID (not x86) or the compiler offers
// no way to it.
bool query(std::uint32_t leaf, std::uint32_t subleaf, Registers &out);

struct Reading
{
    bool available = false;
    std::string cpuVendor;        // leaf 0: "GenuineIntel", "AuthenticAMD", ...
    bool hypervisorBit = false;   // leaf 1 ECX bit 31
    std::string hypervisorVendor; // leaf 0x40000000 EBX ECX EDX, 12 bytes as read (KVM pads with zero bytes)
    std::uint32_t maxHypervisorLeaf = 0;
    bool hyperVRoot = false; // leaf 0x40000003 EBX bit 0, read only from Hyper-V
};

// What the processor says about the hypervisor below it. The hypervisor leaves are read only with the
// hypervisor bit set: without a hypervisor, Intel processors answer them with the highest basic leaf.
Reading read();

} // namespace checks::cpu
