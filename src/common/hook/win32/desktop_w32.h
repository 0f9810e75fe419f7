#pragma once

// Win32 core of the restrictions on the exam window itself, free of Qt so that the wine harness runs it.

#include <windows.h>

namespace w32 {

// WDA_MONITOR (true): the window's content shows on the monitor and is blank in captures; WDA_NONE (false).
bool setDisplayAffinity(HWND window, bool enable);

// Confines the cursor to `rect` (right and bottom exclusive, as Win32 counts), or releases it for null.
bool clipCursor(const RECT *rect);

// Moves the window into (true) or out of the topmost band, without moving or resizing it, and shows it.
bool setTopMost(HWND window, bool topMost);

} // namespace w32
