#pragma once

// Win32 core of the lock's own thread, free of Qt so that the wine harness runs it for real. The thread hosts the
// keyboard filter and a hidden top-level window that hears what the desktop broadcasts: the session ending, the
// shell's taskbar created anew, the monitors changed. The user interface thread may stall (a page's script, a
// slow dialog); this thread only ever waits for its next message, so the filter answers within the system's
// time limit and the session's end is heard even when the interface hangs.

#include "common/hook/win32/keyboard_w32.h"

#include <windows.h>

namespace w32 {

// A line for the log, in English.
using NoteFn = void (*)(const char *text);

// What a change of the session (WM_WTSSESSION_CHANGE) means for the lock. Win+L and Switch user are carried out
// by the system before any keyboard filter sees a key; only the policies keep them closed, and these tell
// when something got past them all the same.
enum class SessionEvent
{
    None,                // nothing that takes the screen from the exam (a logon, an unlock, a connect)
    ConsoleDisconnected, // the session left the monitor and keyboard: Switch user, or another session took them
    RemoteConnected,     // someone connected to this session from another computer
    Locked,              // the session was locked: the lock screen is over the exam
    RemoteControlled,    // the session's remote control (shadowing) was switched on or off
};

// The meaning of a WTS_* code.
SessionEvent sessionEvent(WPARAM code);

// The event's line for the log ("session locked"), empty for None.
const char *sessionEventText(SessionEvent event);

// What the thread hands to the rest of the process. Every function is called on the lock thread: none may wait
// for another thread (post the work instead), and none may start or stop the lock thread.
struct LockThreadSetup
{
    SwallowedKeyFn swallowed = nullptr;
    NoteFn note = nullptr;
    // The taskbars may have come back: the shell made them anew ("TaskbarCreated"), the monitors changed, or a
    // re-check is due.
    void (*keepDesktop)() = nullptr;
    // The session ends for sure (WM_ENDSESSION with TRUE): undo what the lock changed outside this process, now,
    // before returning, for the process is ended right after. The filter is already removed by then. Any
    // program can send the window that message, too: the process must not go on as if still locked.
    void (*sessionEnding)() = nullptr;
    // The system had removed the keyboard filter (it kept the system waiting too long) and a re-check found it
    // gone: keys went past it in between, which the invigilator must hear of. The filter is installed again.
    void (*filterDropped)() = nullptr;
    // A change of the session that took the screen from the exam, with the code as the system sent it.
    void (*sessionChanged)(SessionEvent event, DWORD code) = nullptr;
    // How often the filter is renewed and keepDesktop called: a drop lets keys pass until the next renewal.
    UINT recheckMs = 1000;
};

// Starts (true) the lock thread, which runs at time-critical priority (a busy machine must not keep the filter
// waiting past the system's limit), installs the keyboard filter and registers for the session's changes, or
// stops it (false): the filter is removed
// and the thread has ended when this returns. Starting a running thread or stopping none does nothing. Returns
// false when the filter or the thread's window could not be made (GetLastError() tells why); nothing runs then.
bool hookKeyboard(bool enable, const LockThreadSetup &setup = {});

// The thread's hidden window while it runs (with the filter installed), else null: whether the lock holds the
// keyboard, and for the harness, which sends it the desktop's messages.
HWND lockWindow();

// Has the thread hand on what its filter swallowed so far (the hook procedure only records it); returns once
// done. For the harness, which checks the swallowed keys right after sending them.
void flushSwallowedKeys();

// Has the thread remove its filter's hook as the system does with a hook that kept it waiting, and restarts the
// re-check interval; returns once done.
void simulateFilterDropped();

} // namespace w32
