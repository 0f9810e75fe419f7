#include "common/hook/win32/desktop_w32.h"

namespace w32 {

namespace {
// The process-wide taskbar handle.
HWND g_taskBar = nullptr;
} // namespace

void hideTaskBar(bool hide)
{
    // A restarted shell has a new taskbar; a stale handle would leave it on screen for the whole exam.
    if (!g_taskBar || !IsWindow(g_taskBar))
        g_taskBar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (g_taskBar)
        ShowWindow(g_taskBar, hide ? SW_HIDE : SW_SHOW);
}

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
