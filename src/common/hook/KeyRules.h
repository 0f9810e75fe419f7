#pragma once

// Which key combinations the keyboard filter swallows, and how a swallowed one is named in the log. Plain C++
// without Qt, so that every backend (the Windows hook, the X11 grab) and the Windows test harness share it.
// Keys are Windows virtual-key codes on every platform; the X11 backend translates its key symbols first.

#include <string>

namespace util {

namespace vk {
inline constexpr int Tab = 9;
inline constexpr int Enter = 13;
inline constexpr int Escape = 27;
inline constexpr int Insert = 45;
inline constexpr int Delete = 46;
inline constexpr int LeftWin = 91;
inline constexpr int RightWin = 92;
inline constexpr int KeypadDecimal = 110;
inline constexpr int F4 = 115;
inline constexpr int EnterN = 146;
} // namespace vk

// True when the combination is swallowed: the Windows keys always, task switching with Tab or Escape, the
// security combinations with Delete and Enter, and the clipboard shortcuts: Ctrl+C, Ctrl+V and Ctrl+X, and the
// older Ctrl+Insert (copy), Shift+Insert (paste) and Shift+Delete (cut).
// On Windows no filter sees Win+L or Ctrl+Alt+Del: the system locks the session or shows its security screen
// first. Only the policy values keep locking and switching users closed; the lock thread reports the session's
// changes that come through all the same.
bool keyBlocked(bool ctrl, bool shift, bool alt, int vk);

// "Ctrl+Shift+Esc", "Alt+Tab", "WinL": modifiers in a fixed order, then the key's name (a capital letter, a
// name from the key table, or else the code in decimal).
std::string keySequenceText(bool ctrl, bool shift, bool alt, int vk);

} // namespace util
