/*
 * Builds a pair of network namespaces by running the `ip` tool, and moves the calling thread
 * between them with setns. The constructor first removes namespaces left by dead runs. It then
 * derives the names and a /30 from the process id and a per-process counter, and runs a chain of
 * `ip` commands; run() records the first failure in m_error, which ok() reports. enter(), leave()
 * and in() share m_home, the thread's starting namespace, and m_current, the side it is in now.
 */
#include "support/NetPair.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {
const QString kPrefix = QStringLiteral("vlmtest-");
QAtomicInt g_counter;
} // namespace

NetPair::NetPair()
{
    removeStale();
    // Each pair made by this process takes the next number, so several pairs in one run get
    // distinct names and subnets.
    const int n = g_counter.fetchAndAddRelaxed(1);
    const qint64 pid = QCoreApplication::applicationPid();
    m_nameA = QStringLiteral("%1%2-%3-a").arg(kPrefix).arg(pid).arg(n);
    m_nameB = QStringLiteral("%1%2-%3-b").arg(kPrefix).arg(pid).arg(n);
    // A /30 of its own per pair: 16384 of them in 10.213.0.0/16.
    const quint32 net = (quint32(10) << 24) | (quint32(213) << 16) | (quint32((pid * 64 + n) % 16384) << 2);
    const auto text = [](quint32 a) {
        return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 255).arg((a >> 8) & 255).arg(a & 255);
    };
    m_addressA = text(net + 1);
    m_addressB = text(net + 2);

    const QString ifA = interfaceName(A);
    const QString ifB = interfaceName(B);
    // The && chain stops at the first failing command. The veth is created in A with its peer
    // placed straight into B, so each side then only configures its own end.
    const bool made =
        run({QStringLiteral("netns"), QStringLiteral("add"), m_nameA}) &&
        run({QStringLiteral("netns"), QStringLiteral("add"), m_nameB}) &&
        ip(A, {QStringLiteral("link"), QStringLiteral("add"), ifA, QStringLiteral("type"), QStringLiteral("veth"),
               QStringLiteral("peer"), QStringLiteral("name"), ifB, QStringLiteral("netns"), m_nameB}) &&
        ipBatch(A, {QStringLiteral("addr add %1/30 dev %2").arg(m_addressA, ifA), QStringLiteral("link set lo up"),
                    QStringLiteral("link set %1 up").arg(ifA)}) &&
        ipBatch(B, {QStringLiteral("addr add %1/30 dev %2").arg(m_addressB, ifB), QStringLiteral("link set lo up"),
                    QStringLiteral("link set %1 up").arg(ifB)});
    Q_UNUSED(made);
}

NetPair::~NetPair()
{
    // Must come before closing m_home, because leave() needs that descriptor to get back.
    leave();
    if (m_home >= 0)
        ::close(m_home);
    // Deleting a namespace takes its interfaces with it; the veth pair dies with either end.
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), m_nameA});
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), m_nameB});
}

void NetPair::removeStale()
{
    QProcess list;
    list.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
    list.waitForFinished(10000);
    const QStringList lines = QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Captures the pid of the run that created each namespace; the name itself is the first word
    // of the listed line.
    const QRegularExpression re(QStringLiteral("^%1(\\d+)-\\d+-[ab]\\b").arg(kPrefix));
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch())
            continue;
        // Signal 0 only probes the pid. EPERM means the process is alive under another user, so
        // only ESRCH counts as dead.
        const pid_t pid = pid_t(m.captured(1).toLongLong());
        // A run that is still going owns its namespaces; only those of dead runs are removed.
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        QProcess::execute(QStringLiteral("ip"),
                          {QStringLiteral("netns"), QStringLiteral("delete"), line.section(QLatin1Char(' '), 0, 0)});
    }
}

bool NetPair::run(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    // Closing stdin after the batch lines tells `ip -batch -` that the list has ended.
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // Only the first failure is kept, so error() names the command that broke the chain.
        if (m_error.isEmpty())
            m_error = QStringLiteral("ip %1: %2").arg(args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAll()));
        return false;
    }
    return true;
}

bool NetPair::ip(Side side, const QStringList &args)
{
    return run(QStringList{QStringLiteral("-n"), name(side)} + args);
}

bool NetPair::ipBatch(Side side, const QStringList &lines)
{
    // The trailing newline ends the last command line too.
    return run({QStringLiteral("-n"), name(side), QStringLiteral("-batch"), QStringLiteral("-")},
               lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

bool NetPair::addStationAddresses(const QStringList &addresses)
{
    QStringList lines;
    for (const QString &address : addresses)
        lines << QStringLiteral("addr add %1/32 dev %2").arg(address, interfaceName(B));
    return ipBatch(B, lines) && ip(A, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("10.214.0.0/16"),
                                       QStringLiteral("dev"), interfaceName(A)});
}

bool NetPair::enter(Side side)
{
    // Opened only once, so it holds the namespace the thread was in before any pair namespace.
    if (m_home < 0)
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QFile::encodeName(QStringLiteral("/run/netns/") + name(side));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // setns moves only the calling thread; other threads stay where they are.
    const bool done = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (done)
        m_current = side;
    return done;
}

void NetPair::leave()
{
    // Does nothing unless enter() has succeeded at least once.
    if (m_current < 0 || m_home < 0)
        return;
    ::setns(m_home, CLONE_NEWNET);
    m_current = -1;
}

void NetPair::in(Side side, const std::function<void()> &f)
{
    // Remembering the current side lets in() calls nest. A failed enter() is ignored, and f then
    // runs wherever the thread already is.
    const int before = m_current;
    enter(side);
    f();
    if (before < 0)
        leave();
    else
        enter(Side(before));
}

QStringList NetPair::launcher(Side side) const
{
    return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), name(side)};
}

QStringList NetPair::command(Side side, const QString &program, const QStringList &args) const
{
    return launcher(side) + QStringList{program} + args;
}
