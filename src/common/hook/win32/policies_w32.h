#pragma once

// Win32 core of the per-user desktop policies, free of Qt so that the wine harness runs it for real.

namespace w32 {

// Writes DisableTaskMgr, DisableChangePassword, DisableLockWorkstation and DisableSwitchUserOption under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\System and NoLogOff under ...\Policies\Explorer, in
// that order, as REG_DWORD 1 (enable) or 0; missing keys are created, nothing is ever deleted. Returns false
// when any of the five could not be written (the others are still attempted).
bool setPolicies(bool enable);

} // namespace w32
