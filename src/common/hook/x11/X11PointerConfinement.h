#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

// Keeps the X11 pointer inside one window: an active pointer grab confined to it, which even a warp of the
// pointer cannot leave. Events keep going to the client's windows as usual.
//
// The framework's pop-ups take the pointer grab over and release it when they close: the confinement is taken
// again right behind that release, and every quarter second while it lasts. It ends by itself when its window
// goes away.
class X11PointerConfinement : public QObject
{
    Q_OBJECT

public:
    X11PointerConfinement(xcb_connection_t *connection, QObject *parent = nullptr);
    ~X11PointerConfinement() override;

    void confine(QWindow *window);
    void release();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void grab();

    xcb_connection_t *m_connection;
    QPointer<QWindow> m_window;
    QTimer m_keeper;
    bool m_refusalLogged = false;
};
