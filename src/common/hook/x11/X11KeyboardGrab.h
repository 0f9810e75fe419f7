#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

#include <xcb/xcb.h>

// The X11 keyboard filter: an active keyboard grab, so that no other program (the window manager with its
// shortcuts included) receives a key while the exam runs, and a native event filter that passes every key event
// through the rule table before the framework sees it.
//
// The framework releases the grab by itself when one of its pop-ups (a context menu, for instance) closes: the
// grab is taken again right behind that release. Another program may hold a grab of its own at the moment this
// one is taken: the grab is taken again as soon as a loss shows, and checked every quarter second.
class X11KeyboardGrab : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    X11KeyboardGrab(xcb_connection_t *connection, xcb_window_t root, QObject *parent = nullptr);
    ~X11KeyboardGrab() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Whether the last try took the keyboard; tries go on every quarter second while another program holds it.
    bool held() const { return m_held; }

private:
    void grab();
    bool filterKey(const xcb_key_press_event_t *event);

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    QTimer m_keeper;
    bool m_refusalLogged = false;
    bool m_held = false;
};
