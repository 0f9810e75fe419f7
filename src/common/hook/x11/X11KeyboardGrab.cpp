#include "common/hook/x11/X11KeyboardGrab.h"

#include "common/hook/KeyRules.h"
#include "common/hook/hook_internal.h"
#include "common/hook/x11/X11Desktop.h"
#include "common/hook/x11/X11Keys.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

X11KeyboardGrab::X11KeyboardGrab(xcb_connection_t *connection, xcb_window_t root, QObject *parent)
    : QObject(parent), m_connection(connection), m_root(root)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
    QCoreApplication::instance()->installEventFilter(this);
    m_keeper.setInterval(250);
    connect(&m_keeper, &QTimer::timeout, this, &X11KeyboardGrab::grab);
    m_keeper.start();
    grab();
}

X11KeyboardGrab::~X11KeyboardGrab()
{
    m_keeper.stop();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    // QObject removes the plain event filter with the object.
    x11::ungrabKeyboard(m_connection);
}

void X11KeyboardGrab::grab()
{
    const std::uint8_t status = x11::grabKeyboard(m_connection, m_root);
    const bool held = status == XCB_GRAB_STATUS_SUCCESS;
    m_held = held;
    // One line when the grab is lost to another program and one when it is back, not one every quarter second.
    if (!held && !m_refusalLogged) {
        qWarning() << "Keyboard grab refused:" << x11::grabStatusText(status) << "- trying again";
        m_refusalLogged = true;
    } else if (held && m_refusalLogged) {
        qInfo() << "Keyboard grab held";
        m_refusalLogged = false;
    }
}

bool X11KeyboardGrab::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
        return filterKey(reinterpret_cast<const xcb_key_press_event_t *>(event));
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        // Taking or losing a grab moves no focus, but X reports it as if it did: the framework would take the
        // window for inactive. Only focus changes made while grabbed (by the window manager) are real.
        const auto *focus = reinterpret_cast<const xcb_focus_in_event_t *>(event);
        if (focus->mode == XCB_NOTIFY_MODE_UNGRAB)
            QMetaObject::invokeMethod(this, &X11KeyboardGrab::grab, Qt::QueuedConnection);
        return focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB;
    }
    default:
        return false;
    }
}

bool X11KeyboardGrab::eventFilter(QObject *watched, QEvent *event)
{
    // A closing pop-up window has just released the keyboard on the same connection: grab it again before any
    // key can slip through to the window manager.
    if (event->type() == QEvent::Hide && watched->isWindowType() &&
        static_cast<QWindow *>(watched)->type() == Qt::Popup)
        grab();
    return false;
}

bool X11KeyboardGrab::filterKey(const xcb_key_press_event_t *event)
{
    const bool ctrl = (event->state & XCB_MOD_MASK_CONTROL) != 0;
    const bool shift = (event->state & XCB_MOD_MASK_SHIFT) != 0;
    const bool alt = (event->state & XCB_MOD_MASK_1) != 0;
    const int vk = x11::vkFromKeysym(x11::keysymOf(m_connection, event->detail, event->state));
    if (util::keyBlocked(ctrl, shift, alt, vk)) {
        util::detail::logSwallowedKey(util::keySequenceText(ctrl, shift, alt, vk).c_str());
        return true;
    }
    // Alt+F4 passes the filter; on X11 it is the window manager that turns it into a close request, and the grab
    // keeps it from the window manager. Ask the window the same way, so that the client asks before it quits.
    const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
    if (press && alt && !ctrl && vk == util::vk::F4) {
        if (QWindow *window = QGuiApplication::focusWindow())
            QMetaObject::invokeMethod(
                window, [window] { window->close(); }, Qt::QueuedConnection);
    }
    return false;
}
