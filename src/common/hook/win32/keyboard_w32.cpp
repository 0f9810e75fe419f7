#include "common/hook/win32/keyboard_w32.h"

#include "common/hook/KeyRules.h"

#include <cwchar>
#include <mutex>
#include <string>

namespace w32 {

namespace {

// The process-wide filter: one handle, only ever touched by the thread that hosts it (the hook procedure runs
// in that thread too).
HHOOK g_hook = nullptr;
HWND g_notify = nullptr;
UINT g_message = 0;
SwallowedKeyRing g_ring;

HHOOK install()
{
    return SetWindowsHookExW(WH_KEYBOARD_LL, filterKeyEvent, GetModuleHandleW(nullptr), 0);
}

constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr wchar_t kTimeoutValue[] = L"LowLevelHooksTimeout";

// The value as found: its type and its bytes, put back as they were.
struct RegistryValue
{
    DWORD type = REG_NONE;
    std::wstring text;
    DWORD number = 0;
};

std::mutex g_timeoutMutex;
bool g_timeoutRaised = false;
RegistryValue g_timeoutFound;

LONG readTimeout(RegistryValue &value, bool &present)
{
    wchar_t buffer[32] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = REG_NONE;
    // Windows writes it as a number; guides that tell people to lower it often make it a string, which the
    // system reads too.
    const LONG result = RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, kTimeoutValue,
                                     RRF_RT_REG_DWORD | RRF_RT_REG_SZ | RRF_NOEXPAND, &type, buffer, &size);
    present = result == ERROR_SUCCESS;
    if (result == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS)
        return result;
    value.type = type;
    if (type == REG_DWORD)
        value.number = *reinterpret_cast<const DWORD *>(buffer);
    else
        value.text = buffer;
    return ERROR_SUCCESS;
}

DWORD milliseconds(const RegistryValue &value)
{
    if (value.type == REG_DWORD)
        return value.number;
    // Text that is no number counts as none: the shortest time, which is what has to be raised.
    return static_cast<DWORD>(std::wcstoul(value.text.c_str(), nullptr, 10));
}

LONG writeTimeout(const RegistryValue &value)
{
    if (value.type == REG_DWORD)
        return RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kTimeoutValue, REG_DWORD, &value.number,
                               sizeof(value.number));
    return RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kTimeoutValue, value.type, value.text.c_str(),
                           static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
}

} // namespace

bool SwallowedKeyRing::push(const SwallowedKey &key)
{
    if (m_count == kCapacity) {
        ++m_lost;
        return false;
    }
    m_keys[(m_first + m_count) % kCapacity] = key;
    ++m_count;
    return true;
}

bool SwallowedKeyRing::pop(SwallowedKey &key)
{
    if (m_count == 0)
        return false;
    key = m_keys[m_first];
    m_first = (m_first + 1) % kCapacity;
    --m_count;
    return true;
}

unsigned SwallowedKeyRing::takeLost()
{
    const unsigned lost = m_lost;
    m_lost = 0;
    return lost;
}

LRESULT CALLBACK filterKeyEvent(int nCode, WPARAM wParam, LPARAM lParam)
{
    if (nCode != HC_ACTION)
        return CallNextHookEx(g_hook, nCode, wParam, lParam);

    // Every event of the desktop comes through here, and Windows drops a hook that keeps it waiting past
    // LowLevelHooksTimeout: a passing key costs two state queries and a few compares, a swallowed one a slot in
    // a fixed ring and at most one posted message. The text for the log is made after this has returned.
    const auto *event = reinterpret_cast<const KBDLLHOOKSTRUCT *>(lParam);
    const bool ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool shift = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
    // The event's own Alt flag, or Alt held by the key state as Ctrl and Shift are read: not every source of
    // input sets the flag on the events it makes (wine's SendInput does not).
    const bool alt = (event->flags & LLKHF_ALTDOWN) != 0 || (GetAsyncKeyState(VK_MENU) & 0x8000) != 0;
    const int vk = static_cast<int>(event->vkCode);
    if (!util::keyBlocked(ctrl, shift, alt, vk))
        return CallNextHookEx(g_hook, nCode, wParam, lParam);

    // Down and up events of a blocked combination are both swallowed, so the system never sees half of it. One
    // message wakes the drain for the whole batch: a held key repeating must not fill the thread's queue.
    const bool wasEmpty = g_ring.empty();
    g_ring.push({ctrl, shift, alt, vk});
    if (wasEmpty && g_notify)
        PostMessageW(g_notify, g_message, 0, 0);
    return 1;
}

bool installKeyboardFilter(HWND notify, UINT message)
{
    g_notify = notify;
    g_message = message;
    if (!g_hook)
        g_hook = install();
    return g_hook != nullptr;
}

unsigned drainSwallowedKeys(SwallowedKeyFn sink)
{
    SwallowedKey key;
    while (g_ring.pop(key)) {
        if (sink)
            sink(util::keySequenceText(key.ctrl, key.shift, key.alt, key.vk).c_str());
    }
    return g_ring.takeLost();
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
    g_notify = nullptr;
    return removed;
}

void dropKeyboardFilterForTest()
{
    if (g_hook)
        UnhookWindowsHookEx(g_hook);
}

HookTimeoutCheck raiseHookTimeout()
{
    std::lock_guard<std::mutex> lock(g_timeoutMutex);
    HookTimeoutCheck check;
    RegistryValue found;
    check.error = readTimeout(found, check.present);
    if (check.error != ERROR_SUCCESS || !check.present)
        return check;
    check.foundMs = milliseconds(found);
    if (g_timeoutRaised) {
        // Locked again before unlocking: the value to restore is the one found first, not the raised one.
        check.foundMs = milliseconds(g_timeoutFound);
        check.raised = true;
        return check;
    }
    if (check.foundMs >= kMinHookTimeoutMs)
        return check;
    RegistryValue raised = found;
    raised.number = kMinHookTimeoutMs;
    raised.text = std::to_wstring(kMinHookTimeoutMs);
    // Not every version of Windows reads the value again within a session, so a low value found may have been
    // in force already (the caller reports it); raised, it holds wherever the system reads it again, and for the
    // next session should this one end while locked.
    check.error = writeTimeout(raised);
    if (check.error != ERROR_SUCCESS)
        return check;
    check.raised = true;
    g_timeoutRaised = true;
    g_timeoutFound = found;
    return check;
}

LONG restoreHookTimeout()
{
    std::lock_guard<std::mutex> lock(g_timeoutMutex);
    if (!g_timeoutRaised)
        return ERROR_SUCCESS;
    const LONG result = writeTimeout(g_timeoutFound);
    if (result == ERROR_SUCCESS)
        g_timeoutRaised = false;
    return result;
}

} // namespace w32
