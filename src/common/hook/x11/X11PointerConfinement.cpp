/*
 * Holds an active pointer grab on one window while the timer runs; a running timer is the only
 * mark that a confinement is on. confine() sets the window, starts the timer and grabs at once.
 * The timer and the hiding of any pop-up then take the grab again, until release() or a vanished
 * window ends it.
 */
#include "common/hook/x11/X11PointerConfinement.h"

#include "common/hook/x11/X11Desktop.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>

X11PointerConfinement::X11PointerConfinement(xcb_connection_t *connection, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    m_keeper.setInterval(250);
    connect(&m_keeper, &QTimer::timeout, this, &X11PointerConfinement::grab);
    QCoreApplication::instance()->installEventFilter(this);
}

X11PointerConfinement::~X11PointerConfinement()
{
    release();
}

void X11PointerConfinement::confine(QWindow *window)
{
    m_window = window;
    m_keeper.start();
    grab();
}

void X11PointerConfinement::release()
{
    // With no confinement running there is nothing to ungrab, so calling this twice, or from the
    // destructor after grab() stopped the timer, does nothing.
    if (!m_keeper.isActive())
        return;
    m_keeper.stop();
    m_window.clear();
    x11::ungrabPointer(m_connection);
}

bool X11PointerConfinement::eventFilter(QObject *watched, QEvent *event)
{
    if (m_keeper.isActive() && event->type() == QEvent::Hide && watched->isWindowType() &&
        static_cast<QWindow *>(watched)->type() == Qt::Popup)
        grab();
    return false;
}

void X11PointerConfinement::grab()
{
    // A destroyed window has taken its grab with it; nothing is left to release.
    if (!m_window || !m_window->handle()) {
        // Stopping the timer alone ends the confinement, so a later release() returns early.
        m_keeper.stop();
        return;
    }
    const std::uint8_t status = x11::grabPointer(m_connection, static_cast<xcb_window_t>(m_window->winId()));
    // A refusal is logged once until a grab succeeds again.
    if (status != XCB_GRAB_STATUS_SUCCESS && !m_refusalLogged) {
        qWarning() << "Pointer grab refused:" << x11::grabStatusText(status) << "- trying again";
        m_refusalLogged = true;
    } else if (status == XCB_GRAB_STATUS_SUCCESS) {
        m_refusalLogged = false;
    }
}
