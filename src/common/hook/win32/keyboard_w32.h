#pragma once

// Win32 core of the keyboard filter, free of Qt so that the wine harness runs it for real. These functions act on
// the low-level hook of the calling thread; lockthread_w32.h runs them on the lock's own thread, whose message
// loop never stalls behind the user interface.

namespace w32 {

// Called with the combination's text for every swallowed key event, from inside the hook procedure: it must
// return at once (hand the text on, never wait for another thread or for the log).
using SwallowedKeyFn = void (*)(const char *sequence);

// Installs the desktop-wide low-level keyboard filter, which swallows what util::keyBlocked names; true when it
// is (or already was) installed. The calling thread must keep processing messages, or no key reaches any
// application. On failure GetLastError() tells why.
bool installKeyboardFilter(SwallowedKeyFn onSwallowed);

enum class FilterRenewal
{
    Renewed,      // a fresh hook replaced one that was still in place
    WasDropped,   // a fresh hook replaced one the system had removed without telling
    Failed,       // no fresh hook (GetLastError() tells why); the old one, if any, is kept
    NotInstalled, // nothing to renew
};

// Replaces the filter's hook with a fresh one, installed before the old one is removed so that no key slips
// through in between. Windows offers no way to ask whether a hook is still in place; renewing answers it.
FilterRenewal renewKeyboardFilter();

// Removes the filter this thread installed; removing none does nothing. False when the system refused.
bool removeKeyboardFilter();

// Removes the hook behind the filter's back, as the system does with a hook that kept it waiting too long, so
// that the harness can check what renewKeyboardFilter makes of it.
void dropKeyboardFilterForTest();

} // namespace w32
