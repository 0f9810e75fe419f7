#include "common/hook/win32/desktop_w32.h"

namespace w32 {

bool setDisplayAffinity(HWND window, bool enable)
{
    return window && SetWindowDisplayAffinity(window, enable ? WDA_MONITOR : WDA_NONE) != FALSE;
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
