#include "common/hook/KeyRules.h"

namespace util {

bool keyBlocked(bool ctrl, bool shift, bool alt, int vk)
{
    switch (vk) {
    // The secure-attention and task-manager combinations, with every key that can stand for Delete or Enter.
    case vk::Delete:
    case vk::KeypadDecimal:
        // Shift alone with Delete cuts.
        return (ctrl && (shift || alt)) || (shift && !ctrl && !alt);
    case vk::Enter:
    case vk::EnterN:
        return ctrl && (shift || alt);
    // Copy and paste with Insert.
    case vk::Insert:
        return ctrl || shift;
    // Task switching. Shift+Tab switches no task anywhere: it moves the focus back, which a candidate who works
    // with the keyboard alone needs (Alt+Shift+Tab switches, and Alt is enough to swallow it).
    case vk::Tab:
        return alt || ctrl;
    case vk::Escape:
        return alt || ctrl || shift;
    case vk::LeftWin:
    case vk::RightWin:
        return true;
    case 'C':
    case 'V':
    case 'X':
        return ctrl;
    default:
        return false;
    }
}

namespace {
const char *keyName(int vk)
{
    switch (vk) {
    case vk::Tab:
        return "Tab";
    case vk::Enter:
        return "Enter";
    case vk::Escape:
        return "Esc";
    case vk::Insert:
        return "Ins";
    case vk::Delete:
        return "Del";
    case vk::LeftWin:
        return "WinL";
    case vk::RightWin:
        return "WinR";
    case vk::KeypadDecimal:
        return ".";
    case vk::EnterN:
        return "EnterN";
    default:
        return nullptr;
    }
}
} // namespace

std::string keySequenceText(bool ctrl, bool shift, bool alt, int vk)
{
    std::string text;
    const auto append = [&text](const std::string &part) {
        if (!text.empty())
            text += '+';
        text += part;
    };
    if (ctrl)
        append("Ctrl");
    if (shift)
        append("Shift");
    if (alt)
        append("Alt");
    if (vk >= 'A' && vk <= 'Z')
        append(std::string(1, static_cast<char>(vk)));
    else if (const char *name = keyName(vk))
        append(name);
    else
        append(std::to_string(vk));
    return text;
}

} // namespace util
