#pragma once

#include <array>
#include <vector>

typedef struct _XDisplay Display;

// The X server's own key actions: terminal switching (SwitchScreen, Ctrl+Alt+F1…F12) and killing the server
// (Terminate, Ctrl+Alt+Backspace where the keymap binds it). The server carries them out before any client sees
// the key, so no keyboard grab can hold them; with NoAction in their place the keys are plain keys again.
//
// The changes go to the core keyboard's map, which the server hands on to every keyboard attached to it.
class X11ServerKeys
{
public:
    explicit X11ServerKeys(Display *display) : m_display(display) {}

    // Switches every such action to NoAction and remembers what it was. Returns how many were switched off,
    // -1 when the keymap could not be read or did not take the change.
    int switchOff();

    // Puts back exactly what switchOff took, on each key that still has the same symbol and no action there.
    // Returns how many, -1 when the keymap could not be read.
    int restore();

    // The same without memory, for a run that died while the actions were off: every symbol of terminal
    // switching (XF86Switch_VT_n) and of killing the server (Terminate_Server) that has no action gets the one
    // the standard compatibility map binds to it. Returns how many, -1 when the keymap could not be read.
    static int rebuild(Display *display);

private:
    struct Taken
    {
        unsigned keycode;
        int index;                           // into the key's symbols and actions
        unsigned long keysym;                // that was there, to see that the key is still the same
        std::array<unsigned char, 8> action; // the XkbAction as it was
    };

    Display *m_display;
    std::vector<Taken> m_taken;
};
