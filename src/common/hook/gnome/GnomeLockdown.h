#pragma once

// The GNOME lockdown settings (GSettings schema org.gnome.desktop.lockdown): disable-lock-screen,
// disable-log-out and disable-user-switching. Free of Qt, whose keywords clash with GLib's headers.

namespace gnome {

enum class LockdownResult
{
    Applied,
    NoSchema,      // the desktop has no such settings
    NotPersistent, // GSettings has no real store here: the desktop would never see the values
};

// Sets the three keys to true (enable), or resets them to the desktop's defaults.
LockdownResult setLockdown(bool enable);

} // namespace gnome
