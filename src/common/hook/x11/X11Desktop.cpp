/*
 * Hides and restores dock windows, keeps a window above others, grabs the keyboard and pointer,
 * and turns key events into keysyms, all over one xcb connection. hideDocks searches every window
 * below the root for the dock window type, then marks each mapped dock with a private property
 * before unmapping it. showDocks finds that mark again, deletes it and maps the window, so the
 * pair needs no state kept in this process.
 */
#include "common/hook/x11/X11Desktop.h"

#include "common/hook/x11/X11Keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace x11 {

namespace {

// The mark set by hideDocks; its atom is interned by name on each call, so the mark outlives this
// process.
constexpr char kHiddenMark[] = "_VALMORA_HIDDEN_DOCK";

// Every window below the root, level by level, with one round trip per level.
std::vector<xcb_window_t> allWindows(xcb_connection_t *c, xcb_window_t root)
{
    std::vector<xcb_window_t> all;
    // All requests of a level are sent before any reply is read. For a root with 3 children of 2
    // each, that is three rounds: 3 found, then 6, then none, which ends the loop.
    std::vector<xcb_window_t> level{root};
    while (!level.empty()) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(level.size());
        for (xcb_window_t w : level)
            cookies.push_back(xcb_query_tree(c, w));
        std::vector<xcb_window_t> next;
        for (xcb_query_tree_cookie_t cookie : cookies) {
            const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, nullptr));
            if (!tree)
                continue; // the window went away meanwhile
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
        }
        // The root itself is never in the result, only what lies below it.
        all.insert(all.end(), next.begin(), next.end());
        level = std::move(next);
    }
    return all;
}

// The windows of `windows` that have the property `property` with a value of type `type`.
std::vector<xcb_window_t> withProperty(xcb_connection_t *c, const std::vector<xcb_window_t> &windows,
                                       xcb_atom_t property, xcb_atom_t type, xcb_atom_t containing = XCB_NONE)
{
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t w : windows)
        cookies.push_back(xcb_get_property(c, 0, w, property, type, 0, 32));
    std::vector<xcb_window_t> found;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookies[i], nullptr));
        if (!reply || reply->type != type || xcb_get_property_value_length(reply.get()) == 0)
            continue;
        if (containing != XCB_NONE) {
            const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
            // The value length is in bytes, four per atom; a window stays only if `containing` is
            // among them.
            const int count = xcb_get_property_value_length(reply.get()) / 4;
            if (std::find(atoms, atoms + count, containing) == atoms + count)
                continue;
        }
        found.push_back(windows[i]);
    }
    return found;
}

} // namespace

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // With only_if_exists 0 the server creates the atom when the name is new; a failed request
    // gives XCB_NONE.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

int hideDocks(xcb_connection_t *c, xcb_window_t root)
{
    const xcb_atom_t mark = atom(c, kHiddenMark);
    const std::vector<xcb_window_t> docks = withProperty(c, allWindows(c, root), atom(c, "_NET_WM_WINDOW_TYPE"),
                                                         XCB_ATOM_ATOM, atom(c, "_NET_WM_WINDOW_TYPE_DOCK"));
    int hidden = 0;
    for (xcb_window_t dock : docks) {
        const Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, dock), nullptr));
        // A dock its owner has withdrawn stays as it is, and is not shown again at the end either.
        if (!attributes || attributes->map_state == XCB_MAP_STATE_UNMAPPED)
            continue;
        // The mark goes on first: if this process dies right after the unmap, a repair still finds the dock.
        const std::uint32_t one = 1;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock, mark, XCB_ATOM_CARDINAL, 32, 1, &one);
        xcb_unmap_window(c, dock);
        ++hidden;
    }
    // hidden counts the unmaps requested; the flush sends them without waiting for the server to
    // act.
    xcb_flush(c);
    return hidden;
}

int showDocks(xcb_connection_t *c, xcb_window_t root)
{
    const xcb_atom_t mark = atom(c, kHiddenMark);
    // Any window bearing the mark is mapped again, whatever process set it, and the mark is
    // deleted so a second call finds nothing.
    const std::vector<xcb_window_t> marked = withProperty(c, allWindows(c, root), mark, XCB_ATOM_CARDINAL);
    for (xcb_window_t dock : marked) {
        xcb_delete_property(c, dock, mark);
        xcb_map_window(c, dock);
    }
    xcb_flush(c);
    return static_cast<int>(marked.size());
}

void setAbove(xcb_connection_t *c, xcb_window_t root, xcb_window_t window, bool above)
{
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t aboveAtom = atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t wmState = atom(c, "WM_STATE");

    // WM_STATE is there from the moment a window manager takes the window until it lets it go again.
    const Reply<xcb_get_property_reply_t> managed(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr));
    // A managed window's state belongs to the window manager, so the change is asked of it by a
    // message to the root; an unmanaged window gets _NET_WM_STATE written directly, for a window
    // manager to read when it takes the window.
    if (managed && managed->type != XCB_NONE) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = netWmState;
        message.data.data32[0] = above ? 1 : 0; // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
        message.data.data32[1] = aboveAtom;
        message.data.data32[3] = 1; // from a normal application
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(c);
        return;
    }

    const Reply<xcb_get_property_reply_t> current(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr));
    std::vector<xcb_atom_t> states;
    if (current && current->type == XCB_ATOM_ATOM) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(current.get()));
        states.assign(atoms, atoms + xcb_get_property_value_length(current.get()) / 4);
    }
    // Removing first and adding once keeps one copy at most: [X, ABOVE] stays [X, ABOVE] when
    // above is true and becomes [X] when false.
    states.erase(std::remove(states.begin(), states.end(), aboveAtom), states.end());
    if (above)
        states.push_back(aboveAtom);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(c);
}

std::uint8_t grabKeyboard(xcb_connection_t *c, xcb_window_t root)
{
    // owner_events 1 leaves events for this client's own windows delivered as usual; asynchronous
    // modes freeze neither device. No reply is reported as not viewable.
    const Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 1, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
    return reply ? reply->status : std::uint8_t{XCB_GRAB_STATUS_NOT_VIEWABLE};
}

void ungrabKeyboard(xcb_connection_t *c)
{
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
}

std::uint8_t grabPointer(xcb_connection_t *c, xcb_window_t window)
{
    const std::uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                               XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                               XCB_EVENT_MASK_LEAVE_WINDOW;
    const Reply<xcb_grab_pointer_reply_t> reply(
        xcb_grab_pointer_reply(c,
                               xcb_grab_pointer(c, 1, window, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, window,
                                                XCB_NONE, XCB_CURRENT_TIME),
                               nullptr));
    return reply ? reply->status : std::uint8_t{XCB_GRAB_STATUS_NOT_VIEWABLE};
}

void ungrabPointer(xcb_connection_t *c)
{
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
}

std::uint32_t keysymOf(xcb_connection_t *c, xcb_keycode_t keycode, std::uint16_t state)
{
    // Asked on every event rather than cached: layouts change at run time, and a key's cost here is one local
    // round trip, far below the human pace of key events.
    const Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keycode, 1), nullptr));
    // No mapping, or no keysyms for the key, gives 0.
    if (!map || map->keysyms_per_keycode == 0)
        return 0;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map.get());
    // Index 0 holds the plain keysym and 1 the shifted one. For a keypad key, Mod2 (taken as
    // NumLock) and Shift cancel each other: either alone gives syms[1], both or neither syms[0].
    if (map->keysyms_per_keycode > 1 && isKeypadKeysym(syms[1])) {
        const bool numLock = (state & XCB_MOD_MASK_2) != 0;
        const bool shift = (state & XCB_MOD_MASK_SHIFT) != 0;
        if (numLock != shift)
            return syms[1];
    }
    return syms[0];
}

const char *grabStatusText(std::uint8_t status)
{
    // The log's text for each grab status the server can report.
    switch (status) {
    case XCB_GRAB_STATUS_SUCCESS:
        return "held";
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
        return "already grabbed by another program";
    case XCB_GRAB_STATUS_INVALID_TIME:
        return "invalid time";
    case XCB_GRAB_STATUS_NOT_VIEWABLE:
        return "window not viewable";
    case XCB_GRAB_STATUS_FROZEN:
        return "frozen by another grab";
    default:
        return "unknown status";
    }
}

} // namespace x11
