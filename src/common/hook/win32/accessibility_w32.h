#pragma once

// Win32 core of the accessibility hot keys, free of Qt so that the wine harness runs it. Shift pressed five
// times, Right Shift held for eight seconds, Num Lock held for five, Left Alt+Left Shift+Num Lock, Left Alt+Left
// Shift+Print Screen: each opens a system dialog above the exam, with a link into the system settings, or (High
// Contrast) repaints the whole desktop. While the lock holds these hot keys are
// off; the features themselves stay as the user has them.

#include <windows.h>

#include <iterator>
#include <mutex>
#include <optional>

namespace w32 {

enum class HotKeyFeature
{
    StickyKeys,
    FilterKeys,
    ToggleKeys,
    MouseKeys,
    HighContrast,
};

inline constexpr HotKeyFeature kHotKeyFeatures[] = {HotKeyFeature::StickyKeys, HotKeyFeature::FilterKeys,
                                                    HotKeyFeature::ToggleKeys, HotKeyFeature::MouseKeys,
                                                    HotKeyFeature::HighContrast};

// The feature's flags while the lock holds: its hot key and the hot key's confirmation off, the rest as given.
DWORD lockedHotKeyFlags(HotKeyFeature feature, DWORD flags);

// The feature's flags after the lock: the hot-key bits of `original`, the rest of `current`.
DWORD restoredHotKeyFlags(HotKeyFeature feature, DWORD current, DWORD original);

// Where a feature's flags live.
class HotKeySettings
{
public:
    virtual ~HotKeySettings() = default;
    // The session's flags, which the system acts on.
    virtual bool read(HotKeyFeature feature, DWORD &flags) = 0;
    // Sets the session's flags only: the user's saved flags stay as they are.
    virtual bool write(HotKeyFeature feature, DWORD flags) = 0;
    // The user's saved flags, which the next session starts with.
    virtual bool saved(HotKeyFeature feature, DWORD &flags) = 0;
};

// The system's: SystemParametersInfo for the session, HKCU\Control Panel\Accessibility for the saved flags.
HotKeySettings &systemHotKeySettings();

using SystemParametersFn = BOOL(WINAPI *)(UINT action, UINT param, void *data, UINT winIni);

// The system's settings through `spi` in place of SystemParametersInfoW, which under wine keeps no flags: the
// harness sees the structures and the options each call is made with.
class SystemHotKeySettings : public HotKeySettings
{
public:
    explicit SystemHotKeySettings(SystemParametersFn spi = SystemParametersInfoW) : m_spi(spi) {}
    bool read(HotKeyFeature feature, DWORD &flags) override;
    bool write(HotKeyFeature feature, DWORD flags) override;
    bool saved(HotKeyFeature feature, DWORD &flags) override;

private:
    SystemParametersFn m_spi;
};

class AccessibilityHotKeys
{
public:
    explicit AccessibilityHotKeys(HotKeySettings &settings) : m_settings(settings) {}

    // Switches the hot keys off, keeping each feature's flags as found on the first call to restore them. Returns
    // false when any feature could not be read or written (the others are still done).
    bool suppress();

    // Gives each feature the hot-key bits it had before suppress. Where that is not known (this process did
    // not suppress them: a repair after a crash), the user's saved bits, and where none are saved, the system's
    // default: hot key and confirmation on.
    bool restore();

private:
    HotKeySettings &m_settings;
    std::mutex m_mutex;
    std::optional<DWORD> m_original[std::size(kHotKeyFeatures)];
};

// The process-wide switch on the system's settings: suppress (true) or restore (false).
bool suppressAccessibilityHotKeys(bool suppress);

} // namespace w32
