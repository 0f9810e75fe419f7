#include "common/hook/linux/LogindInhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kService[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
// logind answers at once. A bus or a logind that hangs must not hold the rest of the lock up for longer.
constexpr int kTimeoutMs = 2000;

// Whether logind can be asked at all; otherwise says why, in one line.
bool logindOnBus(const QDBusConnection &bus)
{
    if (!bus.isConnected()) {
        qInfo().noquote() << QStringLiteral("No system bus (%1): the power and sleep keys are not held")
                                 .arg(bus.lastError().message());
        return false;
    }
    // The bus daemon's proxy is shared by the whole process: its timeout is shortened for this one question.
    QDBusConnectionInterface *daemon = bus.interface();
    const int timeout = daemon->timeout();
    daemon->setTimeout(kTimeoutMs);
    const QDBusReply<bool> registered = daemon->isServiceRegistered(QLatin1String(kService));
    daemon->setTimeout(timeout);
    if (!registered.isValid()) {
        qInfo().noquote() << QStringLiteral(
                                 "The system bus does not answer (%1): the power and sleep keys are not held")
                                 .arg(registered.error().name());
        return false;
    }
    if (!registered.value()) {
        qInfo() << "No logind on the system bus: the power and sleep keys are not held";
        return false;
    }
    return true;
}

// A descriptor of our own for the lock in `reply`, or -1. The framework's copies close with the reply; ours is
// closed on exec, or a program started from the client would keep the lock after the client let it go.
int takeDescriptor(const QDBusMessage &reply)
{
    if (reply.signature() != QLatin1String("h"))
        return -1;
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!descriptor.isValid())
        return -1;
    return ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

bool timedOut(const QDBusMessage &reply)
{
    const QDBusError::ErrorType type = QDBusError(reply).type();
    return type == QDBusError::NoReply || type == QDBusError::Timeout;
}

} // namespace

LogindInhibitor::LogindInhibitor(QObject *parent) : QObject(parent) {}

LogindInhibitor::~LogindInhibitor()
{
    if (!m_locks.empty())
        release();
}

const QStringList &LogindInhibitor::items()
{
    static const QStringList items{QStringLiteral("handle-power-key"),
                                   QStringLiteral("handle-suspend-key"),
                                   QStringLiteral("handle-hibernate-key"),
                                   QStringLiteral("handle-lid-switch"),
                                   QStringLiteral("sleep"),
                                   QStringLiteral("idle")};
    return items;
}

void LogindInhibitor::hold()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!logindOnBus(bus))
        return;

    const QStringList already = held();
    bool taken = false;
    for (const QString &what : items()) {
        if (already.contains(what))
            continue;
        // One call per item: polkit may refuse a single one, and a refusal must not cost the others.
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                           QLatin1String(kManager), QStringLiteral("Inhibit"));
        call << what << QStringLiteral("Valmora") << QStringLiteral("An exam is running") << QStringLiteral("block");
        const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage && timedOut(reply)) {
            // A logind that does not answer one call will not answer the next ones either: asking on would
            // hold the lock up for the time-out once more per item.
            qWarning().noquote() << QStringLiteral("logind does not answer for %1 (%2): the remaining items are "
                                                   "not asked for")
                                        .arg(what, reply.errorName());
            break;
        }
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qWarning().noquote() << QStringLiteral("logind refused to hold %1: %2: %3")
                                        .arg(what, reply.errorName(), reply.errorMessage());
            continue;
        }
        const int fd = takeDescriptor(reply);
        if (fd < 0) {
            qWarning().noquote() << "logind answered for" << what << "with no lock, signature" << reply.signature();
            continue;
        }
        m_locks.push_back({what, fd});
        taken = true;
    }
    if (taken)
        qInfo().noquote() << "Held by logind while locked:" << held().join(QStringLiteral(", "));
}

void LogindInhibitor::release()
{
    if (m_locks.empty()) {
        qDebug() << "No logind lock to release";
        return;
    }
    const QStringList names = held();
    for (const Lock &lock : m_locks)
        ::close(lock.fd);
    m_locks.clear();
    qInfo().noquote() << "Released by logind:" << names.join(QStringLiteral(", "));
}

QStringList LogindInhibitor::held() const
{
    QStringList names;
    for (const Lock &lock : m_locks)
        names << lock.what;
    return names;
}
