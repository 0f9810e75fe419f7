#include "win/harness.h"

#include "common/hook/win32/policies_w32.h"

#include <windows.h>

#include <string>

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

TEST_CASE("policy values: each write's own registry error, for the log and the station")
{
    // A hive path where the registry refuses every key: below a volatile key only volatile ones may be made
    // (ERROR_CHILD_MUST_BE_VOLATILE). The standard account's refusal is ERROR_ACCESS_DENIED, which wine does not
    // enforce; what matters is that the registry's own result reaches the report.
    const std::wstring base = L"Software\\ValmoraPolicyTest-" + std::to_wstring(GetCurrentProcessId());
    HKEY created = nullptr;
    CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &created, nullptr) == ERROR_SUCCESS);
    RegCloseKey(created);

    const w32::PolicyResults refused = w32::writePolicies(HKEY_CURRENT_USER, base + L"\\S-1-5-21-1-2-3-1001", true);
    CHECK(!refused.allWritten());
    for (LONG result : refused.result)
        CHECK_EQ(result, LONG{ERROR_CHILD_MUST_BE_VOLATILE});
    CHECK(refused.failures() == "DisableTaskMgr 1021, DisableChangePassword 1021, DisableLockWorkstation 1021, "
                                "DisableSwitchUserOption 1021, NoLogOff 1021");
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, base.c_str());

    // Below a hive path that may be written: every value in place, nothing to report.
    const w32::PolicyResults written = w32::writePolicies(HKEY_CURRENT_USER, base + L"\\S-1-5-21-1-2-3-1001", true);
    CHECK(written.allWritten());
    CHECK(written.failures().empty());
    DWORD data = 0;
    DWORD size = sizeof data;
    CHECK(RegGetValueW(HKEY_CURRENT_USER, (base + L"\\S-1-5-21-1-2-3-1001\\" + kExplorer).c_str(), L"NoLogOff",
                       RRF_RT_REG_DWORD, nullptr, &data, &size) == ERROR_SUCCESS);
    CHECK_EQ(data, DWORD{1});
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, base.c_str());
}
