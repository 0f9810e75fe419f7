#pragma once

#include "common/hook/hook.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <xcb/xcb.h>

#include <vector>

// Keeps other programs' windows from covering the locked client on X11. The window manager keeps the client
// above the windows it manages, but a window that bypasses it (override-redirect: a pop-up, a tooltip, an
// on-screen display) maps wherever its program puts it, and may show notes over the exam.
//
// Every window that appears, moves or changes place in the stacking order of the root window is heard at once
// (the root's substructure events), and the order is read again every second as well. A mapped window of another
// program that lies above one of the client's windows and overlaps it is put back under it, logged with its owner
// where the window names one (_NET_WM_PID, WM_CLASS), and kept as an incident for the invigilator. The client's
// own windows (its dialogs, the covers of the other screens, the web engine's pop-ups and tool tips) are those
// made on this process's X connection, which the server marks in each window's id; they never count.
class X11WindowWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Incidents kept: the first windows found, one each; later ones are logged only.
    static constexpr int kMaxIncidents = 10;

    X11WindowWatch(xcb_connection_t *connection, xcb_window_t root, QObject *parent = nullptr);
    ~X11WindowWatch() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    // Reads the stacking order now, and puts back what covers the client.
    void check();

    // The windows found over the client since the watch began, oldest first.
    const std::vector<util::LockIncident> &incidents() const { return m_incidents; }

private:
    struct Owner
    {
        bool ours = false;
        bool inputMethod = false;       // the input method's candidate window, which must show over the exam
        xcb_window_t client = XCB_NONE; // the window inside a window manager's frame, else the window itself
        QString description;            // for the log and the invigilator
    };

    void selectEvents();
    bool ownedHere(xcb_window_t window) const;
    Owner ownerOf(xcb_window_t window);
    void putUnder(xcb_window_t intruder, xcb_window_t client, xcb_window_t below);

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    std::uint32_t m_idBase = 0;
    std::uint32_t m_idMask = 0;
    bool m_addedSubstructure = false; // the root's substructure events are this watch's alone
    QTimer m_soon;                    // gathers a burst of events into one look
    QTimer m_backstop;
    QHash<xcb_window_t, Owner> m_owners; // the root's children seen mapped, by id
    QSet<xcb_window_t> m_reported;
    std::vector<util::LockIncident> m_incidents;
    bool m_overflowLogged = false;
};
