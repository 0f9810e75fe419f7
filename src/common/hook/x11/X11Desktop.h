#pragma once

// X11 requests of the desktop lock, on the framework's own connection (so that the grabs deliver their events
// into the framework's event stream).

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace x11 {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t *c, const char *name);

// Unmaps every mapped window of type _NET_WM_WINDOW_TYPE_DOCK (panels, taskbars) and marks it on the window
// itself, so that a later run can find it even when this process is killed. Returns how many were hidden.
int hideDocks(xcb_connection_t *c, xcb_window_t root);
// Maps again every window that carries the mark and removes the mark. Returns how many were shown.
int showDocks(xcb_connection_t *c, xcb_window_t root);

// Adds or removes the EWMH above state: through the window manager for a managed window, in the window's own
// property before the window manager has taken it (the framework keeps the property when it maps the window).
void setAbove(xcb_connection_t *c, xcb_window_t root, xcb_window_t window, bool above);

// The grab requests and their status (XCB_GRAB_STATUS_SUCCESS when held). The keyboard grab is taken on the root
// window, which is always viewable, and reports events of this client's windows to them as usual; the pointer
// grab is confined to `window`.
std::uint8_t grabKeyboard(xcb_connection_t *c, xcb_window_t root);
void ungrabKeyboard(xcb_connection_t *c);
std::uint8_t grabPointer(xcb_connection_t *c, xcb_window_t window);
void ungrabPointer(xcb_connection_t *c);

// The key symbol that `keycode` produces at its base level, or at the keypad level that Num Lock and Shift pick.
std::uint32_t keysymOf(xcb_connection_t *c, xcb_keycode_t keycode, std::uint16_t state);

// "already grabbed", "not viewable", … for a log line.
const char *grabStatusText(std::uint8_t status);

} // namespace x11
