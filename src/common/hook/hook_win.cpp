#include "common/hook/hook.h"
#include "common/hook/hook_internal.h"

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
// Why the policy values are not in place while locked ("policies not applied: ..."); empty while they are.
QString g_policiesMissing;

service::Request policyRequest(bool enable)
{
    service::Request request;
    request.command = enable ? service::Command::Lock : service::Command::Unlock;
    return request;
}

// Asks the service; false when there is none or it could not write them. A connection the service dropped (it was
// restarted) is made again once.
bool policiesThroughService(bool enable, QString *why)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!g_service.connect(w32::kServicePipe, kServiceConnectMs)) {
            if (g_service.error() == ERROR_FILE_NOT_FOUND)
                qInfo() << "No Valmora service here: the client writes the policy values itself";
            else
                qWarning() << "Valmora service not reached, error" << g_service.error();
            return false;
        }
        const service::Reply reply = g_service.call(policyRequest(enable), kServiceReplyMs);
        // The call closes a connection that broke; one the service answered on stays open.
        const bool answered = reply.ok || g_service.connected();
        if (!enable)
            g_service.close();
        if (reply.ok) {
            qInfo().noquote() << "Valmora service:" << QString::fromStdString(reply.text);
            return true;
        }
        if (answered || attempt == 1) {
            *why = QString::fromStdString(reply.text);
            qWarning().noquote() << "Valmora service:" << *why << "error" << reply.code;
            return false;
        }
    }
    return false;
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

void keepDesktop()
{
    if (const int hidden = w32::keepTaskBarsHidden())
        post([hidden] { qInfo() << "Taskbars shown while locked, hidden again:" << hidden; });
}

// The session's end does not wait for the application's thread, so the lock thread undoes, by itself, what would
// outlive the process: the policy values stay in the user's registry, the taskbars stay hidden until the shell
// restarts. The hot keys' session flags would go with the session, and are restored all the same.
void undoLockAtSessionEnd()
{
    if (g_service.connected())
        g_service.call(policyRequest(false), kServiceConnectMs);
    g_service.close();
    w32::setPolicies(false);
    w32::suppressAccessibilityHotKeys(false);
    w32::hideTaskBar(false);
    // The system ends the process right after. Should it not (another program sent the message), the client
    // ends as it does when its own windows are told, and never runs on with the lock undone.
    post([] { QCoreApplication::quit(); });
}

} // namespace

void hookKeyboard(bool enable)
{
    w32::LockThreadSetup setup;
    setup.swallowed = postSwallowed;
    setup.note = postNote;
    setup.keepDesktop = keepDesktop;
    setup.sessionEnding = undoLockAtSessionEnd;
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
    if (g_policiesMissing.isEmpty())
        return {};
    return {LockIncident{QStringLiteral("policies"), QStringLiteral("桌面策略未生效"), g_policiesMissing}};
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
    QString serviceWhy;
    bool applied = policiesThroughService(enable, &serviceWhy);
    if (!applied) {
        // The registry functions return their error; they do not set the thread's last error.
        const w32::PolicyResults results = w32::writePolicies(HKEY_CURRENT_USER, std::wstring(), enable);
        applied = results.allWritten();
        if (!applied) {
            g_policiesMissing = QStringLiteral("%1: %2").arg(enable ? QStringLiteral("policies not applied")
                                                                    : QStringLiteral("policies not cleared"),
                                                             QString::fromStdString(results.failures()));
            if (!serviceWhy.isEmpty())
                g_policiesMissing += QStringLiteral("; service: ") + serviceWhy;
            qWarning().noquote() << g_policiesMissing;
        }
    }
    if (applied || !enable)
        g_policiesMissing.clear();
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
    // QRect's right and bottom are the last pixels inside; Win32 wants the first ones outside.
    const RECT clip{rect->left(), rect->top(), rect->right() + 1, rect->bottom() + 1};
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
