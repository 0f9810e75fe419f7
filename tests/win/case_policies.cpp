#include "win/harness.h"

#include "common/hook/win32/policies_w32.h"

#include <windows.h>

// The five per-user policy values, written and read back from the registry.

namespace {

const wchar_t kSystem[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const wchar_t kExplorer[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

struct Value
{
    const wchar_t *key;
    const wchar_t *name;
};
const Value kValues[] = {
    {kSystem, L"DisableTaskMgr"},
    {kSystem, L"DisableChangePassword"},
    {kSystem, L"DisableLockWorkstation"},
    {kSystem, L"DisableSwitchUserOption"},
    {kExplorer, L"NoLogOff"},
};

// The value as stored: its type and number, or type REG_NONE when it does not exist.
std::pair<DWORD, DWORD> read(const Value &v)
{
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_CURRENT_USER, v.key, v.name, RRF_RT_ANY, &type, &data, &size) != ERROR_SUCCESS)
        return {REG_NONE, 0};
    return {type, data};
}

void checkAll(DWORD expected)
{
    for (const Value &v : kValues) {
        const auto [type, data] = read(v);
        CHECK_EQ(type, DWORD{REG_DWORD});
        CHECK_EQ(data, expected);
    }
}

} // namespace

TEST_CASE("policy values: 1 when locked, 0 when unlocked, keys created where missing")
{
    RegDeleteTreeW(HKEY_CURRENT_USER, kSystem);
    RegDeleteTreeW(HKEY_CURRENT_USER, kExplorer);
    HKEY probe = nullptr;
    CHECK(RegOpenKeyExW(HKEY_CURRENT_USER, kSystem, 0, KEY_READ, &probe) == ERROR_FILE_NOT_FOUND);

    CHECK(w32::setPolicies(true));
    checkAll(1);
    CHECK(w32::setPolicies(false));
    checkAll(0);
    // Unlocking again (a repair after a clean end) keeps them at 0.
    CHECK(w32::setPolicies(false));
    checkAll(0);
}
