#include "vlm/Checks/ProcNet.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cstring>

#include <dirent.h>
#include <unistd.h>

namespace checks::procnet {

namespace {

// The kernel writes each 32-bit word of an address as the number it is in memory, so the bytes come back in
// memory order.
void addressBytes(const QByteArray &hex, unsigned char *out, int words)
{
    for (int i = 0; i < words; ++i) {
        const quint32 word = hex.mid(i * 8, 8).toUInt(nullptr, 16);
        std::memcpy(out + i * 4, &word, 4);
    }
}

QString ipv6Text(const unsigned char *b)
{
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, mapped, 12) == 0)
        return QStringLiteral("%1.%2.%3.%4").arg(b[12]).arg(b[13]).arg(b[14]).arg(b[15]);
    quint16 groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = quint16(b[2 * i] << 8 | b[2 * i + 1]);
    // The longest run of zero groups (two or more) is written "::".
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    QString text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += QLatin1String("::");
            i += bestLength - 1;
            continue;
        }
        if (!text.isEmpty() && !text.endsWith(QLatin1Char(':')))
            text += QLatin1Char(':');
        text += QString::number(groups[i], 16);
    }
    return QStringLiteral("[%1]").arg(text);
}

// "0100007F:1770" or the 32 digits of an IPv6 address, a colon and the port.
QString endpoint(const QByteArray &field, int *port = nullptr)
{
    const int colon = field.indexOf(':');
    if (colon < 0)
        return QString();
    const QByteArray hex = field.left(colon);
    const int number = int(field.mid(colon + 1).toUInt(nullptr, 16));
    if (port)
        *port = number;
    unsigned char bytes[16] = {};
    if (hex.size() == 8) {
        addressBytes(hex, bytes, 1);
        return QStringLiteral("%1.%2.%3.%4:%5").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]).arg(number);
    }
    if (hex.size() == 32) {
        addressBytes(hex, bytes, 4);
        return QStringLiteral("%1:%2").arg(ipv6Text(bytes)).arg(number);
    }
    return QString();
}

QList<QByteArray> fields(const QByteArray &line)
{
    return line.simplified().split(' ');
}

} // namespace

QList<TcpEntry> readTcp(const QString &path)
{
    QList<TcpEntry> entries;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    f.readLine(); // the header
    while (!f.atEnd()) {
        // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
        const QList<QByteArray> cols = fields(f.readLine());
        if (cols.size() < 10)
            continue;
        const QByteArray state = cols.at(3);
        TcpEntry e;
        // 01 is ESTABLISHED, 0A is LISTEN; a connection being opened or closed shows nobody connected.
        if (state == "0A")
            e.listening = true;
        else if (state != "01")
            continue;
        e.local = endpoint(cols.at(1), &e.localPort);
        if (!e.listening)
            e.remote = endpoint(cols.at(2));
        e.inode = cols.at(9).toULongLong();
        if (!e.local.isEmpty() && e.inode != 0)
            entries << e;
    }
    return entries;
}

bool socketInodes(const QString &proc, qint64 pid, QSet<quint64> &out)
{
    const QByteArray dir = QFile::encodeName(QStringLiteral("%1/%2/fd").arg(proc).arg(pid));
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return false;
    // The links read "socket:[12345]"; Qt would make their targets into paths, so they are read as they are.
    while (const dirent *entry = ::readdir(d)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        const QByteArray link = dir + '/' + entry->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QByteArray t(target, int(n));
        if (t.startsWith("socket:[") && t.endsWith(']'))
            out.insert(t.mid(8, t.size() - 9).toULongLong());
    }
    ::closedir(d);
    return true;
}

quint64 unixListener(const QString &path, const QStringList &paths)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    f.readLine(); // the header
    QHash<QString, quint64> listening;
    while (!f.atEnd()) {
        // "Num RefCount Protocol Flags Type St Inode Path"; a listening socket has the accept flag 00010000.
        const QList<QByteArray> cols = fields(f.readLine());
        if (cols.size() < 8 || !(cols.at(3).toUInt(nullptr, 16) & 0x10000))
            continue;
        listening.insert(QString::fromUtf8(cols.at(7)), cols.at(6).toULongLong());
    }
    for (const QString &p : paths) {
        if (listening.contains(p))
            return listening.value(p);
    }
    return 0;
}

qint64 ownerOf(const QString &proc, quint64 inode, const std::function<bool(const QString &name)> &among)
{
    const QStringList entries = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || !among(commandName(proc, pid)))
            continue;
        QSet<quint64> inodes;
        if (socketInodes(proc, pid, inodes) && inodes.contains(inode))
            return pid;
    }
    return 0;
}

QString commandName(const QString &proc, qint64 pid)
{
    QFile f(QStringLiteral("%1/%2/comm").arg(proc).arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

qint64 parentOf(const QString &proc, qint64 pid)
{
    QFile f(QStringLiteral("%1/%2/stat").arg(proc).arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses, so it ends at the last ')'.
    const QByteArray stat = f.readAll();
    const QList<QByteArray> rest = fields(stat.mid(stat.lastIndexOf(')') + 1));
    return rest.size() > 1 ? rest.at(1).toLongLong() : 0;
}

} // namespace checks::procnet
