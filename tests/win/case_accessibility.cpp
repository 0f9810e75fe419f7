#include "win/harness.h"

#include "common/hook/win32/accessibility_w32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The accessibility hot keys: the flags while locked and after, over a stand-in for the system's settings and
// for its SystemParametersInfo, and the system's own settings as far as wine keeps them.

using w32::HotKeyFeature;

namespace {

// The session's and the saved flags of each feature, in memory; a feature can be made unreadable.
class FakeSettings : public w32::HotKeySettings
{
public:
    std::map<HotKeyFeature, DWORD> session;
    std::map<HotKeyFeature, DWORD> savedFlags;
    std::map<HotKeyFeature, bool> broken;
    int writes = 0;

    bool read(HotKeyFeature feature, DWORD &flags) override
    {
        if (broken[feature] || !session.count(feature))
            return false;
        flags = session[feature];
        return true;
    }
    bool write(HotKeyFeature feature, DWORD flags) override
    {
        if (broken[feature])
            return false;
        ++writes;
        session[feature] = flags;
        return true;
    }
    bool saved(HotKeyFeature feature, DWORD &flags) override
    {
        if (!savedFlags.count(feature))
            return false;
        flags = savedFlags[feature];
        return true;
    }
};

// The flags Windows starts a new account with ("510", "126", "62", "62", "126" under HKCU\Control
// Panel\Accessibility), and each with the feature itself switched on.
const std::map<HotKeyFeature, DWORD> kDefaults = {{HotKeyFeature::StickyKeys, 510},
                                                  {HotKeyFeature::FilterKeys, 126},
                                                  {HotKeyFeature::ToggleKeys, 62},
                                                  {HotKeyFeature::MouseKeys, 62},
                                                  {HotKeyFeature::HighContrast, 126}};
const std::map<HotKeyFeature, DWORD> kFeatureOn = {{HotKeyFeature::StickyKeys, SKF_STICKYKEYSON},
                                                   {HotKeyFeature::FilterKeys, FKF_FILTERKEYSON},
                                                   {HotKeyFeature::ToggleKeys, TKF_TOGGLEKEYSON},
                                                   {HotKeyFeature::MouseKeys, MKF_MOUSEKEYSON},
                                                   {HotKeyFeature::HighContrast, HCF_HIGHCONTRASTON}};
// Left Alt+Left Shift+Print Screen for High Contrast.
const std::map<HotKeyFeature, DWORD> kHotKey = {{HotKeyFeature::StickyKeys, SKF_HOTKEYACTIVE},
                                                {HotKeyFeature::FilterKeys, FKF_HOTKEYACTIVE},
                                                {HotKeyFeature::ToggleKeys, TKF_HOTKEYACTIVE},
                                                {HotKeyFeature::MouseKeys, MKF_HOTKEYACTIVE},
                                                {HotKeyFeature::HighContrast, HCF_HOTKEYACTIVE}};
const std::map<HotKeyFeature, DWORD> kConfirm = {{HotKeyFeature::StickyKeys, SKF_CONFIRMHOTKEY},
                                                 {HotKeyFeature::FilterKeys, FKF_CONFIRMHOTKEY},
                                                 {HotKeyFeature::ToggleKeys, TKF_CONFIRMHOTKEY},
                                                 {HotKeyFeature::MouseKeys, MKF_CONFIRMHOTKEY},
                                                 {HotKeyFeature::HighContrast, HCF_CONFIRMHOTKEY}};

} // namespace

TEST_CASE("accessibility hot keys: off while locked, the features and their other flags untouched")
{
    for (HotKeyFeature f : w32::kHotKeyFeatures) {
        const DWORD user = kDefaults.at(f) | kFeatureOn.at(f);
        const DWORD locked = w32::lockedHotKeyFlags(f, user);
        CHECK_EQ(locked & (kHotKey.at(f) | kConfirm.at(f)), DWORD{0});
        // Only the hot key and its confirmation change: whoever needs the feature keeps it.
        CHECK_EQ(locked | kHotKey.at(f) | kConfirm.at(f), user);
        CHECK_EQ(w32::restoredHotKeyFlags(f, locked, user), user);
        // A user who had the hot key off keeps it off.
        const DWORD noHotKey = user & ~(kHotKey.at(f) | kConfirm.at(f));
        CHECK_EQ(w32::restoredHotKeyFlags(f, locked, noHotKey), noHotKey);
    }
}

TEST_CASE("accessibility hot keys: unlock, repair and failures over the settings")
{
    struct Row
    {
        const char *name;
        int suppressCalls;     // before the unlock, by the instance that unlocks (0: a repair after a crash)
        bool savedKnown;       // the user's saved flags are there to read
        DWORD savedHotKeyBits; // the hot-key bits saved, as a mask of "hot key" and "confirm"
        bool expectHotKey;     // after the unlock
    };
    const Row rows[] = {
        {"unlock gives back the flags found", 1, true, 0, true},
        {"locked twice, unlock still gives back the flags found", 2, true, 0, true},
        {"repair takes the user's saved flags: hot key on", 0, true, 3, true},
        {"repair takes the user's saved flags: hot key off", 0, true, 0, false},
        {"repair without saved flags: the system's default", 0, false, 0, true},
    };
    for (const Row &row : rows) {
        FakeSettings settings;
        for (HotKeyFeature f : w32::kHotKeyFeatures) {
            settings.session[f] = kDefaults.at(f) | kFeatureOn.at(f);
            if (row.savedKnown)
                settings.savedFlags[f] = (kDefaults.at(f) & ~(kHotKey.at(f) | kConfirm.at(f))) |
                                         ((row.savedHotKeyBits & 1) ? kHotKey.at(f) : 0) |
                                         ((row.savedHotKeyBits & 2) ? kConfirm.at(f) : 0);
        }
        const std::map<HotKeyFeature, DWORD> before = settings.session;
        w32::AccessibilityHotKeys hotKeys(settings);
        if (row.suppressCalls == 0) {
            // The crashed run's doing, by another instance.
            w32::AccessibilityHotKeys crashed(settings);
            CHECK(crashed.suppress());
        }
        for (int i = 0; i < row.suppressCalls; ++i)
            CHECK(hotKeys.suppress());
        for (HotKeyFeature f : w32::kHotKeyFeatures)
            if (settings.session[f] != w32::lockedHotKeyFlags(f, before.at(f)))
                throw harness::Failure{row.name, "hot key not off while locked"};

        CHECK(hotKeys.restore());
        for (HotKeyFeature f : w32::kHotKeyFeatures) {
            const DWORD flags = settings.session[f];
            if (((flags & kHotKey.at(f)) != 0) != row.expectHotKey)
                throw harness::Failure{row.name, "hot key " + std::string(row.expectHotKey ? "off" : "on")};
            if ((flags & kFeatureOn.at(f)) == 0)
                throw harness::Failure{row.name, "the feature itself was switched off"};
            if (row.suppressCalls > 0 && flags != before.at(f))
                throw harness::Failure{row.name, "flags not as found"};
        }
    }

    // A feature that cannot be read or written is reported, and the others are done all the same.
    FakeSettings settings;
    for (HotKeyFeature f : w32::kHotKeyFeatures)
        settings.session[f] = kDefaults.at(f);
    settings.broken[HotKeyFeature::FilterKeys] = true;
    w32::AccessibilityHotKeys hotKeys(settings);
    CHECK(!hotKeys.suppress());
    CHECK_EQ(settings.session[HotKeyFeature::StickyKeys] & SKF_HOTKEYACTIVE, DWORD{0});
    CHECK_EQ(settings.session[HotKeyFeature::MouseKeys] & MKF_HOTKEYACTIVE, DWORD{0});
    CHECK(!hotKeys.restore());
    CHECK_EQ(settings.session[HotKeyFeature::StickyKeys], DWORD{510});
    CHECK_EQ(settings.session[HotKeyFeature::MouseKeys], DWORD{62});
    // Nothing to change, nothing written.
    const int writes = settings.writes;
    settings.broken.clear();
    CHECK(w32::AccessibilityHotKeys(settings).restore());
    CHECK_EQ(settings.writes, writes);
}

TEST_CASE("accessibility hot keys: the user's saved flags read from the registry")
{
    const wchar_t *key = L"Control Panel\\Accessibility\\StickyKeys";
    struct Row
    {
        const char *name;
        DWORD type; // REG_NONE: no value
        std::wstring text;
        DWORD number;
        bool known;
        DWORD expected;
    };
    const Row rows[] = {
        {"decimal text, as the system saves it", REG_SZ, L"510", 0, true, 510},
        {"a number", REG_DWORD, L"", 126, true, 126},
        {"not a number", REG_SZ, L"5x0", 0, false, 0},
        {"empty text", REG_SZ, L"", 0, false, 0},
        {"no value", REG_NONE, L"", 0, false, 0},
    };
    w32::HotKeySettings &system = w32::systemHotKeySettings();
    for (const Row &row : rows) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Flags");
        if (row.type == REG_SZ)
            CHECK(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Flags", REG_SZ, row.text.c_str(),
                                  static_cast<DWORD>((row.text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS);
        if (row.type == REG_DWORD)
            CHECK(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Flags", REG_DWORD, &row.number, sizeof(row.number)) ==
                  ERROR_SUCCESS);
        DWORD flags = 0;
        const bool known = system.saved(HotKeyFeature::StickyKeys, flags);
        if (known != row.known || (known && flags != row.expected))
            throw harness::Failure{row.name, "read " + std::to_string(known) + ", " + std::to_string(flags)};
    }
}

namespace {

// A stand-in for SystemParametersInfoW: each feature's structure as bytes, handed out and taken as the system
// does, refusing a call whose sizes are not the structure's; each set's options are kept.
struct SpiFeature
{
    HotKeyFeature feature;
    UINT get;
    UINT set;
    UINT size;
    std::vector<unsigned char> bytes;
    std::vector<UINT> setOptions;
};
std::vector<SpiFeature> g_spi;

BOOL WINAPI fakeSystemParameters(UINT action, UINT param, void *data, UINT winIni)
{
    for (SpiFeature &f : g_spi) {
        if (action != f.get && action != f.set)
            continue;
        UINT cbSize = 0;
        std::memcpy(&cbSize, data, sizeof cbSize);
        if (param != f.size || cbSize != f.size) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (action == f.get) {
            std::memcpy(data, f.bytes.data(), f.size);
        } else {
            f.bytes.assign(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + f.size);
            f.setOptions.push_back(winIni);
        }
        return TRUE;
    }
    SetLastError(ERROR_INVALID_SPI_VALUE);
    return FALSE;
}

template <typename T>
SpiFeature spiFeature(HotKeyFeature feature, UINT get, UINT set, T value)
{
    value.cbSize = sizeof(T);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
    return {feature, get, set, sizeof(T), std::vector<unsigned char>(bytes, bytes + sizeof(T)), {}};
}

DWORD flagsOf(const SpiFeature &f)
{
    DWORD flags = 0;
    std::memcpy(&flags, f.bytes.data() + sizeof(UINT), sizeof flags);
    return flags;
}

// Everything after cbSize and dwFlags.
std::vector<unsigned char> restOf(const SpiFeature &f)
{
    return std::vector<unsigned char>(f.bytes.begin() + sizeof(UINT) + sizeof(DWORD), f.bytes.end());
}

} // namespace

TEST_CASE("accessibility hot keys: the system's structures read and written whole, for the session only")
{
    // The timings the user set for filter keys and mouse keys are members of their own beside the flags.
    FILTERKEYS filter{};
    filter.dwFlags = kDefaults.at(HotKeyFeature::FilterKeys) | FKF_FILTERKEYSON;
    filter.iWaitMSec = 1000;
    filter.iDelayMSec = 500;
    filter.iRepeatMSec = 300;
    filter.iBounceMSec = 20;
    MOUSEKEYS mouse{};
    mouse.dwFlags = kDefaults.at(HotKeyFeature::MouseKeys);
    mouse.iMaxSpeed = 40;
    mouse.iTimeToMaxSpeed = 3000;
    mouse.iCtrlSpeed = 80;
    STICKYKEYS sticky{};
    sticky.dwFlags = kDefaults.at(HotKeyFeature::StickyKeys);
    TOGGLEKEYS toggle{};
    toggle.dwFlags = kDefaults.at(HotKeyFeature::ToggleKeys);
    // The colour scheme High Contrast switches to is named beside its flags: written back, the name must be too.
    static wchar_t scheme[] = L"High Contrast Black";
    HIGHCONTRASTW contrast{};
    contrast.dwFlags = kDefaults.at(HotKeyFeature::HighContrast);
    contrast.lpszDefaultScheme = scheme;
    g_spi = {spiFeature(HotKeyFeature::StickyKeys, SPI_GETSTICKYKEYS, SPI_SETSTICKYKEYS, sticky),
             spiFeature(HotKeyFeature::FilterKeys, SPI_GETFILTERKEYS, SPI_SETFILTERKEYS, filter),
             spiFeature(HotKeyFeature::ToggleKeys, SPI_GETTOGGLEKEYS, SPI_SETTOGGLEKEYS, toggle),
             spiFeature(HotKeyFeature::MouseKeys, SPI_GETMOUSEKEYS, SPI_SETMOUSEKEYS, mouse),
             spiFeature(HotKeyFeature::HighContrast, SPI_GETHIGHCONTRAST, SPI_SETHIGHCONTRAST, contrast)};
    const std::vector<SpiFeature> before = g_spi;

    w32::SystemHotKeySettings system(fakeSystemParameters);
    for (const SpiFeature &f : before) {
        DWORD flags = 0;
        CHECK(system.read(f.feature, flags));
        CHECK_EQ(flags, flagsOf(f));
    }
    w32::AccessibilityHotKeys hotKeys(system);
    CHECK(hotKeys.suppress());
    for (std::size_t i = 0; i < g_spi.size(); ++i) {
        const SpiFeature &f = g_spi[i];
        CHECK_EQ(flagsOf(f), w32::lockedHotKeyFlags(f.feature, flagsOf(before[i])));
        CHECK(restOf(f) == restOf(before[i]));
        // Only the session: the user's saved flags stay, and no broadcast waits on hung windows.
        CHECK(f.setOptions == std::vector<UINT>{0});
    }
    CHECK(hotKeys.restore());
    for (std::size_t i = 0; i < g_spi.size(); ++i) {
        CHECK(g_spi[i].bytes == before[i].bytes);
        CHECK(g_spi[i].setOptions == (std::vector<UINT>{0, 0}));
    }

    // A refused call is reported.
    g_spi.erase(g_spi.begin() + 1);
    DWORD flags = 0;
    CHECK(!system.read(HotKeyFeature::FilterKeys, flags));
    CHECK(!system.write(HotKeyFeature::FilterKeys, 0));
    g_spi.clear();
}

TEST_CASE("accessibility hot keys: the system's session flags, where wine keeps them")
{
    w32::HotKeySettings &system = w32::systemHotKeySettings();
    DWORD before = 0;
    if (!system.read(HotKeyFeature::StickyKeys, before))
        SKIP("no sticky keys settings here (error " + std::to_string(GetLastError()) + ")");
    const DWORD withHotKey = before | SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY;
    const bool written = system.write(HotKeyFeature::StickyKeys, withHotKey);
    const DWORD writeError = GetLastError();
    DWORD readBack = 0;
    if (!written || !system.read(HotKeyFeature::StickyKeys, readBack) || readBack != withHotKey) {
        // Wine 8 answers with no flags at all and refuses to set any.
        char text[160];
        std::snprintf(text, sizeof text, "sticky keys flags not kept here (set %s, error %lu; 0x%lx read as 0x%lx)",
                      written ? "accepted" : "refused", written ? 0ul : writeError, withHotKey, readBack);
        SKIP(text);
    }
    CHECK(w32::suppressAccessibilityHotKeys(true));
    CHECK(system.read(HotKeyFeature::StickyKeys, readBack));
    CHECK_EQ(readBack & (SKF_HOTKEYACTIVE | SKF_CONFIRMHOTKEY), DWORD{0});
    CHECK(w32::suppressAccessibilityHotKeys(false));
    CHECK(system.read(HotKeyFeature::StickyKeys, readBack));
    CHECK_EQ(readBack, withHotKey);
    system.write(HotKeyFeature::StickyKeys, before);
}
