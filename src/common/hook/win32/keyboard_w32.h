#pragma once

// Win32 core of the keyboard filter, free of Qt so that the wine harness runs it for real. These functions act on
// the low-level hook of the calling thread; lockthread_w32.h runs them on the lock's own thread, whose message
// loop never stalls behind the user interface.

#include <windows.h>

#include <array>
#include <cstddef>

namespace w32 {

// Called with the combination's text for every swallowed key event, on the filter's thread once the hook
// procedure has returned: it must return soon (hand the text on, never wait for another thread or for the log).
using SwallowedKeyFn = void (*)(const char *sequence);

// A swallowed key event as the hook procedure saw it.
struct SwallowedKey
{
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int vk = 0;
};

// The events between the hook procedure and the thread's message loop: a fixed array, so that recording one
// never allocates. Used by one thread only (the hook procedure runs on the thread that installed the hook).
class SwallowedKeyRing
{
public:
    static constexpr std::size_t kCapacity = 64;

    // False when full: the event is counted as lost instead.
    bool push(const SwallowedKey &key);
    bool pop(SwallowedKey &key);
    bool empty() const { return m_count == 0; }
    // The events lost since the last call.
    unsigned takeLost();

private:
    std::array<SwallowedKey, kCapacity> m_keys{};
    std::size_t m_first = 0;
    std::size_t m_count = 0;
    unsigned m_lost = 0;
};

// Installs the desktop-wide low-level keyboard filter, which swallows what util::keyBlocked names; true when it
// is (or already was) installed. A swallowed event is recorded and `message` posted to `notify` when the ring
// had been empty; the window's thread then calls drainSwallowedKeys. The calling thread must keep processing
// messages, or no key reaches any application. On failure GetLastError() tells why.
bool installKeyboardFilter(HWND notify, UINT message);

// Hands every recorded event to `sink` (null: they are only dropped), oldest first; returns how many were lost
// since the last drain because the ring was full.
unsigned drainSwallowedKeys(SwallowedKeyFn sink);

// The hook procedure itself, which the harness also calls directly: it allocates nothing, waits for nothing and
// only records and posts, since Windows removes a hook that keeps it waiting past LowLevelHooksTimeout.
LRESULT CALLBACK filterKeyEvent(int nCode, WPARAM wParam, LPARAM lParam);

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

// The time Windows gives a low-level hook before it removes it (HKCU\Control Panel\Desktop, value
// LowLevelHooksTimeout, in milliseconds). Anyone may lower it for their own account; 1 ms has every key outrun
// the filter, which the system then removes.
constexpr DWORD kMinHookTimeoutMs = 1000;

struct HookTimeoutCheck
{
    bool present = false; // the value exists (absent: the system's own default, which is left alone)
    DWORD foundMs = 0;
    bool raised = false;        // it was under kMinHookTimeoutMs and is now kMinHookTimeoutMs
    LONG error = ERROR_SUCCESS; // the registry's error when it could not be read or raised
};

// At lock: a value under kMinHookTimeoutMs is raised to it, and what was there kept for restoreHookTimeout.
// Checking again while raised keeps the first value found.
HookTimeoutCheck raiseHookTimeout();

// After the lock: the value raiseHookTimeout changed gets back exactly what it held (type and data); nothing is
// written when nothing was raised. The registry's result.
LONG restoreHookTimeout();

} // namespace w32
