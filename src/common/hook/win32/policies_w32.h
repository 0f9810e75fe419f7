#pragma once

// Win32 core of the per-user desktop policies, free of Qt so that the wine harness runs it for real. The client
// writes them into its own account's hive when it may (an administrator, a portable copy on a lax machine); on a
// standard account only the privileged service may, into HKEY_USERS\<SID>.

#include <windows.h>

#include <array>
#include <string>

namespace w32 {

constexpr int kPolicyCount = 5;

// The value names, in the order they are written: DisableTaskMgr, DisableChangePassword, DisableLockWorkstation,
// DisableSwitchUserOption (under ...\CurrentVersion\Policies\System), NoLogOff (under ...\Policies\Explorer).
const wchar_t *policyName(int index);

// The registry's own result of each write (ERROR_SUCCESS or the LONG error; the registry functions do not set
// the thread's last error).
struct PolicyResults
{
    std::array<LONG, kPolicyCount> result{};

    bool allWritten() const;
    // "DisableTaskMgr 5, NoLogOff 5": the values not written with their codes; empty when all were.
    std::string failures() const;
};

// Writes the five values as REG_DWORD 1 (enable) or 0 under `root`\`hive`\Software\...\Policies, creating missing
// keys and deleting nothing; every value is attempted. `hive` is the path of the user's hive below `root`: empty
// for HKEY_CURRENT_USER, the account's SID below HKEY_USERS.
PolicyResults writePolicies(HKEY root, const std::wstring &hive, bool enable);

// The own account's values (HKEY_CURRENT_USER). False when any could not be written.
bool setPolicies(bool enable);

} // namespace w32
