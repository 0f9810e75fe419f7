/*
 * Windows side of SysInfo. The CPU name and total memory come from the Qt-free w32 helpers and are
 * converted from wide strings. Each DXGI adapter record is copied field by field into a
 * GpuAdapter, and dxgiAdapterTexts turns that list into text.
 */
#include "common/SysInfo/SysInfo.h"

#include "common/SysInfo/win32/sysinfo_w32.h"

#include <QDebug>

QString SysInfo::loadCpu()
{
    return QString::fromStdWString(w32::processorName());
}

QString SysInfo::loadMem()
{
    return memoryText(w32::totalPhysicalMemory());
}

QStringList SysInfo::loadGpu()
{
    std::vector<w32::Adapter> found;
    const long result = w32::enumerateAdapters(found);
    if (result < 0) {
        // A negative HRESULT means the factory was not created; the mask keeps its low 16 bits,
        // the error code.
        qWarning() << "CreateDXGIFactory1 error" << (static_cast<unsigned long>(result) & 0xFFFF);
        return QStringList();
    }
    QList<GpuAdapter> adapters;
    for (const w32::Adapter &a : found) {
        GpuAdapter adapter;
        adapter.description = QString::fromStdWString(a.description);
        adapter.vendorId = a.vendorId;
        adapter.deviceId = a.deviceId;
        adapter.software = a.software;
        adapter.dedicatedVideo = a.dedicatedVideo;
        adapter.dedicatedSystem = a.dedicatedSystem;
        adapter.shared = a.shared;
        adapters << adapter;
    }
    return dxgiAdapterTexts(adapters);
}
