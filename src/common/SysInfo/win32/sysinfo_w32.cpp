/*
 * Win32 queries behind the system information: the processor name from the registry, total
 * physical memory and the DXGI adapter list. The adapter walk has two layers: the outer one
 * creates and releases the factory and reports whether that worked, and the inner one walks a
 * factory it is given.
 */
#include "common/SysInfo/win32/sysinfo_w32.h"

#include <windows.h>

#include <dxgi.h>

namespace w32 {

std::wstring processorName()
{
    const wchar_t *key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    const wchar_t *value = L"ProcessorNameString";
    DWORD bytes = 0;
    // The first call passes no buffer and only asks for the size in bytes; less than one wide
    // character means there is nothing to read.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return std::wstring();
    std::wstring name(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, &name[0], &bytes) != ERROR_SUCCESS)
        return std::wstring();
    // The size counts the terminator.
    name.resize(bytes / sizeof(wchar_t));
    // Every trailing null is stripped, so the returned name holds only characters.
    while (!name.empty() && name.back() == L'\0')
        name.pop_back();
    return name;
}

unsigned long long totalPhysicalMemory()
{
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx requires dwLength set to the structure size before the call.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return status.ullTotalPhys;
}

long enumerateAdapters(std::vector<Adapter> &out)
{
    IDXGIFactory1 *factory = nullptr;
    const HRESULT created = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void **>(&factory));
    // A success code with no factory becomes E_POINTER, so the caller still sees a negative result
    // and an empty list.
    if (FAILED(created) || !factory)
        return FAILED(created) ? created : E_POINTER;
    enumerateAdapters(factory, out);
    factory->Release();
    return S_OK;
}

void enumerateAdapters(IDXGIFactory1 *factory, std::vector<Adapter> &out)
{
    for (UINT i = 0;; ++i) {
        IDXGIAdapter1 *adapter = nullptr;
        const HRESULT found = factory->EnumAdapters1(i, &adapter);
        if (found == DXGI_ERROR_NOT_FOUND || FAILED(found) || !adapter)
            break;
        // The first description that carries the flags: the software adapter is told by what it is, wherever it
        // stands in the list.
        DXGI_ADAPTER_DESC1 desc;
        if (SUCCEEDED(adapter->GetDesc1(&desc))) {
            Adapter a;
            a.description = desc.Description;
            a.vendorId = desc.VendorId;
            a.deviceId = desc.DeviceId;
            a.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
            a.dedicatedVideo = desc.DedicatedVideoMemory;
            a.dedicatedSystem = desc.DedicatedSystemMemory;
            a.shared = desc.SharedSystemMemory;
            out.push_back(a);
        }
        adapter->Release();
    }
}

} // namespace w32
