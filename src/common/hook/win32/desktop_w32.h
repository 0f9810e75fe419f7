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

// Moves the window into (true) or out of the topmost band, without moving or resizing it, and shows it.
bool setTopMost(HWND window, bool topMost);

} // namespace w32
