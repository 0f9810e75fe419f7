#pragma once

// Win32 core of the restrictions on the exam window itself, free of Qt so that the wine harness runs it.

#include <windows.h>

namespace w32 {

// WDA_EXCLUDEFROMCAPTURE (Windows 10 2004 and later; the headers may not name it yet): the window is left out of
// captures altogether, where WDA_MONITOR leaves a black rectangle that still shows where it is.
inline constexpr DWORD kExcludeFromCapture = 0x00000011;

// Keeps the window out of captures (true): WDA_EXCLUDEFROMCAPTURE, or WDA_MONITOR where the system does not have
// it (its content then shows on the monitor and black in captures); WDA_NONE (false). False when the system
// refuses, with its error in GetLastError().
bool setDisplayAffinity(HWND window, bool enable);

// The same through `set` in place of SetWindowDisplayAffinity, which refuses everything on a desktop without
// composition: the harness sees which values are asked for in which order.
using SetAffinityFn = BOOL(WINAPI *)(HWND window, DWORD affinity);
bool setDisplayAffinity(HWND window, bool enable, SetAffinityFn set);

// Confines the cursor to `rect` (right and bottom exclusive, as Win32 counts), or releases it for null.
bool clipCursor(const RECT *rect);

// The calls the cursor's rectangle is found with; the harness replaces them to show what wine cannot (a display
// scaled to 150 %, a monitor left of or above the primary one).
struct WindowGeometryCalls
{
    BOOL(WINAPI *windowRect)(HWND window, LPRECT rect) = GetWindowRect;
    HMONITOR(WINAPI *monitorFromWindow)(HWND window, DWORD flags) = MonitorFromWindow;
    BOOL(WINAPI *monitorInfo)(HMONITOR monitor, LPMONITORINFO info) = GetMonitorInfoW;
};

// Where the cursor is confined for `window`, in the system's physical pixels (the framework's coordinates are
// scaled, and at 150 % would trap the cursor in a corner): the window's own rectangle cut to its monitor (a
// full-screen window's border lies just outside it), or the monitor's when the window's is not to be had. False
// when neither is.
bool cursorRectOf(HWND window, RECT &rect, const WindowGeometryCalls &calls = {});

// Confines the cursor to cursorRectOf(window). False when there is no rectangle or the system refused.
bool clipCursorTo(HWND window);

// The rectangle of the monitor whose device name (MONITORINFOEX::szDevice, "\\.\DISPLAY2") is given, in
// physical pixels. False when no monitor has that name.
bool monitorRect(const wchar_t *device, RECT &rect);

// Puts `window` over the whole of that monitor, topmost, shown and not activated. False when no monitor has
// that name or the system refused.
bool coverMonitor(HWND window, const wchar_t *device);

// Restores a minimised window to the state it had before; true when it had been minimised.
bool restoreIfMinimised(HWND window);

// Moves the window into (true) or out of the topmost band, without moving or resizing it, and shows it.
bool setTopMost(HWND window, bool topMost);

} // namespace w32
