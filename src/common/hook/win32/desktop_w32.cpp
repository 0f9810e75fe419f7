#include "common/hook/win32/desktop_w32.h"

namespace w32 {

bool setDisplayAffinity(HWND window, bool enable)
{
    if (!window)
        return false;
    if (!enable)
        return SetWindowDisplayAffinity(window, WDA_NONE) != FALSE;
    return SetWindowDisplayAffinity(window, kExcludeFromCapture) != FALSE ||
           SetWindowDisplayAffinity(window, WDA_MONITOR) != FALSE;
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
