#include "common/hook/hook.h"
#include "common/hook/hook_internal.h"

#include "common/hook/CursorClip.h"
#include "common/hook/PolicyOutcome.h"
#include "common/hook/SessionEnd.h"

#include "common/hook/win32/accessibility_w32.h"
#include "common/hook/win32/desktop_w32.h"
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
#include <QWindow>
#include <QtPlatformHeaders/QWindowsWindowFunctions>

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
// Each time the system was found to have removed the keyboard filter; the first few, one a re-check at most.
std::vector<LockIncident> g_filterDrops;
constexpr std::size_t kMaxFilterDrops = 10;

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
        if (g_filterDrops.size() < kMaxFilterDrops)
            g_filterDrops.push_back({QStringLiteral("keyboard"), QStringLiteral("键盘锁曾被系统移除"),
                                     QStringLiteral("the low-level keyboard filter was gone at a re-check and was "
                                                    "installed again; keys in between were not filtered"),
                                     at});
    });
}

void keepDesktop()
{
    if (const int hidden = w32::keepTaskBarsHidden())
        post([hidden] { qInfo() << "Taskbars shown while locked, hidden again:" << hidden; });
}

// On the lock thread, as the session ends.
void undoAtSessionEnd()
{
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
    if (!w32::hookKeyboard(enable, setup) && enable)
        qCritical() << "Keyboard filter not installed, error" << GetLastError();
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
    incidents.insert(incidents.end(), g_filterDrops.begin(), g_filterDrops.end());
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
    const ClipEdges edges = clipEdges(*rect);
    const RECT clip{edges.left, edges.top, edges.right, edges.bottom};
    w32::clipCursor(&clip);
}

void setTopMost(QWindow *window, bool flag)
{
    if (window)
        w32::setTopMost(nativeWindow(window), flag);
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
