#include "common/SysInfo/win32/sysinfo_w32.h"

#include <windows.h>

#include <dxgi.h>

namespace w32 {

std::wstring processorName()
{
    const wchar_t *key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    const wchar_t *value = L"ProcessorNameString";
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return std::wstring();
    std::wstring name(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, &name[0], &bytes) != ERROR_SUCCESS)
        return std::wstring();
    // The size counts the terminator.
    name.resize(bytes / sizeof(wchar_t));
    while (!name.empty() && name.back() == L'\0')
        name.pop_back();
    return name;
}

unsigned long long totalPhysicalMemory()
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return status.ullTotalPhys;
}

long enumerateAdapters(std::vector<Adapter> &out)
{
    IDXGIFactory *factory = nullptr;
    const HRESULT created = CreateDXGIFactory1(__uuidof(IDXGIFactory), reinterpret_cast<void **>(&factory));
    if (FAILED(created) || !factory)
        return FAILED(created) ? created : E_POINTER;
    for (UINT i = 0;; ++i) {
        IDXGIAdapter *adapter = nullptr;
        const HRESULT found = factory->EnumAdapters(i, &adapter);
        if (found == DXGI_ERROR_NOT_FOUND || FAILED(found) || !adapter)
            break;
        DXGI_ADAPTER_DESC desc;
        if (SUCCEEDED(adapter->GetDesc(&desc))) {
            Adapter a;
            a.description = desc.Description;
            a.dedicatedVideo = desc.DedicatedVideoMemory;
            a.dedicatedSystem = desc.DedicatedSystemMemory;
            a.shared = desc.SharedSystemMemory;
            out.push_back(a);
        }
        adapter->Release();
    }
    factory->Release();
    return S_OK;
}

} // namespace w32
