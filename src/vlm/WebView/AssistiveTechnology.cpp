/*
 * Asks the accessibility bus on the session D-Bus whether an assistive technology is on, and sets
 * the engine's environment switch when it is. sessionBusKnown gates the query, so no bus is
 * started for it. assistiveTechnologyActive makes one blocking GetAll call, and
 * exposePagesToAssistiveTechnology acts on its answer. The variable must be set before the engine
 * loads its first page.
 */
#include "vlm/WebView/AssistiveTechnology.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDebug>
#include <QFileInfo>
#include <QVariantMap>

namespace webengine {

namespace {
// The longest the caller is blocked by the status query.
constexpr int kTimeoutMs = 2000;

bool sessionBusKnown()
{
    // A bus address given in the environment is taken as a bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // The per-user bus of a systemd session, which the bus library finds by itself.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}
} // namespace

bool assistiveTechnologyActive()
{
    if (!sessionBusKnown())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    // GetAll's argument: the interface whose properties are read.
    call << QStringLiteral("org.a11y.Status");
    // No activation: asking must not start the accessibility services on a desktop that has none running.
    call.setAutoStartService(false);
    // Block waits without running the event loop; an error or a timeout comes back as an error
    // message and gives false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The single reply argument is the map of property names to values.
    const QVariantMap status = qdbus_cast<QVariantMap>(reply.arguments().first());
    // A missing property gives an invalid variant, which reads as false.
    return status.value(QStringLiteral("IsEnabled")).toBool() ||
           status.value(QStringLiteral("ScreenReaderEnabled")).toBool();
}

void exposePagesToAssistiveTechnology()
{
    if (!assistiveTechnologyActive())
        return;
    // qputenv changes only this process's environment and that of the processes it starts.
    qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    qInfo() << "An assistive technology is on: the pages are exposed to it";
}

} // namespace webengine
