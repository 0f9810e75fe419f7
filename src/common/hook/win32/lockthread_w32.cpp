#include "common/hook/win32/lockthread_w32.h"

#include <wtsapi32.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace w32 {

namespace {

constexpr wchar_t kWindowClass[] = L"ValmoraLockWindow";
constexpr UINT_PTR kRecheckTimer = 1;
constexpr UINT_PTR kSettleTimer = 2;
// The shell makes the taskbars of new monitors, and the secondary taskbars after a restart, some time after the
// broadcast that announces the change: one more look once it has settled.
constexpr UINT kSettleMs = 1000;
constexpr UINT kDropForTest = WM_APP + 1;
// The hook procedure's wake-up: swallowed keys are waiting in its ring.
constexpr UINT kKeysSwallowed = WM_APP + 2;

// The process-wide lock thread. Started and stopped under g_control; its window procedure reads g_setup, which
// does not change while the thread runs.
std::mutex g_control;
std::thread g_thread;
DWORD g_threadId = 0;
HWND g_window = nullptr;
LockThreadSetup g_setup;
// Only the lock thread touches these two.
bool g_sessionEnded = false;
bool g_renewalFailing = false;
// Set by this process only: another program can send the window kDropForTest, but cannot set this.
std::atomic<bool> g_dropRequested{false};

void note(const char *text)
{
    if (g_setup.note)
        g_setup.note(text);
}

void keepDesktop()
{
    if (g_setup.keepDesktop)
        g_setup.keepDesktop();
}

void recheck()
{
    // Windows removes a low-level hook whose procedure kept it waiting past LowLevelHooksTimeout, silently: no
    // call fails and no message says so, and the events it saw last say nothing either (comparing them with
    // GetLastInputInfo cannot tell a key the filter missed from a mouse move). So the filter is not asked
    // whether it is still there: it is installed anew, and the old handle's removal tells whether the system
    // had removed it already.
    const FilterRenewal renewal = renewKeyboardFilter();
    const DWORD error = GetLastError();
    if (renewal == FilterRenewal::WasDropped) {
        note("Keyboard filter was removed by the system: installed again");
        if (g_setup.filterDropped)
            g_setup.filterDropped();
    }
    if (renewal == FilterRenewal::Failed && !g_renewalFailing) {
        char text[80];
        std::snprintf(text, sizeof(text), "Keyboard filter could not be renewed, error %lu", error);
        note(text);
    }
    if (renewal == FilterRenewal::Renewed && g_renewalFailing)
        note("Keyboard filter renewed again");
    g_renewalFailing = renewal == FilterRenewal::Failed;
    keepDesktop();
}

void endSession(HWND window)
{
    if (g_sessionEnded)
        return;
    g_sessionEnded = true;
    KillTimer(window, kRecheckTimer);
    KillTimer(window, kSettleTimer);
    removeKeyboardFilter();
    note("Session is ending: the lock is undone");
    if (g_setup.sessionEnding)
        g_setup.sessionEnding();
}

void drainKeys()
{
    if (const unsigned lost = drainSwallowedKeys(g_setup.swallowed)) {
        char text[80];
        std::snprintf(text, sizeof(text), "%u swallowed key events not logged: too many at once", lost);
        note(text);
    }
}

void sessionChanged(WPARAM code)
{
    const SessionEvent event = sessionEvent(code);
    if (event == SessionEvent::None || g_sessionEnded)
        return;
    char text[80];
    std::snprintf(text, sizeof(text), "Session change %u: %s", static_cast<unsigned>(code), sessionEventText(event));
    note(text);
    if (g_setup.sessionChanged)
        g_setup.sessionChanged(event, static_cast<DWORD>(code));
}

UINT taskbarCreatedMessage()
{
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == taskbarCreatedMessage() || message == WM_DISPLAYCHANGE) {
        if (!g_sessionEnded) {
            keepDesktop();
            SetTimer(window, kSettleTimer, kSettleMs, nullptr);
        }
        return message == WM_DISPLAYCHANGE ? 0 : DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_TIMER:
        if (wParam == kSettleTimer) {
            KillTimer(window, kSettleTimer);
            keepDesktop();
        } else if (wParam == kRecheckTimer) {
            recheck();
        }
        return 0;
    case WM_QUERYENDSESSION:
        // Another program may still refuse and the session go on: the lock holds until the end is certain.
        return TRUE;
    case WM_ENDSESSION:
        // Once this returns the process may be ended without another message; the user interface thread,
        // which may be stalled, is not relied on to undo anything.
        if (wParam)
            endSession(window);
        return 0;
    case kKeysSwallowed:
        drainKeys();
        return 0;
    case WM_WTSSESSION_CHANGE:
        sessionChanged(wParam);
        return 0;
    case WM_CLOSE:
        // Any program can send this to any window; the lock ends only by hookKeyboard(false).
        return 0;
    case kDropForTest:
        if (g_dropRequested.exchange(false)) {
            dropKeyboardFilterForTest();
            SetTimer(window, kRecheckTimer, g_setup.recheckMs, nullptr);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND makeWindow()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    // Top-level, never shown: broadcasts (the session's end, "TaskbarCreated", WM_DISPLAYCHANGE) reach top-level
    // windows only, not message-only ones. A tool window stays out of the taskbar and of Alt+Tab.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
    // A client started with higher rights than the shell would not hear its broadcast otherwise.
    if (window)
        ChangeWindowMessageFilterEx(window, taskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
    return window;
}

// The promise lives on this thread's stack: the starting thread may have moved on as soon as it is kept.
void run(std::promise<DWORD> started)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's message queue, before anyone posts to it
    g_sessionEnded = false;
    g_renewalFailing = false;
    HWND window = makeWindow();
    if (!window) {
        started.set_value(GetLastError());
        return;
    }
    // Above every thread of normal programs: the filter answers each key of the desktop, and one that waited
    // behind a busy machine past the system's limit would be removed.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        char text[80];
        std::snprintf(text, sizeof(text), "Lock thread not time-critical, error %lu", GetLastError());
        note(text);
    }
    if (!installKeyboardFilter(window, kKeysSwallowed)) {
        const DWORD error = GetLastError();
        DestroyWindow(window);
        started.set_value(error);
        return;
    }
    // Only this session's changes: another session's are none of the exam's business.
    const bool sessionWatched = WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != FALSE;
    if (!sessionWatched) {
        char text[80];
        std::snprintf(text, sizeof(text), "Session changes not watched, error %lu", GetLastError());
        note(text);
    }
    SetTimer(window, kRecheckTimer, g_setup.recheckMs, nullptr);
    g_window = window;
    g_threadId = GetCurrentThreadId();
    started.set_value(ERROR_SUCCESS);

    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);

    removeKeyboardFilter();
    drainKeys();
    if (sessionWatched)
        WTSUnRegisterSessionNotification(window);
    DestroyWindow(window);
}

bool start(const LockThreadSetup &setup)
{
    if (g_thread.joinable())
        return true;
    g_setup = setup;
    std::promise<DWORD> started;
    std::future<DWORD> result = started.get_future();
    g_thread = std::thread(run, std::move(started));
    const DWORD error = result.get();
    if (error == ERROR_SUCCESS)
        return true;
    g_thread.join();
    SetLastError(error);
    return false;
}

void stop()
{
    if (!g_thread.joinable())
        return;
    // A thread message rather than one to the window: the window answers what any program may send it.
    PostThreadMessageW(g_threadId, WM_QUIT, 0, 0);
    g_thread.join();
    g_window = nullptr;
    g_threadId = 0;
}

} // namespace

SessionEvent sessionEvent(WPARAM code)
{
    switch (code) {
    case WTS_CONSOLE_DISCONNECT:
        return SessionEvent::ConsoleDisconnected;
    case WTS_REMOTE_CONNECT:
        return SessionEvent::RemoteConnected;
    case WTS_SESSION_LOCK:
        return SessionEvent::Locked;
    case WTS_SESSION_REMOTE_CONTROL:
        return SessionEvent::RemoteControlled;
    default:
        // The way back (a connect to the console, an unlock, a remote disconnect) follows one of the above,
        // which was reported; logon and logoff end the exam through the session's end.
        return SessionEvent::None;
    }
}

const char *sessionEventText(SessionEvent event)
{
    switch (event) {
    case SessionEvent::None:
        return "";
    case SessionEvent::ConsoleDisconnected:
        return "the session left the console (switch user, or another session took the screen)";
    case SessionEvent::RemoteConnected:
        return "a remote connection to this session";
    case SessionEvent::Locked:
        return "the session was locked";
    case SessionEvent::RemoteControlled:
        return "the remote control of this session changed";
    }
    return "";
}

bool hookKeyboard(bool enable, const LockThreadSetup &setup)
{
    std::lock_guard<std::mutex> lock(g_control);
    if (!enable) {
        stop();
        return true;
    }
    return start(setup);
}

HWND lockWindow()
{
    std::lock_guard<std::mutex> lock(g_control);
    return g_window;
}

void flushSwallowedKeys()
{
    if (HWND window = lockWindow())
        SendMessageW(window, kKeysSwallowed, 0, 0);
}

void simulateFilterDropped()
{
    if (HWND window = lockWindow()) {
        g_dropRequested = true;
        SendMessageW(window, kDropForTest, 0, 0);
    }
}

} // namespace w32
