#include "common/hook/x11/X11ServerKeys.h"

#include <QDebug>

// Xlib last: its macros (None, Bool, Status, …) would rewrite Qt's headers.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <memory>

static_assert(sizeof(XkbAction) == 8, "an XkbAction is kept as its 8 bytes");

namespace {

struct KeymapDeleter
{
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, XkbAllComponentsMask, True); }
};
using Keymap = std::unique_ptr<XkbDescRec, KeymapDeleter>;

// The core keyboard's symbols with their actions: the actions of a key line up with its symbols, one per group
// and level. The key types come along for writing the actions back.
Keymap coreKeymap(Display *display)
{
    return Keymap(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd));
}

bool serverAction(const XkbAction &action)
{
    return action.type == XkbSA_SwitchScreen || action.type == XkbSA_Terminate;
}

int countServerActions(XkbDescPtr xkb)
{
    int count = 0;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        if (!XkbKeyHasActions(xkb, key))
            continue;
        const XkbAction *actions = XkbKeyActionsPtr(xkb, key);
        count += static_cast<int>(std::count_if(actions, actions + XkbKeyNumSyms(xkb, key), serverAction));
    }
    return count;
}

void writeActions(Display *display, XkbDescPtr xkb)
{
    // The server measures each key's actions against the widths of the key types sent in the same request, and
    // refuses every action when none are sent. The symbols stay out: new ones would make the server bind the
    // compatibility map's actions to them again.
    XkbSetMap(display, XkbKeyTypesMask | XkbKeyActionsMask, xkb);
    // The next key press must already find the new actions.
    XSync(display, False);
}

// What xkeyboard-config's compatibility map binds to `keysym`, NoAction for any other symbol.
XkbAction standardAction(KeySym keysym)
{
    XkbAction action{};
    if (keysym >= XF86XK_Switch_VT_1 && keysym <= XF86XK_Switch_VT_12) {
        action.type = XkbSA_SwitchScreen;
        // "SwitchScreen(screen=n, !same)": to terminal n itself, which belongs to another program than this server.
        action.screen.flags = XkbSA_SwitchAbsolute | XkbSA_SwitchApplication;
        XkbSASetScreen(&action.screen, static_cast<int>(keysym - XF86XK_Switch_VT_1) + 1);
    } else if (keysym == XK_Terminate_Server) {
        action.type = XkbSA_Terminate;
    }
    return action;
}

} // namespace

int X11ServerKeys::switchOff()
{
    const Keymap xkb = coreKeymap(m_display);
    if (!xkb)
        return -1;
    std::vector<Taken> taken;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        if (!XkbKeyHasActions(xkb.get(), key))
            continue;
        XkbAction *actions = XkbKeyActionsPtr(xkb.get(), key);
        const KeySym *syms = XkbKeySymsPtr(xkb.get(), key);
        for (int i = 0; i < XkbKeyNumSyms(xkb.get(), key); ++i) {
            if (!serverAction(actions[i]))
                continue;
            Taken t{static_cast<unsigned>(key), i, syms[i], {}};
            std::memcpy(t.action.data(), &actions[i], sizeof(XkbAction));
            taken.push_back(t);
            actions[i] = XkbAction{};
        }
    }
    if (taken.empty())
        return 0;
    writeActions(m_display, xkb.get());
    m_taken.insert(m_taken.end(), taken.begin(), taken.end());

    // The server refuses a map that no longer fits one of its keyboards: read back rather than trust the request.
    const Keymap after = coreKeymap(m_display);
    const int left = after ? countServerActions(after.get()) : -1;
    if (left != 0) {
        qWarning() << "The X server kept its own key actions:" << left << "still on";
        return -1;
    }
    return static_cast<int>(taken.size());
}

int X11ServerKeys::restore()
{
    if (m_taken.empty())
        return 0;
    const Keymap xkb = coreKeymap(m_display);
    if (!xkb)
        return -1;
    int restored = 0;
    for (const Taken &t : m_taken) {
        // A keymap loaded in the meantime (another layout) is left as it came.
        if (t.keycode < xkb->min_key_code || t.keycode > xkb->max_key_code || !XkbKeyHasActions(xkb.get(), t.keycode) ||
            t.index >= XkbKeyNumSyms(xkb.get(), t.keycode) || XkbKeySymsPtr(xkb.get(), t.keycode)[t.index] != t.keysym)
            continue;
        XkbAction &action = XkbKeyActionsPtr(xkb.get(), t.keycode)[t.index];
        if (action.type != XkbSA_NoAction)
            continue;
        std::memcpy(&action, t.action.data(), sizeof(XkbAction));
        ++restored;
    }
    m_taken.clear();
    if (restored > 0)
        writeActions(m_display, xkb.get());
    return restored;
}

int X11ServerKeys::rebuild(Display *display)
{
    const Keymap xkb = coreKeymap(display);
    if (!xkb)
        return -1;
    int rebuilt = 0;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const int count = XkbKeyNumSyms(xkb.get(), key);
        for (int i = 0; i < count; ++i) {
            const XkbAction action = standardAction(XkbKeySymsPtr(xkb.get(), key)[i]);
            if (action.type == XkbSA_NoAction)
                continue;
            if (!XkbKeyHasActions(xkb.get(), key)) {
                // Actions come for all of a key's levels or for none: the others stay without one.
                XkbAction *fresh = XkbResizeKeyActions(xkb.get(), key, count);
                if (!fresh)
                    return -1;
                std::fill(fresh, fresh + count, XkbAction{});
            }
            XkbAction &slot = XkbKeyActionsPtr(xkb.get(), key)[i];
            if (slot.type != XkbSA_NoAction)
                continue;
            slot = action;
            ++rebuilt;
        }
    }
    if (rebuilt > 0)
        writeActions(display, xkb.get());
    return rebuilt;
}
