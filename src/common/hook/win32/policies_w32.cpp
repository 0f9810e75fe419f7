/*
 * Writes five desktop policy values as REG_DWORD 1 or 0 under a registry root and hive path the
 * caller picks, and keeps the registry's result of each write. writePolicies walks kPolicies in
 * order and hands each joined path to writeDword. allWritten and failures then read those results,
 * and failures names each failed entry through policyName and narrow.
 */
#include "common/hook/win32/policies_w32.h"

namespace w32 {

namespace {

struct PolicyValue
{
    const wchar_t *key;
    const wchar_t *name;
};

constexpr wchar_t kSystem[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr wchar_t kExplorer[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// The table's order is the index that policyName, PolicyResults::result and failures all share.
constexpr PolicyValue kPolicies[kPolicyCount] = {
    {kSystem, L"DisableTaskMgr"},
    {kSystem, L"DisableChangePassword"},
    {kSystem, L"DisableLockWorkstation"},
    {kSystem, L"DisableSwitchUserOption"},
    {kExplorer, L"NoLogOff"},
};

LONG writeDword(HKEY root, const std::wstring &key, const wchar_t *name, DWORD value)
{
    HKEY handle = nullptr;
    // Opens the key when it exists, or creates it and any missing parents; only the right to set
    // values is asked for.
    const LONG created = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (created != ERROR_SUCCESS)
        return created;
    const LONG result =
        RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    RegCloseKey(handle);
    return result;
}

std::string narrow(const wchar_t *text)
{
    std::string out;
    // Each character above 0x7F becomes '?', so only plain ASCII names are logged as they are.
    for (; *text; ++text)
        out += static_cast<char>(*text < 0x80 ? *text : '?');
    return out;
}

} // namespace

const wchar_t *policyName(int index)
{
    return index >= 0 && index < kPolicyCount ? kPolicies[index].name : L"";
}

bool PolicyResults::allWritten() const
{
    for (LONG r : result) {
        if (r != ERROR_SUCCESS)
            return false;
    }
    return true;
}

std::string PolicyResults::failures() const
{
    std::string out;
    for (int i = 0; i < kPolicyCount; ++i) {
        if (result[i] == ERROR_SUCCESS)
            continue;
        if (!out.empty())
            out += ", ";
        out += narrow(policyName(i)) + " " + std::to_string(result[i]);
    }
    return out;
}

PolicyResults writePolicies(HKEY root, const std::wstring &hive, bool enable)
{
    PolicyResults results;
    // With a hive "H" each key becomes "H\Software\..."; with none it lies straight below root.
    const std::wstring prefix = hive.empty() ? std::wstring() : hive + L"\\";
    for (int i = 0; i < kPolicyCount; ++i)
        results.result[i] = writeDword(root, prefix + kPolicies[i].key, kPolicies[i].name, enable ? 1 : 0);
    return results;
}

bool setPolicies(bool enable)
{
    return writePolicies(HKEY_CURRENT_USER, std::wstring(), enable).allWritten();
}

} // namespace w32
