#include "common/hook/win32/accessibility_w32.h"

#include <cstring>
#include <cwchar>

namespace w32 {

namespace {

struct FeatureInfo
{
    DWORD hotKeyBits;
    UINT get;
    UINT set;
    const wchar_t *savedKey; // under HKEY_CURRENT_USER, value "Flags"
};

// The confirmation goes too: should another program switch a hot key on again, the feature then toggles
// silently, without the dialog and its way into the settings.
FeatureInfo info(HotKeyFeature feature)
{
    switch (feature) {
    case HotKeyFeature::StickyKeys:
        return {SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY, SPI_GETSTICKYKEYS, SPI_SETSTICKYKEYS,
                L"Control Panel\\Accessibility\\StickyKeys"};
    case HotKeyFeature::FilterKeys:
        return {FKF_HOTKEYACTIVE | FKF_CONFIRMHOTKEY, SPI_GETFILTERKEYS, SPI_SETFILTERKEYS,
                L"Control Panel\\Accessibility\\Keyboard Response"};
    case HotKeyFeature::ToggleKeys:
        return {TKF_HOTKEYACTIVE | TKF_CONFIRMHOTKEY, SPI_GETTOGGLEKEYS, SPI_SETTOGGLEKEYS,
                L"Control Panel\\Accessibility\\ToggleKeys"};
    case HotKeyFeature::MouseKeys:
        return {MKF_HOTKEYACTIVE | MKF_CONFIRMHOTKEY, SPI_GETMOUSEKEYS, SPI_SETMOUSEKEYS,
                L"Control Panel\\Accessibility\\MouseKeys"};
    case HotKeyFeature::HighContrast:
        return {HCF_HOTKEYACTIVE | HCF_CONFIRMHOTKEY, SPI_GETHIGHCONTRAST, SPI_SETHIGHCONTRAST,
                L"Control Panel\\Accessibility\\HighContrast"};
    }
    return {};
}

std::size_t indexOf(HotKeyFeature feature)
{
    return static_cast<std::size_t>(feature);
}

// Each feature has a structure of its own, all starting with cbSize and dwFlags; the other members are written
// back as read.
template <typename T>
bool readStruct(SystemParametersFn spi, UINT get, T &value)
{
    value = T{};
    value.cbSize = sizeof(T);
    return spi(get, sizeof(T), &value, 0) != FALSE;
}

template <typename T>
bool readFlags(SystemParametersFn spi, UINT get, DWORD &flags)
{
    T value;
    if (!readStruct(spi, get, value))
        return false;
    flags = value.dwFlags;
    return true;
}

template <typename T>
bool writeFlags(SystemParametersFn spi, UINT get, UINT set, DWORD flags)
{
    T value;
    if (!readStruct(spi, get, value))
        return false;
    value.dwFlags = flags;
    // Neither SPIF_UPDATEINIFILE (the user's saved flags stay, and a session the client never got to unlock
    // starts the next time as the user left it) nor SPIF_SENDCHANGE: the system acts on the new flags at once,
    // and the broadcast would wait on every hung window of the desktop.
    return spi(set, sizeof(T), &value, 0) != FALSE;
}

} // namespace

DWORD lockedHotKeyFlags(HotKeyFeature feature, DWORD flags)
{
    return flags & ~info(feature).hotKeyBits;
}

DWORD restoredHotKeyFlags(HotKeyFeature feature, DWORD current, DWORD original)
{
    const DWORD bits = info(feature).hotKeyBits;
    return (current & ~bits) | (original & bits);
}

bool SystemHotKeySettings::read(HotKeyFeature feature, DWORD &flags)
{
    const FeatureInfo f = info(feature);
    switch (feature) {
    case HotKeyFeature::StickyKeys:
        return readFlags<STICKYKEYS>(m_spi, f.get, flags);
    case HotKeyFeature::FilterKeys:
        return readFlags<FILTERKEYS>(m_spi, f.get, flags);
    case HotKeyFeature::ToggleKeys:
        return readFlags<TOGGLEKEYS>(m_spi, f.get, flags);
    case HotKeyFeature::MouseKeys:
        return readFlags<MOUSEKEYS>(m_spi, f.get, flags);
    case HotKeyFeature::HighContrast:
        return readFlags<HIGHCONTRASTW>(m_spi, f.get, flags);
    }
    return false;
}

bool SystemHotKeySettings::write(HotKeyFeature feature, DWORD flags)
{
    const FeatureInfo f = info(feature);
    switch (feature) {
    case HotKeyFeature::StickyKeys:
        return writeFlags<STICKYKEYS>(m_spi, f.get, f.set, flags);
    case HotKeyFeature::FilterKeys:
        return writeFlags<FILTERKEYS>(m_spi, f.get, f.set, flags);
    case HotKeyFeature::ToggleKeys:
        return writeFlags<TOGGLEKEYS>(m_spi, f.get, f.set, flags);
    case HotKeyFeature::MouseKeys:
        return writeFlags<MOUSEKEYS>(m_spi, f.get, f.set, flags);
    case HotKeyFeature::HighContrast:
        // The scheme's name is written back as the system handed it out, so the colours stay as they are.
        return writeFlags<HIGHCONTRASTW>(m_spi, f.get, f.set, flags);
    }
    return false;
}

bool SystemHotKeySettings::saved(HotKeyFeature feature, DWORD &flags)
{
    // The system saves the flags as a decimal string; a number stored as REG_DWORD is taken as well.
    wchar_t text[16];
    DWORD size = sizeof(text);
    DWORD type = REG_NONE;
    if (RegGetValueW(HKEY_CURRENT_USER, info(feature).savedKey, L"Flags", RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, text,
                     &size) != ERROR_SUCCESS)
        return false;
    if (type == REG_DWORD) {
        std::memcpy(&flags, text, sizeof(flags));
        return true;
    }
    wchar_t *end = nullptr;
    const unsigned long value = std::wcstoul(text, &end, 10);
    if (end == text || *end != L'\0')
        return false;
    flags = static_cast<DWORD>(value);
    return true;
}

HotKeySettings &systemHotKeySettings()
{
    static SystemHotKeySettings settings;
    return settings;
}

bool AccessibilityHotKeys::suppress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool all = true;
    for (HotKeyFeature feature : kHotKeyFeatures) {
        DWORD flags = 0;
        if (!m_settings.read(feature, flags)) {
            all = false;
            continue;
        }
        // A second suppress must not take the suppressed flags for the user's.
        std::optional<DWORD> &original = m_original[indexOf(feature)];
        if (!original)
            original = flags;
        const DWORD locked = lockedHotKeyFlags(feature, flags);
        if (locked != flags && !m_settings.write(feature, locked))
            all = false;
    }
    return all;
}

bool AccessibilityHotKeys::restore()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool all = true;
    for (HotKeyFeature feature : kHotKeyFeatures) {
        std::optional<DWORD> &original = m_original[indexOf(feature)];
        DWORD wanted = info(feature).hotKeyBits;
        if (original)
            wanted = *original;
        else if (DWORD saved = 0; m_settings.saved(feature, saved))
            wanted = saved;
        DWORD flags = 0;
        if (!m_settings.read(feature, flags)) {
            all = false;
            continue;
        }
        const DWORD restored = restoredHotKeyFlags(feature, flags, wanted);
        if (restored != flags && !m_settings.write(feature, restored)) {
            all = false;
            continue;
        }
        original.reset();
    }
    return all;
}

bool suppressAccessibilityHotKeys(bool suppress)
{
    static AccessibilityHotKeys hotKeys(systemHotKeySettings());
    return suppress ? hotKeys.suppress() : hotKeys.restore();
}

} // namespace w32
