#include "common/hook/win32/keyboard_w32.h"

#include "common/hook/KeyRules.h"

#include <windows.h>

namespace w32 {

namespace {

// The process-wide filter: one handle, only ever touched by the thread that hosts it (the hook procedure runs
// in that thread too).
HHOOK g_hook = nullptr;
SwallowedKeyFn g_onSwallowed = nullptr;

LRESULT CALLBACK keyProc(int nCode, WPARAM wParam, LPARAM lParam)
{
    if (nCode != HC_ACTION)
        return CallNextHookEx(g_hook, nCode, wParam, lParam);

    // Every event of the desktop comes through here, and Windows drops a hook that keeps it waiting past
    // LowLevelHooksTimeout: a passing key costs two state queries and a few compares, a swallowed one a short
    // string handed to the sink.
    const auto *event = reinterpret_cast<const KBDLLHOOKSTRUCT *>(lParam);
    const bool ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool shift = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
    // The event's own Alt flag, or Alt held by the key state as Ctrl and Shift are read: not every source of
    // input sets the flag on the events it makes (wine's SendInput does not).
    const bool alt = (event->flags & LLKHF_ALTDOWN) != 0 || (GetAsyncKeyState(VK_MENU) & 0x8000) != 0;
    const int vk = static_cast<int>(event->vkCode);
    if (!util::keyBlocked(ctrl, shift, alt, vk))
        return CallNextHookEx(g_hook, nCode, wParam, lParam);

    // Down and up events of a blocked combination are both swallowed, so the system never sees half of it.
    if (g_onSwallowed)
        g_onSwallowed(util::keySequenceText(ctrl, shift, alt, vk).c_str());
    return 1;
}

HHOOK install()
{
    return SetWindowsHookExW(WH_KEYBOARD_LL, keyProc, GetModuleHandleW(nullptr), 0);
}

} // namespace

bool installKeyboardFilter(SwallowedKeyFn onSwallowed)
{
    g_onSwallowed = onSwallowed;
    if (!g_hook)
        g_hook = install();
    return g_hook != nullptr;
}

FilterRenewal renewKeyboardFilter()
{
    if (!g_hook)
        return FilterRenewal::NotInstalled;
    HHOOK fresh = install();
    if (!fresh)
        return FilterRenewal::Failed;
    HHOOK old = g_hook;
    g_hook = fresh;
    // A hook the system removed for keeping it waiting is gone from its tables, so its handle no longer
    // unhooks. The fresh hook also sits first in the chain again, ahead of any hook another program installed
    // since, which would otherwise see the candidate's keys before the filter.
    return UnhookWindowsHookEx(old) ? FilterRenewal::Renewed : FilterRenewal::WasDropped;
}

bool removeKeyboardFilter()
{
    if (!g_hook)
        return true;
    const bool removed = UnhookWindowsHookEx(g_hook) != FALSE;
    g_hook = nullptr;
    return removed;
}

void dropKeyboardFilterForTest()
{
    if (g_hook)
        UnhookWindowsHookEx(g_hook);
}

} // namespace w32
