// A stand-in for logind's inhibitor locks, on the bus that DBUS_SYSTEM_BUS_ADDRESS names.
//
//   logind_standin [--refuse ITEM]... [--silent]
//
// Owns org.freedesktop.login1 and answers Manager.Inhibit as logind does: with a descriptor that holds the lock
// while any copy of it is open (here the write end of a pipe whose read end this program keeps). --refuse answers
// the item with AccessDenied, as polkit's refusal does; --silent never answers at all.
//
// It reports on stdout, one tab-separated line each:
//   ready                              the name is owned, calls can come
//   inhibit  WHAT  WHO  WHY  MODE      a call, as received
//   closed   WHAT                      every copy of WHAT's descriptor is closed: logind would drop the lock
//   synced                             answer to a line on stdin, after a "closed" line for every lock let go
//                                      by then
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

void report(const QStringList &fields)
{
    std::fputs(fields.join(QLatin1Char('\t')).toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

class Manager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    Manager(QStringList refused, bool silent) : m_refused(std::move(refused)), m_silent(silent)
    {
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, &Manager::onInput);
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        report({QStringLiteral("inhibit"), what, who, why, mode});
        if (m_silent) {
            setDelayedReply(true);
            return {};
        }
        if (m_refused.contains(what)) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
            return {};
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
            return {};
        }
        auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &Manager::checkLocks);
        m_locks.push_back({what, ends[0], notifier});
        // The reply carries a copy; ours goes now, so that only the caller's copies keep the lock.
        QDBusUnixFileDescriptor descriptor(ends[1]);
        ::close(ends[1]);
        return descriptor;
    }

private:
    struct Lock
    {
        QString what;
        int readEnd; // -1 once closed
        QSocketNotifier *notifier;
    };

    void checkLocks()
    {
        for (Lock &lock : m_locks) {
            if (lock.readEnd < 0)
                continue;
            pollfd fd{lock.readEnd, POLLIN, 0};
            if (::poll(&fd, 1, 0) != 1 || !(fd.revents & POLLHUP))
                continue;
            // Called from this very notifier, maybe: it goes once its signal is done.
            lock.notifier->setEnabled(false);
            lock.notifier->deleteLater();
            ::close(lock.readEnd);
            lock.readEnd = -1;
            report({QStringLiteral("closed"), lock.what});
        }
    }

    void onInput()
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        checkLocks();
        report({QStringLiteral("synced")});
    }

    QStringList m_refused;
    bool m_silent;
    std::vector<Lock> m_locks;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList refused;
    bool silent = false;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--refuse") && i + 1 < args.size())
            refused << args[++i];
        else if (args[i] == QLatin1String("--silent"))
            silent = true;
    }

    QDBusConnection bus = QDBusConnection::systemBus();
    Manager manager(refused, silent);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "logind_standin: %s\n", qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    report({QStringLiteral("ready")});
    return app.exec();
}

#include "logind_standin.moc"
