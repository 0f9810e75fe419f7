#pragma once

// The desktop lock: the keyboard filter and the other restrictions that keep a candidate inside the exam
// window. One interface; hook_win.cpp and hook_linux.cpp implement it for their platform (on Linux: an X11
// desktop, or the Wayland kiosk compositor), and CMainWindow::hook switches the set on and off in its fixed order.

#include <QString>

#include <vector>

class QRect;
class QScreen;
class QWindow;

namespace util {

// Installs (true) or removes (false) the desktop-wide keyboard filter (in the kiosk compositor, where the client's
// window receives every key, a filter of the client's own key events) that swallows the combinations of
// KeyRules.h and logs each swallowed event as "KeySequence is been abort <combination>". On Windows the filter
// runs on a thread of its own, which also keeps the taskbars hidden and undoes the lock when the session ends.
void hookKeyboard(bool enable);

// True while the keyboard filter holds every key of the desktop: on X11 the keyboard grab (which another program
// may hold instead), on Windows the installed filter.
bool keyboardHeld();

// Switches the display server's own key actions (terminal switching, killing the server) off while the lock is on
// (true), and back on (false): on X11 the keymap's SwitchScreen and Terminate actions, which the server carries
// out before any grab sees the key. Off without this process having switched them off (a repair after a run
// that died), they are rebuilt from the keys' symbols. Also watches, while on, for a switch to another terminal
// that happens all the same (see lockIncidents).
void lockServerKeys(bool enable);

// Something that broke the lock, for the invigilator: `id` names its kind ("terminal"; several may share one),
// `title` says it in one line (in Chinese), `evidence` what was seen ("tty2 → tty3"), `at` when it was noticed,
// as incidentTime() writes it.
struct LockIncident
{
    QString id;
    QString title;
    QString evidence;
    QString at = QString();
};

// Now, as LockIncident::at holds it: ISO 8601 in UTC with milliseconds ("2026-12-14T21:25:16.123Z").
QString incidentTime();

// What broke the lock since it went on, for the invigilator, oldest first; empty while it holds. Cheap: called
// every second.
std::vector<LockIncident> lockIncidents();

// While enabled, a window of another program that comes over the client's windows is put back under them, logged
// and reported (lockIncidents). On X11 the window manager keeps the client above what it manages, but a window
// that bypasses it maps anywhere; Windows keeps the client topmost, and the kiosk compositor shows nothing else.
void watchWindows(bool enable);

// Hides (true) or shows again (false) the taskbars: every "Shell_TrayWnd" and "Shell_SecondaryTrayWnd" on
// Windows, the dock windows on X11.
void hideTaskBar(bool hide);

// Switches the per-user desktop policies (task manager, password change, locking, user switching, logging off)
// off (true) or back on (false): registry policy values and the accessibility hot keys on Windows, the GNOME
// lockdown settings on Linux.
void setPolicies(bool enable);

// Holds (true) or releases (false) the power, suspend and hibernate keys, the lid switch, sleep and idle while the
// lock is on, so that none of them ends an exam: logind's inhibitor locks on Linux. Where nothing can hold them
// it logs one line saying so; releasing what was never held says nothing.
void inhibitPower(bool enable);

// Keeps the window's content out of screen captures while enabled, where the platform can.
void setDisplayAffinity(QWindow *window, bool enable);

// Confines the mouse cursor to the client's window whose geometry is `rect` (every pixel of it reachable, none
// outside), or releases it for null. The window's own rectangle is confined, as the system places it: on Windows
// in physical pixels, whatever the screen's scaling, for the framework's geometry is in scaled pixels.
void clipCursor(const QRect *rect);

// Puts `window` over the whole of `screen`: on Windows by the monitor's own rectangle in physical pixels, since
// the framework's coordinates of a further screen with another scaling leave part of it bare.
void coverScreen(QWindow *window, QScreen *screen);

// Empties the clipboard (and the X11 primary selection) whatever it holds, and logs how many characters of text
// it held. The text itself never reaches the log: the next user of the machine could read it there.
void cleanClipBoard();

// While enabled, whatever lands on the clipboard or the X11 primary selection (a page's copy, a selection made
// with the mouse, another program's paste) is emptied at once, and logged as cleanClipBoard logs it.
void guardClipboard(bool enable);

// Keeps `window` above all other windows (true) or lets others come in front again (false). On Windows a window
// kept above is also restored whenever it is minimised.
void setTopMost(QWindow *window, bool flag);

// Full-screen windows get a border, where the platform needs one for menus and dialogs to show above them.
void setBorderInFullScreen(QWindow *window);

enum class LockSupport
{
    Available,
    NoX11,          // the framework runs on another platform plug-in, with no X11 connection to lock
    Wayland,        // an X11 connection inside a Wayland session: the compositor's own keys stay out of reach
    WaylandDesktop, // the framework's own Wayland connection, to a compositor that is not the kiosk compositor
};

// Whether the lock can hold on this desktop; `detail`, when given, says more for the log where it cannot.
LockSupport lockSupport(QString *detail = nullptr);

// The kind of desktop the lock works on, as the stations are told: "kiosk" (the Wayland kiosk compositor), "x11"
// or "windows".
QString sessionKind();

// For a locked start: empty when the lock can hold. Otherwise logs why and returns the text that tells the user
// (in Chinese); nothing has been locked then, and the caller shows the text where a person can see it.
QString lockRefusal();

} // namespace util
