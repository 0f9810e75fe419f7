#include "common/hook/hook.h"

#include "common/hook/KeyEventFilter.h"
#include "common/hook/gnome/GnomeLockdown.h"
#include "common/hook/linux/LogindInhibitor.h"
#include "common/hook/linux/TerminalWatch.h"
#include "common/hook/wayland/KioskCompositor.h"
#include "common/hook/x11/X11Desktop.h"
#include "common/hook/x11/X11KeyboardGrab.h"
#include "common/hook/x11/X11PointerConfinement.h"
#include "common/hook/x11/X11ServerKeys.h"
#include "common/hook/x11/X11WindowWatch.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWindow>
#include <QX11Info>

#include <cstring>
#include <memory>

namespace util {

namespace {

// The process-wide handles of the lock: the keyboard grab while the lock is on, the pointer confinement while
// the cursor is held, logind's locks on the power keys and sleep. All are children of the application object.
QPointer<X11KeyboardGrab> g_keyboard;
QPointer<X11PointerConfinement> g_pointer;
QPointer<LogindInhibitor> g_power;
// In the kiosk compositor: the key table on the client's own key events while the lock is on.
QPointer<KeyEventFilter> g_keyFilter;
// The server key actions this process switched off, and the terminal watch, while the lock is on.
std::unique_ptr<X11ServerKeys> g_serverKeys;
std::unique_ptr<TerminalWatch> g_terminal;
// Other programs' windows over the client's, while the lock is on.
QPointer<X11WindowWatch> g_windows;

struct Display
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_NONE;
};

bool display(Display &d)
{
    if (!QX11Info::isPlatformX11())
        return false;
    d.connection = QX11Info::connection();
    d.root = static_cast<xcb_window_t>(QX11Info::appRootWindow());
    return d.connection != nullptr;
}

bool onWayland()
{
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

// The compositor at the other end of the framework's Wayland connection; it stays the same for the process.
const wayland::Compositor &waylandCompositor()
{
    static const wayland::Compositor compositor = wayland::compositor();
    return compositor;
}

bool kiosk()
{
    return onWayland() && waylandCompositor().kiosk;
}

// The restrictions that the kiosk compositor makes moot say so once: the calls come again with every activation.
void sayMootOnce(bool &said, const char *text)
{
    if (said)
        return;
    said = true;
    qInfo().noquote() << text;
}

// The client's window that covers exactly `rect`: the pointer grab needs a window to confine to.
QWindow *windowAt(const QRect &rect)
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible() && window->handle() && window->geometry() == rect)
            return window;
    }
    return nullptr;
}

} // namespace

void hookKeyboard(bool enable)
{
    if (!enable) {
        delete g_keyboard;
        delete g_keyFilter;
        return;
    }
    if (kiosk()) {
        if (!g_keyFilter) {
            g_keyFilter = new KeyEventFilter(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(g_keyFilter);
            qInfo() << "Kiosk compositor: the key table applies to the client's own key events";
        }
        return;
    }
    Display d;
    if (!display(d)) {
        qCritical() << "Keyboard not locked: no X11 connection";
        return;
    }
    if (!g_keyboard)
        g_keyboard = new X11KeyboardGrab(d.connection, d.root, QCoreApplication::instance());
}

bool keyboardHeld()
{
    return (g_keyboard && g_keyboard->held()) || g_keyFilter;
}

void lockServerKeys(bool enable)
{
    if (enable) {
        if (!g_terminal)
            g_terminal = std::make_unique<TerminalWatch>(QString::fromLatin1(TerminalWatch::kActivePath),
                                                         qEnvironmentVariable("XDG_VTNR"));
    } else {
        g_terminal.reset();
    }

    if (kiosk()) {
        static bool said = false;
        if (enable)
            sayMootOnce(said, "Kiosk compositor: it switches no terminals, no server key actions to switch off");
        return;
    }
    Display d;
    if (!display(d)) {
        qInfo() << "No X11 connection: no server key actions to" << (enable ? "switch off" : "restore");
        return;
    }
    if (enable) {
        if (g_serverKeys)
            return;
        g_serverKeys = std::make_unique<X11ServerKeys>(QX11Info::display());
        qInfo() << "Server key actions (terminal switching, killing the server) switched off:"
                << g_serverKeys->switchOff();
    } else if (g_serverKeys) {
        qInfo() << "Server key actions restored:" << g_serverKeys->restore();
        g_serverKeys.reset();
    } else {
        // Nothing remembered: a repair, or the first start after a locked run died with the actions off.
        qInfo() << "Server key actions restored from the key symbols:" << X11ServerKeys::rebuild(QX11Info::display());
    }
}

std::vector<LockIncident> lockIncidents()
{
    std::vector<LockIncident> incidents;
    if (g_terminal) {
        if (std::optional<LockIncident> terminal = g_terminal->check())
            incidents.push_back(*std::move(terminal));
    }
    if (g_windows)
        incidents.insert(incidents.end(), g_windows->incidents().begin(), g_windows->incidents().end());
    return incidents;
}

void watchWindows(bool enable)
{
    if (!enable) {
        delete g_windows;
        return;
    }
    if (kiosk()) {
        static bool said = false;
        sayMootOnce(said, "Kiosk compositor: no other program's window can show, none to watch");
        return;
    }
    Display d;
    if (!display(d)) {
        qInfo() << "No X11 connection: no windows to watch";
        return;
    }
    if (!g_windows)
        g_windows = new X11WindowWatch(d.connection, d.root, QCoreApplication::instance());
}

void hideTaskBar(bool hide)
{
    if (kiosk()) {
        static bool said = false;
        if (hide)
            sayMootOnce(said, "Kiosk compositor: there is no taskbar to hide");
        return;
    }
    Display d;
    if (!display(d)) {
        qInfo() << "No X11 connection: no dock windows to" << (hide ? "hide" : "show");
        return;
    }
    if (hide)
        qInfo() << "Dock windows hidden:" << x11::hideDocks(d.connection, d.root);
    else
        qInfo() << "Dock windows shown again:" << x11::showDocks(d.connection, d.root);
}

void setPolicies(bool enable)
{
    switch (gnome::setLockdown(enable)) {
    case gnome::LockdownResult::Applied:
        qInfo() << "GNOME lockdown settings" << (enable ? "on" : "reset");
        break;
    case gnome::LockdownResult::NoSchema:
        qInfo() << "The desktop offers no lockdown policy (no GSettings schema org.gnome.desktop.lockdown)";
        break;
    case gnome::LockdownResult::NotPersistent:
        qInfo() << "The desktop offers no lockdown policy (GSettings has no settings store here)";
        break;
    }
}

void inhibitPower(bool enable)
{
    if (!enable) {
        delete g_power;
        return;
    }
    if (!g_power)
        g_power = new LogindInhibitor(QCoreApplication::instance());
    g_power->hold();
}

void setDisplayAffinity(QWindow *window, bool enable)
{
    if (window && enable)
        qInfo().noquote() << (onWayland() ? "Wayland" : "X11")
                          << "cannot keep a window out of screen captures: display affinity not set";
}

void clipCursor(const QRect *rect)
{
    if (!rect) {
        if (g_pointer)
            g_pointer->release();
        return;
    }
    qDebug() << "clipCursor" << *rect;
    if (kiosk()) {
        static bool said = false;
        sayMootOnce(said, "Kiosk compositor: the pointer cannot leave its only window, no confinement needed");
        return;
    }
    Display d;
    if (!display(d))
        return;
    QWindow *window = windowAt(*rect);
    if (!window) {
        qWarning() << "clipCursor: no window of the client covers" << *rect;
        return;
    }
    if (!g_pointer)
        g_pointer = new X11PointerConfinement(d.connection, QCoreApplication::instance());
    g_pointer->confine(window);
}

void coverScreen(QWindow *window, QScreen *screen)
{
    if (window && screen)
        window->setGeometry(screen->geometry());
}

void setTopMost(QWindow *window, bool flag)
{
    if (kiosk()) {
        static bool said = false;
        if (flag)
            sayMootOnce(said, "Kiosk compositor: no other window can come in front, nothing to keep on top");
        return;
    }
    Display d;
    if (window && display(d))
        x11::setAbove(d.connection, d.root, static_cast<xcb_window_t>(window->winId()), flag);
}

void setBorderInFullScreen(QWindow *)
{
    // X11 window managers show dialogs above a full-screen window as they are; there is nothing to ask for.
}

LockSupport lockSupport(QString *detail)
{
    if (onWayland()) {
        if (kiosk())
            return LockSupport::Available;
        if (detail)
            *detail = QStringLiteral("the Wayland compositor (process %1) is not the kiosk compositor: %2")
                          .arg(waylandCompositor().pid)
                          .arg(waylandCompositor().reason);
        return LockSupport::WaylandDesktop;
    }
    Display d;
    if (!display(d))
        return LockSupport::NoX11;
    // Xwayland announces itself with an extension of its own; any X11 server without it is a real one.
    constexpr char kXwayland[] = "XWAYLAND";
    const x11::Reply<xcb_query_extension_reply_t> xwayland(xcb_query_extension_reply(
        d.connection, xcb_query_extension(d.connection, std::strlen(kXwayland), kXwayland), nullptr));
    if (xwayland && xwayland->present)
        return LockSupport::Wayland;
    return LockSupport::Available;
}

QString sessionKind()
{
    return kiosk() ? QStringLiteral("kiosk") : QStringLiteral("x11");
}

} // namespace util
