#include "common/hook/wayland/KioskCompositor.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <QDir>

#include <wayland-client-core.h>

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wayland {

// Set by the build (VALMORA_TEST_KIOSK): 1 only in a build made for the tests.
const bool kHeadlessAllowed = VALMORA_HEADLESS_KIOSK != 0;

namespace {

// The inode of the other end of a connected local socket, as the kernel's socket diagnostics tell it; 0 when
// unknown.
quint64 peerInode(int socket)
{
    struct stat st = {};
    if (::fstat(socket, &st) != 0 || !S_ISSOCK(st.st_mode))
        return 0;
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } query = {};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0U;
    query.request.udiag_ino = static_cast<__u32>(st.st_ino);
    query.request.udiag_show = UDIAG_SHOW_PEER;
    // Any cookie: the socket is asked for by its inode.
    query.request.udiag_cookie[0] = query.request.udiag_cookie[1] = ~0U;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return 0;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    char answer[8192];
    ssize_t size = -1;
    if (::sendto(diag, &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) ==
        ssize_t(sizeof query))
        size = ::recv(diag, answer, sizeof answer, 0);
    ::close(diag);
    // One message: its header, the socket's description, then attributes of 4-byte aligned length.
    const size_t headerSize = (sizeof(nlmsghdr) + 3) & ~size_t(3);
    if (size < ssize_t(headerSize + sizeof(unix_diag_msg)))
        return 0;
    nlmsghdr header;
    std::memcpy(&header, answer, sizeof header);
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len > size_t(size))
        return 0;
    unix_diag_msg described;
    std::memcpy(&described, answer + headerSize, sizeof described);
    if (described.udiag_ino != st.st_ino)
        return 0;
    size_t at = headerSize + ((sizeof described + 3) & ~size_t(3));
    while (at + sizeof(rtattr) <= header.nlmsg_len) {
        rtattr attribute;
        std::memcpy(&attribute, answer + at, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > header.nlmsg_len)
            return 0;
        if (attribute.rta_type == UNIX_DIAG_PEER && attribute.rta_len >= sizeof attribute + sizeof(__u32)) {
            __u32 inode = 0;
            std::memcpy(&inode, answer + at + ((sizeof attribute + 3) & ~size_t(3)), sizeof inode);
            return inode;
        }
        at += (attribute.rta_len + 3U) & ~3U;
    }
    return 0;
}

} // namespace

QByteArray startTimeOf(qint64 pid, qint64 *parent)
{
    if (parent)
        *parent = 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return QByteArray();
    // The name in parentheses may hold spaces and parentheses itself: the fields are counted after the last ")".
    // What follows is field 3, the state; the parent is field 4, the start time field 22.
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() <= 19 || fields.at(0) == "Z" || fields.at(0) == "X")
        return QByteArray();
    if (parent)
        *parent = fields.at(1).toLongLong();
    return fields.at(19);
}

bool isAncestor(qint64 pid, const QByteArray &startTime)
{
    if (pid <= 0 || startTime.isEmpty())
        return false;
    qint64 parent = ::getppid();
    // A chain of processes ends at the first process; the bound only guards against a table that changes under us.
    for (int depth = 0; parent > 0 && depth < 256; ++depth) {
        qint64 next = 0;
        const QByteArray started = startTimeOf(parent, &next);
        if (parent == pid)
            return started == startTime;
        parent = next;
    }
    return false;
}

bool holdsPeerEnd(int socket, qint64 pid)
{
    const quint64 inode = peerInode(socket);
    if (inode == 0 || pid <= 0)
        return false;
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + ']';
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries = QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : entries) {
        char target[64];
        const ssize_t size =
            ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target);
        if (size == wanted.size() && wanted == QByteArray(target, int(size)))
            return true;
    }
    return false;
}

QString headlessIn(const QByteArrayList &environment, bool headlessAllowed)
{
    if (headlessAllowed)
        return QString();
    for (const QByteArray &entry : environment) {
        if (entry.startsWith("WLR_BACKENDS=") && entry.mid(13).split(',').contains("headless"))
            return QStringLiteral("it shows on no screen (%1)").arg(QString::fromLocal8Bit(entry));
    }
    return QString();
}

QString vtSwitchingIn(const QStringList &arguments)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // The application's command line follows the options.
        if (argument == QLatin1String("--") || !argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
            return QString();
        for (int c = 1; c < argument.size(); ++c) {
            if (argument.at(c) == QLatin1Char('s'))
                return QStringLiteral("it lets the terminals be switched (%1)").arg(argument);
            // -m takes a value: the rest of this word, or the next one.
            if (argument.at(c) == QLatin1Char('m')) {
                if (c == argument.size() - 1)
                    ++i;
                break;
            }
        }
    }
    return QString();
}

bool isKioskExecutable(const QString &path, QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("its executable cannot be read"));
    // A deleted executable shows as "path (deleted)": the program on disk is no longer the one running.
    if (QFileInfo(path).fileName() != QLatin1String(kKioskExecutable))
        return refuse(QStringLiteral("its executable is %1, not %2").arg(path, QLatin1String(kKioskExecutable)));
    struct stat st = {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("its executable %1 is not a file").arg(path));
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(QStringLiteral("its executable %1 is not owned and protected by the system").arg(path));
    return true;
}

QString nestedIn(const QByteArrayList &environment)
{
    for (const QByteArray &entry : environment) {
        const int equals = entry.indexOf('=');
        const QByteArray name = entry.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : entry.mid(equals + 1);
        // Where the compositor's backend looks for a parent desktop to open its window on.
        if ((name == "WAYLAND_DISPLAY" || name == "WAYLAND_SOCKET" || name == "DISPLAY") && !value.isEmpty())
            return QStringLiteral("it runs inside another desktop (%1=%2)")
                .arg(QString::fromLatin1(name), QString::fromLocal8Bit(value));
        if (name == "WLR_BACKENDS" && (value.contains("wayland") || value.contains("x11")))
            return QStringLiteral("it runs inside another desktop (WLR_BACKENDS=%1)")
                .arg(QString::fromLocal8Bit(value));
    }
    return QString();
}

Compositor peerOf(int socket)
{
    Compositor c;
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.pid <= 0) {
        c.reason = QStringLiteral("the connection's peer is unknown");
        return c;
    }
    c.pid = cred.pid;
    // Read first and again last: every look below is at this one process, not at another given its id meanwhile.
    const QByteArray started = startTimeOf(cred.pid);
    c.executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(cred.pid)).symLinkTarget();
    if (!isKioskExecutable(c.executable, &c.reason))
        return c;
    if (!isAncestor(cred.pid, started)) {
        c.reason = QStringLiteral("it did not start this session (it is no ancestor of the client)");
        return c;
    }
    if (!holdsPeerEnd(socket, cred.pid)) {
        c.reason = QStringLiteral("it does not hold the other end of the connection (another process accepted it)");
        return c;
    }
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(cred.pid));
    QFile environ(QStringLiteral("/proc/%1/environ").arg(cred.pid));
    if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly)) {
        c.reason = QStringLiteral("its command line or environment cannot be read");
        return c;
    }
    QStringList arguments;
    const QByteArrayList words = cmdline.readAll().split('\0');
    for (int i = 1; i < words.size(); ++i)
        arguments << QString::fromLocal8Bit(words.at(i));
    c.reason = vtSwitchingIn(arguments);
    // The environment it was started with, which its own later changes (the DISPLAY it sets up for X11 programs)
    // do not touch.
    const QByteArrayList environment = environ.readAll().split('\0');
    if (c.reason.isEmpty())
        c.reason = nestedIn(environment);
    if (c.reason.isEmpty())
        c.reason = headlessIn(environment, kHeadlessAllowed);
    if (c.reason.isEmpty() && startTimeOf(cred.pid) != started)
        c.reason = QStringLiteral("it ended while it was looked at");
    c.kiosk = c.reason.isEmpty();
    return c;
}

Compositor compositor()
{
    Compositor c;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native && QGuiApplication::platformName() == QLatin1String("wayland")
                        ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"))
                        : nullptr;
    if (!display) {
        c.reason = QStringLiteral("the framework has no Wayland connection");
        return c;
    }
    return peerOf(wl_display_get_fd(display));
}

} // namespace wayland
