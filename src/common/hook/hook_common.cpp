#include "common/hook/hook.h"
#include "common/hook/hook_internal.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace util {

namespace detail {
void logSwallowedKey(const char *sequence)
{
    qInfo().noquote() << "KeySequence is been abort" << QString::fromLatin1(sequence);
}
} // namespace detail

namespace {

// The process-wide handle of the clipboard guard while the lock holds; a child of the application object.
QPointer<QObject> g_clipboardGuard;

const char *modeName(QClipboard::Mode mode)
{
    return mode == QClipboard::Selection ? "Primary selection" : "Clipboard";
}

// Empties one of the two clipboards when it holds anything; says so, with the size of its text only.
void empty(QClipboard *clipboard, QClipboard::Mode mode)
{
    const QMimeData *data = clipboard->mimeData(mode);
    if (!data || data->formats().isEmpty())
        return;
    const int characters = clipboard->text(mode).size();
    clipboard->clear(mode);
    qInfo().noquote() << modeName(mode) << "emptied, it held" << characters << "characters of text";
}

} // namespace

void cleanClipBoard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    empty(clipboard, QClipboard::Clipboard);
    // X11's second clipboard: whatever was last selected pastes with the middle button.
    if (clipboard->supportsSelection())
        empty(clipboard, QClipboard::Selection);
}

void guardClipboard(bool enable)
{
    if (!enable) {
        delete g_clipboardGuard;
        return;
    }
    if (g_clipboardGuard || !QCoreApplication::instance())
        return;
    g_clipboardGuard = new QObject(QCoreApplication::instance());
    QClipboard *clipboard = QGuiApplication::clipboard();
    QObject *guard = g_clipboardGuard;
    QObject::connect(clipboard, &QClipboard::changed, guard, [clipboard, guard](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard && mode != QClipboard::Selection)
            return;
        // Later: the owner that has just taken the clipboard is still inside its own change when this is told.
        QMetaObject::invokeMethod(
            guard, [clipboard, mode] { empty(clipboard, mode); }, Qt::QueuedConnection);
    });
}

QString incidentTime()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString lockRefusal()
{
    QString detail;
    const LockSupport support = lockSupport(&detail);
    switch (support) {
    case LockSupport::Available:
        return QString();
    case LockSupport::Wayland:
    case LockSupport::WaylandDesktop:
        qCritical().noquote() << "Locked start refused:"
                              << (support == LockSupport::Wayland
                                      ? QStringLiteral("a Wayland session: its compositor keeps its own keys out of "
                                                       "any X11 grab")
                                      : detail);
        return QStringLiteral(
            "当前是普通的 Wayland 桌面会话，无法锁定桌面。\n"
            "请注销，在登录界面选择“Valmora 考试”会话后登录（或由管理员为考试账户设置自动登录该会话），"
            "考试客户端会在其中以锁定方式自动启动。");
    case LockSupport::NoX11:
        break;
    }
    const QString platform = QGuiApplication::platformName();
    qCritical().noquote() << "Locked start refused:"
                          << QStringLiteral("no X11 connection (platform \"%1\")").arg(platform);
    return QStringLiteral("当前图形平台（%1）没有 X11 连接，无法锁定桌面。\n"
                          "考试客户端不能以锁定方式启动，请在 X11 桌面会话或“Valmora 考试”会话中重新启动。")
        .arg(platform);
}

} // namespace util
