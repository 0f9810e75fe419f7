#pragma once

// Win32 core of the system information, free of Qt so that it can be exercised under wine.

#include <string>
#include <vector>

struct IDXGIFactory1;

namespace w32 {

struct Adapter
{
    std::wstring description;
    unsigned vendorId = 0; // PCI ids; Microsoft's software adapters carry vendor 0x1414
    unsigned deviceId = 0;
    bool software = false; // DXGI_ADAPTER_FLAG_SOFTWARE
    unsigned long long dedicatedVideo = 0;
    unsigned long long dedicatedSystem = 0;
    unsigned long long shared = 0;
};

// "ProcessorNameString" of HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\0; empty when missing.
std::wstring processorName();

// Total physical memory in bytes (GlobalMemoryStatusEx); 0 when the platform does not tell.
unsigned long long totalPhysicalMemory();

// Every adapter the DXGI factory returns, in its order. The walk ends at DXGI_ERROR_NOT_FOUND and also at any
// other failure, so no adapter the factory did not return is read. Returns the result of creating the factory
// (S_OK, or the error; then `out` stays empty).
long enumerateAdapters(std::vector<Adapter> &out);

// The same walk over a factory the caller holds (and keeps: it is not released here).
void enumerateAdapters(IDXGIFactory1 *factory, std::vector<Adapter> &out);

} // namespace w32
