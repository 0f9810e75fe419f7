#include "common/hook/KeyEventFilter.h"

#include "common/hook/KeyRules.h"
#include "common/hook/hook_internal.h"

#include <QKeyEvent>

namespace util {

int vkFromKeyEvent(const QKeyEvent &event)
{
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 'A';
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return key - Qt::Key_0 + '0';
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return key - Qt::Key_F1 + 112;
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Tab with Shift
        return vk::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return vk::Enter;
    case Qt::Key_Escape:
        return vk::Escape;
    case Qt::Key_Insert:
        return vk::Insert;
    case Qt::Key_Delete:
        return vk::Delete;
    case Qt::Key_Super_L:
    case Qt::Key_Meta: // what the framework makes of the left Windows key on some keymaps
        return vk::LeftWin;
    case Qt::Key_Super_R:
        return vk::RightWin;
    case Qt::Key_Period:
    case Qt::Key_Comma: // the keypad's decimal key on keymaps with a decimal comma
        return event.modifiers().testFlag(Qt::KeypadModifier) ? vk::KeypadDecimal : 0;
    default:
        return 0;
    }
}

bool KeyEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    const int vk = vkFromKeyEvent(*key);
    if (vk == 0 || !keyBlocked(ctrl, shift, alt, vk))
        return QObject::eventFilter(watched, event);
    // One line per key pressed: its release and the shortcut check before it are the same key.
    if (type == QEvent::KeyPress && !key->isAutoRepeat())
        detail::logSwallowedKey(keySequenceText(ctrl, shift, alt, vk).c_str());
    event->accept();
    return true;
}

} // namespace util
