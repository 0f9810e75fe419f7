#pragma once

// Two network namespaces joined by a veth pair, for tests of the invigilator link: the client's side ("a") and
// the station's side ("b"), each with one address of a fresh /30 from 10.213.0.0/16. Needs root.
//
// The names carry the process id, so that test runs going on at once never meet, and namespaces left behind
// by a run that was killed are removed by the next one. The destructor always removes both namespaces (and
// with them the veth pair and anything else made inside).
//
// This thread can move into either namespace: sockets created there stay there, so one test process can hold
// the client's sockets in one namespace and a station's in the other. Threads started from this thread while
// it is inside a namespace start inside it.

#include <QString>
#include <QStringList>

#include <functional>

class NetPair
{
public:
    enum Side
    {
        A,
        B,
    };

    NetPair();
    ~NetPair();
    NetPair(const NetPair &) = delete;
    NetPair &operator=(const NetPair &) = delete;

    // False (with the reason) when the namespaces could not be made, for example without root.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString name(Side side) const { return side == A ? m_nameA : m_nameB; }
    QString address(Side side) const { return side == A ? m_addressA : m_addressB; }
    static QString interfaceName(Side side) { return side == A ? QStringLiteral("veth-a") : QStringLiteral("veth-b"); }

    // Runs `ip -n <namespace> args...`; false with the output in error() when it fails.
    bool ip(Side side, const QStringList &args);
    // Runs several `ip` commands in the namespace at once (`ip -batch`), one per line.
    bool ipBatch(Side side, const QStringList &lines);
    // Gives the station's side the further addresses `addresses` (each in 10.214.0.0/16), all reachable from the
    // client's side: room for several stations, or for stations that nobody answers at.
    bool addStationAddresses(const QStringList &addresses);

    // Moves this thread into the namespace, or back to where it started.
    bool enter(Side side);
    void leave();
    // Runs `f` inside the namespace and returns to where this thread was.
    void in(Side side, const std::function<void()> &f);

    // The command that runs a program inside the namespace: the program and its arguments follow it.
    QStringList launcher(Side side) const;
    // The command line that runs `program` inside the namespace.
    QStringList command(Side side, const QString &program, const QStringList &args = QStringList()) const;

private:
    bool run(const QStringList &args, const QByteArray &input = QByteArray());
    static void removeStale();

    QString m_nameA;
    QString m_nameB;
    QString m_addressA;
    QString m_addressB;
    QString m_error;
    int m_home = -1;    // this thread's namespace before the first enter()
    int m_current = -1; // -1: home
};
