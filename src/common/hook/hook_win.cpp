#include "common/hook/hook.h"
#include "common/hook/hook_internal.h"

#include "common/hook/PolicyOutcome.h"
#include "common/hook/SessionEnd.h"

#include "common/hook/win32/accessibility_w32.h"
#include "common/hook/win32/desktop_w32.h"
#include "common/hook/win32/keyboard_w32.h"
#include "common/hook/win32/lockthread_w32.h"
#include "common/hook/win32/policies_w32.h"
#include "common/hook/win32/taskbar_w32.h"
#include "common/service/win32/serviceclient_w32.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWindow>
#include <QtPlatformHeaders/QWindowsWindowFunctions>

#include <algorithm>
#include <string>
#include <utility>

namespace util {

namespace {

HWND nativeWindow(QWindow *window)
{
    // Creates the native window when it does not exist yet: the restrictions are applied while the main window
    // is being built, before it is shown, and must hold from its first frame.
    return reinterpret_cast<HWND>(window->winId());
}

// While the capture protection is on, every top-level window the client makes later (a dialog, a pop-up, a
// menu) gets it as its native window comes into being: a capture must not show a box the main window keeps out.
class CaptureGuard : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && !window->parent() && !w32::setDisplayAffinity(nativeWindow(window), true))
                qWarning() << "Display affinity not set on" << window->objectName() << "error" << GetLastError();
        }
        return QObject::eventFilter(watched, event);
    }
};

QPointer<CaptureGuard> g_captureGuard;

// The privileged service, where one is installed: a standard account may only read its own policy values, so the
// service writes them. The connection stays open while the client is locked; its end, however the client ends,
// has the service undo the lock.
w32::ServiceConnection g_service;
constexpr DWORD kServiceConnectMs = 2000;
constexpr DWORD kServiceReplyMs = 5000;
// Why the policy values are not in place while locked ("policies not applied: ..."); empty while they are. Since
// when, for the invigilator.
QString g_policiesMissing;
QString g_policiesMissingAt;
// What the lock thread saw break the lock: each time the system was found to have removed the keyboard filter
// (one a re-check at most), and each change of the session that took the screen from the exam; the first few of
// each kind, so that a flood of one leaves room for the others.
std::vector<LockIncident> g_filterDrops;
std::vector<LockIncident> g_sessionChanges;
// A hook timeout found too short at lock, which may have been in force before it was raised.
std::vector<LockIncident> g_hookTimeout;
constexpr std::size_t kMaxIncidentsOfAKind = 10;

void addIncident(std::vector<LockIncident> &kind, LockIncident incident)
{
    if (kind.size() < kMaxIncidentsOfAKind)
        kind.push_back(std::move(incident));
}

// The service's connection for the rules of PolicyOutcome.h, each call waiting up to `replyMs`.
policy::ServiceLink serviceLink(DWORD replyMs)
{
    policy::ServiceLink link;
    link.connect = [] { return g_service.connect(w32::kServicePipe, kServiceConnectMs); };
    link.error = [] { return g_service.error(); };
    link.call = [replyMs](const service::Request &request) { return g_service.call(request, replyMs); };
    link.connected = [] { return g_service.connected(); };
    link.close = [] { g_service.close(); };
    return link;
}

// The lock thread's sinks. They run on the lock thread, which must never wait: what they have to say is posted
// to the application's thread, which writes the log.
template <typename Write>
void post(Write write)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(write), Qt::QueuedConnection);
}

void postSwallowed(const char *sequence)
{
    post([sequence = std::string(sequence)] { detail::logSwallowedKey(sequence.c_str()); });
}

void postNote(const char *text)
{
    post([line = QString::fromLatin1(text)] { qInfo().noquote() << line; });
}

void postFilterDropped()
{
    post([at = incidentTime()] {
        addIncident(g_filterDrops, {QStringLiteral("keyboard"), QStringLiteral("键盘锁曾被系统移除"),
                                    QStringLiteral("the low-level keyboard filter was gone at a re-check and was "
                                                   "installed again; keys in between were not filtered"),
                                    at});
    });
}

QString sessionTitle(w32::SessionEvent event)
{
    switch (event) {
    case w32::SessionEvent::ConsoleDisconnected:
        return QStringLiteral("会话曾离开本机屏幕（切换用户或其他会话）");
    case w32::SessionEvent::RemoteConnected:
        return QStringLiteral("有远程连接接入本会话");
    case w32::SessionEvent::Locked:
        return QStringLiteral("会话曾被锁定");
    case w32::SessionEvent::RemoteControlled:
        return QStringLiteral("本会话的远程控制状态改变");
    case w32::SessionEvent::None:
        break;
    }
    return QString();
}

void postSessionChanged(w32::SessionEvent event, DWORD code)
{
    post([event, code, at = incidentTime()] {
        addIncident(g_sessionChanges,
                    {QStringLiteral("session"), sessionTitle(event),
                     QStringLiteral("%1 (WTS code %2)").arg(QLatin1String(w32::sessionEventText(event))).arg(code),
                     at});
    });
}

void checkHookTimeout()
{
    const w32::HookTimeoutCheck check = w32::raiseHookTimeout();
    if (check.error != ERROR_SUCCESS) {
        qWarning() << "LowLevelHooksTimeout not checked or raised, error" << check.error;
        return;
    }
    if (!check.present) {
        qInfo() << "LowLevelHooksTimeout not set: the system's default holds";
        return;
    }
    if (!check.raised) {
        qInfo() << "LowLevelHooksTimeout" << check.foundMs << "ms";
        return;
    }
    qWarning() << "LowLevelHooksTimeout was" << check.foundMs << "ms: raised to" << w32::kMinHookTimeoutMs
               << "ms while locked";
    if (g_hookTimeout.empty())
        addIncident(g_hookTimeout, {QStringLiteral("keyboard"), QStringLiteral("键盘锁的系统超时曾被调短"),
                                    QStringLiteral("LowLevelHooksTimeout was %1 ms, under which the system removes "
                                                   "the keyboard filter; raised to %2 ms")
                                        .arg(check.foundMs)
                                        .arg(w32::kMinHookTimeoutMs),
                                    incidentTime()});
}

void keepDesktop()
{
    if (const int hidden = w32::keepTaskBarsHidden())
        post([hidden] { qInfo() << "Taskbars shown while locked, hidden again:" << hidden; });
}

// On the lock thread, as the session ends.
void undoAtSessionEnd()
{
    if (const LONG error = w32::restoreHookTimeout())
        post([error] { qWarning() << "LowLevelHooksTimeout not restored, error" << error; });
    SessionEndUndo undo;
    undo.clearOwnPolicies = [] { w32::setPolicies(false); };
    undo.restoreHotKeys = [] { w32::suppressAccessibilityHotKeys(false); };
    undo.showTaskBars = [] { w32::hideTaskBar(false); };
    undo.quit = [] { post([] { QCoreApplication::quit(); }); };
    undoLockAtSessionEnd(serviceLink(kServiceConnectMs), undo);
}

} // namespace

void hookKeyboard(bool enable)
{
    w32::LockThreadSetup setup;
    setup.swallowed = postSwallowed;
    setup.note = postNote;
    setup.keepDesktop = keepDesktop;
    setup.sessionEnding = undoAtSessionEnd;
    setup.filterDropped = postFilterDropped;
    setup.sessionChanged = postSessionChanged;
    if (enable)
        checkHookTimeout();
    if (!w32::hookKeyboard(enable, setup) && enable)
        qCritical() << "Keyboard filter not installed, error" << GetLastError();
    if (!enable) {
        if (const LONG error = w32::restoreHookTimeout())
            qWarning() << "LowLevelHooksTimeout not restored, error" << error;
    }
}

bool keyboardHeld()
{
    // No program can hold the keyboard from a low-level filter: installed, it sees every key first. The lock
    // thread's window exists exactly while the thread runs with the filter installed.
    return w32::lockWindow() != nullptr;
}

void lockServerKeys(bool)
{
    // Windows carries out no key before the keyboard filter but Ctrl+Alt+Del, whose screen the policies cover,
    // and has no terminals to switch to.
}

std::vector<LockIncident> lockIncidents()
{
    std::vector<LockIncident> incidents = policy::incidents(g_policiesMissing, g_policiesMissingAt);
    for (const std::vector<LockIncident> *kind : {&g_filterDrops, &g_sessionChanges, &g_hookTimeout})
        incidents.insert(incidents.end(), kind->begin(), kind->end());
    // The times are ISO 8601 in UTC, which sort as text.
    std::stable_sort(incidents.begin(), incidents.end(),
                     [](const LockIncident &a, const LockIncident &b) { return a.at < b.at; });
    return incidents;
}

void watchWindows(bool)
{
    // The client's window is topmost (setTopMost) and the keyboard filter keeps the others from being brought up.
}

void hideTaskBar(bool hide)
{
    if (hide)
        qInfo() << "Taskbars hidden:" << w32::hideTaskBar(true);
    else
        qInfo() << "Taskbars shown again:" << w32::hideTaskBar(false);
}

void setPolicies(bool enable)
{
    const policy::Outcome outcome = policy::switchPolicies(enable, serviceLink(kServiceReplyMs), [enable] {
        // The registry functions return their error; they do not set the thread's last error.
        return QString::fromStdString(w32::writePolicies(HKEY_CURRENT_USER, std::wstring(), enable).failures());
    });
    for (const policy::LogLine &line : outcome.log) {
        if (line.type == QtWarningMsg)
            qWarning().noquote() << line.text;
        else
            qInfo().noquote() << line.text;
    }
    if (outcome.missing.isEmpty())
        g_policiesMissingAt.clear();
    else if (g_policiesMissing.isEmpty())
        g_policiesMissingAt = incidentTime();
    g_policiesMissing = outcome.missing;
    // Restored from the user's saved flags when this process did not switch them off: a repair after a crash.
    if (!w32::suppressAccessibilityHotKeys(enable))
        qWarning() << (enable ? "Accessibility hot keys not all switched off, error"
                              : "Accessibility hot keys not all restored, error")
                   << GetLastError();
}

void inhibitPower(bool enable)
{
    // No logind here: the lock on Windows is the keyboard filter, the hidden taskbars and the policy values.
    qDebug() << "inhibitPower" << enable << "- nothing to hold on Windows";
}

void setDisplayAffinity(QWindow *window, bool enable)
{
    // Windows refuses it without desktop composition; the exam then runs capturable, which support must know.
    if (window && !w32::setDisplayAffinity(nativeWindow(window), enable) && enable)
        qWarning() << "Display affinity not set, error" << GetLastError();
    if (!enable) {
        delete g_captureGuard;
        // Only windows that exist: clearing must not create the native window of one that was never shown.
        for (QWindow *other : QGuiApplication::topLevelWindows()) {
            if (other != window && other->handle())
                w32::setDisplayAffinity(nativeWindow(other), false);
        }
        return;
    }
    for (QWindow *other : QGuiApplication::topLevelWindows()) {
        if (other != window && other->handle() && !w32::setDisplayAffinity(nativeWindow(other), true))
            qWarning() << "Display affinity not set on" << other->objectName() << "error" << GetLastError();
    }
    if (!g_captureGuard && QCoreApplication::instance()) {
        g_captureGuard = new CaptureGuard(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(g_captureGuard);
    }
}

void clipCursor(const QRect *rect)
{
    if (!rect) {
        w32::clipCursor(nullptr);
        return;
    }
    qDebug() << "clipCursor" << *rect;
    // The rectangle names the window; the clip is the window's own rectangle as the system has it, in physical
    // pixels. At 150 % the framework's geometry is two thirds of the window each way, and clipped to it the
    // cursor would be trapped in a corner of the screen.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->handle() && window->geometry() == *rect) {
            if (!w32::clipCursorTo(nativeWindow(window)))
                qWarning() << "Cursor not confined to" << window->objectName() << "error" << GetLastError();
            return;
        }
    }
    qWarning() << "clipCursor: no window of the client covers" << *rect;
}

void coverScreen(QWindow *window, QScreen *screen)
{
    // The monitor's own rectangle: the framework's coordinates of a further screen are scaled by that screen's
    // factor from an origin of their own, and a cover placed by them may leave a strip of the desktop bare.
    if (!window || !screen)
        return;
    const std::wstring device = screen->name().toStdWString();
    if (!w32::coverMonitor(nativeWindow(window), device.c_str())) {
        qWarning().noquote() << "Monitor" << screen->name() << "not found: covered in the framework's coordinates";
        window->setGeometry(screen->geometry());
    }
}

namespace {

// While a window is kept topmost, it is brought back should anything minimise it (a shortcut the filter missed,
// another program's ShowWindow): a minimised exam leaves the desktop to the candidate.
class MinimiseGuard : public QObject
{
public:
    explicit MinimiseGuard(QWindow *window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("valmoraMinimiseGuard"));
        connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            if (state == Qt::WindowMinimized)
                // After the framework has finished with the state change it is reporting.
                QMetaObject::invokeMethod(this, &MinimiseGuard::restore, Qt::QueuedConnection);
        });
    }

private:
    void restore()
    {
        if (w32::restoreIfMinimised(nativeWindow(m_window)))
            qWarning().noquote() << "Window" << m_window->objectName() << "was minimised while locked: restored";
    }

    QWindow *m_window;
};

} // namespace

void setTopMost(QWindow *window, bool flag)
{
    if (!window)
        return;
    w32::setTopMost(nativeWindow(window), flag);
    QObject *guard = window->findChild<QObject *>(QStringLiteral("valmoraMinimiseGuard"), Qt::FindDirectChildrenOnly);
    if (flag && !guard)
        new MinimiseGuard(window);
    if (!flag)
        delete guard;
}

void setBorderInFullScreen(QWindow *window)
{
    // Windows may give a borderless full-screen OpenGL window the whole screen, and then nothing shows above it,
    // not even the client's own dialogs. The helper does nothing when the platform has no such function.
    if (!window)
        return;
    nativeWindow(window);
    QWindowsWindowFunctions::setHasBorderInFullScreen(window, true);
}

LockSupport lockSupport(QString *)
{
    return LockSupport::Available;
}

QString sessionKind()
{
    return QStringLiteral("windows");
}

} // namespace util
