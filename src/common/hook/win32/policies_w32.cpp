#include "common/hook/win32/policies_w32.h"

#include <windows.h>

namespace w32 {

namespace {

struct PolicyValue
{
    const wchar_t *key;
    const wchar_t *name;
};

constexpr wchar_t kSystem[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr wchar_t kExplorer[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

constexpr PolicyValue kPolicies[] = {
    {kSystem, L"DisableTaskMgr"},
    {kSystem, L"DisableChangePassword"},
    {kSystem, L"DisableLockWorkstation"},
    {kSystem, L"DisableSwitchUserOption"},
    {kExplorer, L"NoLogOff"},
};

bool writeDword(const wchar_t *key, const wchar_t *name, DWORD value)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG result =
        RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

} // namespace

bool setPolicies(bool enable)
{
    bool all = true;
    for (const PolicyValue &policy : kPolicies)
        all = writeDword(policy.key, policy.name, enable ? 1 : 0) && all;
    return all;
}

} // namespace w32
