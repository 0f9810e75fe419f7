#pragma once

// Win32 core of hiding the taskbars, free of Qt so that the wine harness runs it for real.

namespace w32 {

// Hides (true) or shows again (false) every taskbar: the top-level windows of class "Shell_TrayWnd" (the
// primary one) and "Shell_SecondaryTrayWnd" (one per further monitor), looked up anew on each call. Remembers
// which was asked, for keepTaskBarsHidden. Returns how many windows were asked to change.
int hideTaskBar(bool hide);

// While the taskbars are to be hidden, hides any of them that shows: a new one made by a restarted shell or for
// a new monitor, or one the shell showed again. Does nothing otherwise. Returns how many it hid. Callable from any
// thread; it never waits for the shell.
int keepTaskBarsHidden();

} // namespace w32
