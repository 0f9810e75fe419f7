#include "common/hook/hook.h"
#include "common/hook/hook_internal.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

namespace util {

namespace detail {
void logSwallowedKey(const char *sequence)
{
    qInfo().noquote() << "KeySequence is been abort" << QString::fromLatin1(sequence);
}
} // namespace detail

void cleanClipBoard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->text();
    if (!text.isEmpty())
        qInfo().noquote() << "clipboard text" << text;
    clipboard->clear(QClipboard::Clipboard);
    // X11's second clipboard: whatever was last selected pastes with the middle button.
    if (clipboard->supportsSelection())
        clipboard->clear(QClipboard::Selection);
}

QString lockRefusal()
{
    const LockSupport support = lockSupport();
    if (support == LockSupport::Available)
        return QString();

    const QString platform = QGuiApplication::platformName();
    QString reason;
    QString shown;
    if (support == LockSupport::Wayland) {
        reason = QStringLiteral("a Wayland session: its compositor keeps its own keys out of any X11 grab");
        shown = QStringLiteral("当前是 Wayland 桌面会话，无法锁定桌面。");
    } else {
        reason = QStringLiteral("no X11 connection (platform \"%1\")").arg(platform);
        shown = QStringLiteral("当前图形平台（%1）没有 X11 连接，无法锁定桌面。").arg(platform);
    }
    qCritical().noquote() << "Locked start refused:" << reason;
    return shown + QStringLiteral("\n考试客户端不能以锁定方式启动，请在 X11 桌面会话中重新启动。");
}

} // namespace util
