#include "common/hook/win32/keyboard_w32.h"

#include "common/hook/KeyRules.h"

#include <windows.h>

namespace w32 {

namespace {

// The process-wide filter: one handle, set and cleared by the UI thread that the procedure runs in.
HHOOK g_hook = nullptr;
SwallowedKeyFn g_onSwallowed = nullptr;

LRESULT CALLBACK keyProc(int nCode, WPARAM wParam, LPARAM lParam)
{
    if (nCode != HC_ACTION)
        return CallNextHookEx(g_hook, nCode, wParam, lParam);

    // Every event of the desktop comes through here: a passing key costs two state queries and a few compares.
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

} // namespace

bool hookKeyboard(bool enable, SwallowedKeyFn onSwallowed)
{
    if (!enable) {
        if (!g_hook)
            return true;
        const bool removed = UnhookWindowsHookEx(g_hook) != FALSE;
        g_hook = nullptr;
        return removed;
    }
    g_onSwallowed = onSwallowed;
    if (g_hook)
        return true;
    g_hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyProc, GetModuleHandleW(nullptr), 0);
    return g_hook != nullptr;
}

} // namespace w32
