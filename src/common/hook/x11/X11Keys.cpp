/*
 * Folds X11 key symbols into the virtual-key numbers that the rule table matches. Contiguous
 * blocks (letters, digits, function keys, keypad digits) are mapped by their offset from the
 * block's first symbol, and the remaining keys by a switch. Any symbol not listed gives 0.
 */
#include "common/hook/x11/X11Keys.h"

#include "common/hook/KeyRules.h"

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

namespace x11 {

int vkFromKeysym(std::uint32_t keysym)
{
    // Both cases give the same code, so Shift never changes which rule a letter meets: XK_c and
    // XK_C each give 'A' + 2 = 67.
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<int>(keysym - XK_a) + 'A';
    if (keysym >= XK_A && keysym <= XK_Z)
        return static_cast<int>(keysym - XK_A) + 'A';
    if (keysym >= XK_0 && keysym <= XK_9)
        return static_cast<int>(keysym - XK_0) + '0';
    // F1 to F24 are contiguous in keysymdef, so XK_F5 gives 4 + 112 = 116.
    if (keysym >= XK_F1 && keysym <= XK_F24)
        return static_cast<int>(keysym - XK_F1) + 112;
    // Keypad digits arrive only at the level that keysymOf picked for Num Lock; XK_KP_7 gives 96 +
    // 7 = 103.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<int>(keysym - XK_KP_0) + 96;

    switch (keysym) {
    case XK_BackSpace:
        return 8;
    case XK_Tab:
    case XK_ISO_Left_Tab: // Tab with Shift on most layouts
        return util::vk::Tab;
    case XK_Return:
    case XK_KP_Enter:
        return util::vk::Enter;
    case XK_Pause:
        return 19;
    case XK_Caps_Lock:
        return 20;
    case XK_Escape:
        return util::vk::Escape;
    case XK_space:
        return 32;
    case XK_Prior:
        return 33;
    case XK_Next:
        return 34;
    case XK_End:
        return 35;
    case XK_Home:
        return 36;
    case XK_Left:
        return 37;
    case XK_Up:
        return 38;
    case XK_Right:
        return 39;
    case XK_Down:
        return 40;
    case XK_Print:
        return 44;
    case XK_Insert:
    // The keypad's Insert shares the main key's code, so a rule on Insert holds for both.
    case XK_KP_Insert:
        return util::vk::Insert;
    case XK_Delete:
    case XK_KP_Delete:
        return util::vk::Delete;
    case XK_Super_L:
        return util::vk::LeftWin;
    case XK_Super_R:
        return util::vk::RightWin;
    case XK_Menu:
        return 93;
    case XK_KP_Multiply:
        return 106;
    case XK_KP_Add:
        return 107;
    case XK_KP_Subtract:
        return 109;
    case XK_KP_Decimal:
        return util::vk::KeypadDecimal;
    case XK_KP_Divide:
        return 111;
    case XK_Num_Lock:
        return 144;
    case XK_Scroll_Lock:
        return 145;
    case XK_Shift_L:
        return 160;
    case XK_Shift_R:
        return 161;
    case XK_Control_L:
        return 162;
    case XK_Control_R:
        return 163;
    case XK_Alt_L:
        return 164;
    case XK_Alt_R:
        return 165;
    // Unlisted symbols, including the keypad's cursor keys such as XK_KP_Home, map to 0.
    default:
        return 0;
    }
}

bool isKeypadKeysym(std::uint32_t keysym)
{
    // One range covers the whole keypad block of keysymdef: the digits, the operators, Enter and
    // the keypad's cursor keys all fall inside it.
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}

} // namespace x11
