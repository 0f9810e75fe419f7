/*
 * Wraps the Win32 calls that hold the exam window in place: keeping it out of captures, confining
 * the cursor, covering a named monitor, and bringing the window back when it is minimised or
 * lowered. The functions that take a window return false for a null one. cursorRectOf and the
 * three-argument setDisplayAffinity take their system calls as parameters, so other calls can
 * stand in for them.
 */
#include "common/hook/win32/desktop_w32.h"

#include <cwchar>

namespace w32 {

bool setDisplayAffinity(HWND window, bool enable)
{
    return setDisplayAffinity(window, enable, SetWindowDisplayAffinity);
}

bool setDisplayAffinity(HWND window, bool enable, SetAffinityFn set)
{
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!enable)
        return set(window, WDA_NONE) != FALSE;
    // The || tries WDA_MONITOR only when the system refuses the exclusion, so GetLastError then
    // holds the error of the second call.
    return set(window, kExcludeFromCapture) != FALSE || set(window, WDA_MONITOR) != FALSE;
}

bool clipCursor(const RECT *rect)
{
    return ClipCursor(rect) != FALSE;
}

bool cursorRectOf(HWND window, RECT &rect, const WindowGeometryCalls &calls)
{
    RECT own{};
    // A window of no width or height counts as having no rectangle, so the monitor's is used
    // instead.
    const bool haveOwn = window && calls.windowRect(window, &own) && own.right > own.left && own.bottom > own.top;
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // MONITOR_DEFAULTTONEAREST yields a monitor even for a window off every screen, so a monitor
    // is still found while the window is being moved.
    const HMONITOR monitor = window ? calls.monitorFromWindow(window, MONITOR_DEFAULTTONEAREST) : nullptr;
    const bool haveMonitor = monitor && calls.monitorInfo(monitor, &info);
    if (haveOwn && haveMonitor) {
        RECT cut{};
        // A window wholly off its monitor (being moved) keeps its own rectangle: an empty clip would free the
        // cursor altogether.
        rect = IntersectRect(&cut, &own, &info.rcMonitor) ? cut : own;
        return true;
    }
    if (haveOwn || haveMonitor) {
        rect = haveOwn ? own : info.rcMonitor;
        return true;
    }
    return false;
}

bool clipCursorTo(HWND window)
{
    RECT rect{};
    return cursorRectOf(window, rect) && clipCursor(&rect);
}

namespace {

struct MonitorSearch
{
    const wchar_t *device;
    RECT rect;
    bool found;
};

BOOL CALLBACK matchMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    auto *search = reinterpret_cast<MonitorSearch *>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info) && std::wcscmp(info.szDevice, search->device) == 0) {
        search->rect = info.rcMonitor;
        search->found = true;
        // FALSE stops the enumeration at the first monitor with that name.
        return FALSE;
    }
    return TRUE;
}

} // namespace

bool monitorRect(const wchar_t *device, RECT &rect)
{
    // found starts false, so an unknown name leaves `rect` untouched.
    MonitorSearch search{device, {}, false};
    EnumDisplayMonitors(nullptr, nullptr, matchMonitor, reinterpret_cast<LPARAM>(&search));
    if (search.found)
        rect = search.rect;
    return search.found;
}

bool coverMonitor(HWND window, const wchar_t *device)
{
    RECT rect{};
    if (!window || !monitorRect(device, rect))
        return false;
    // Width and height are right minus left and bottom minus top: a monitor from -1920 to 0 gives
    // 1920.
    return SetWindowPos(window, HWND_TOPMOST, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                        SWP_NOACTIVATE | SWP_SHOWWINDOW) != FALSE;
}

bool restoreIfMinimised(HWND window)
{
    if (!window || !IsIconic(window))
        return false;
    // SW_RESTORE brings back what the window was before, full screen included.
    ShowWindow(window, SW_RESTORE);
    return true;
}

bool setTopMost(HWND window, bool topMost)
{
    // The && skips SetWindowPos for a null window.
    return window && SetWindowPos(window, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                                  SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW) != FALSE;
}

} // namespace w32
