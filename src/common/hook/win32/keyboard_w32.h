#pragma once

// Win32 core of the keyboard filter, free of Qt so that the wine harness runs it for real.

namespace w32 {

// Called with the combination's text for every swallowed key event, in the thread that installed the filter.
using SwallowedKeyFn = void (*)(const char *sequence);

// Installs (true) the desktop-wide low-level keyboard filter, which swallows what util::keyBlocked names, or
// removes (false) the one this process installed; removing none does nothing. The installing thread must keep
// processing messages, or no key reaches any application. Returns false when the system refused.
bool hookKeyboard(bool enable, SwallowedKeyFn onSwallowed);

} // namespace w32
