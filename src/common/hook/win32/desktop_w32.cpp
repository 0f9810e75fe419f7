#include "common/hook/win32/desktop_w32.h"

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
    return set(window, kExcludeFromCapture) != FALSE || set(window, WDA_MONITOR) != FALSE;
}

bool clipCursor(const RECT *rect)
{
    return ClipCursor(rect) != FALSE;
}

bool setTopMost(HWND window, bool topMost)
{
    return window && SetWindowPos(window, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                                  SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW) != FALSE;
}

} // namespace w32
