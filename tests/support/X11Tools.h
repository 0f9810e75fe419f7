#pragma once

// Looking at and driving the test's X display from outside, as a person with a keyboard and a mouse would:
// xdotool (XTest input), xprop and xwininfo; the keymap through xkbcomp and setxkbmap. Also the small test window
// program, as a panel or as another program's window.

#include <QElapsedTimer>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <algorithm>

namespace x11test {

inline QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QString xdotool(const QStringList &args)
{
    return run(QStringLiteral("xdotool"), args);
}

inline QString hex(quint64 id)
{
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

// Presses each combination ("ctrl+c", "Tab") the way a person does: modifiers first, then the key, and releases
// in reverse order, so that the key's release still sees the modifiers held.
inline void type(const QStringList &combinations)
{
    QStringList args;
    for (const QString &combination : combinations) {
        QStringList keys = combination.split(QLatin1Char('+'));
        args << QStringLiteral("keydown") << keys.join(QLatin1Char('+'));
        std::reverse(keys.begin(), keys.end());
        args << QStringLiteral("keyup") << keys.join(QLatin1Char('+'));
    }
    xdotool(args);
}

// The atoms of the window's _NET_WM_STATE, as "_NET_WM_STATE_ABOVE".
inline QStringList netWmState(const QString &id)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")})
        .section(QLatin1Char('='), 1)
        .split(QLatin1Char(','), Qt::SkipEmptyParts)
        .replaceInStrings(QStringLiteral(" "), QString());
}

// "IsViewable", "IsUnMapped" or "IsUnviewable".
inline QString mapState(const QString &id)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const int at = info.indexOf(QStringLiteral("Map State: "));
    return at < 0 ? QString() : info.mid(at + 11).section(QLatin1Char('\n'), 0, 0);
}

inline QString activeWindow()
{
    return hex(xdotool({QStringLiteral("getactivewindow")}).toULongLong());
}

// Visible top-level windows whose title matches the regular expression `name`.
inline QStringList visibleWindows(const QString &name)
{
    QStringList ids;
    const QStringList found =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : found)
        ids << hex(id.toULongLong());
    return ids;
}

// The place of the window among the root window's children, counted from the top (0: in front of all others),
// by its window manager's frame for a window it manages; -1 when it is not there.
inline int stackPlace(const QString &id)
{
    const QRegularExpression rootId(QStringLiteral("Root window id: (0x[0-9a-f]+)"));
    const QRegularExpression parentId(QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
    QString top = id;
    for (int depth = 0; depth < 8; ++depth) {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), top, QStringLiteral("-children")});
        const QString root = rootId.match(info).captured(1);
        const QString parent = parentId.match(info).captured(1);
        if (root.isEmpty() || parent.isEmpty())
            return -1;
        if (parent == root)
            break;
        top = parent;
    }
    // xwininfo lists the root's children from the top down, one "     0x… name: …" line each.
    const QStringList lines = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
                                  .split(QLatin1Char('\n'));
    int place = 0;
    for (const QString &line : lines) {
        const QString first = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!line.startsWith(QLatin1String("     0x")))
            continue;
        if (first == top)
            return place;
        ++place;
    }
    return -1;
}

inline QPoint pointer()
{
    // "x:12 y:34 screen:0 window:…"
    const QStringList parts = xdotool({QStringLiteral("getmouselocation")}).split(QLatin1Char(' '));
    return QPoint(parts.value(0).mid(2).toInt(), parts.value(1).mid(2).toInt());
}

// The actions of the display's core keymap, by key, as xkbcomp prints them: "<FK01>" →
// "Group1=[ NoAction(), …, SwitchScreen(screen=1,!same) ]". Keys without actions are left out.
inline QMap<QString, QString> keyActions()
{
    const QString keymap = run(QStringLiteral("xkbcomp"), {QStringLiteral("-a"), QStringLiteral("-xkb"),
                                                           qEnvironmentVariable("DISPLAY"), QStringLiteral("-")});
    static const QRegularExpression keyStart(QStringLiteral(R"(^\s*key\s+(<[^>]+>))"));
    static const QRegularExpression actionList(QStringLiteral(R"(actions\[(\w+)\]\s*=\s*(\[[^\]]*\]))"));
    QMap<QString, QString> actions;
    QString key;
    for (const QString &line : keymap.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = keyStart.match(line); m.hasMatch())
            key = m.captured(1);
        if (const QRegularExpressionMatch m = actionList.match(line); m.hasMatch() && !key.isEmpty())
            actions[key] += m.captured(1) + QLatin1Char('=') + m.captured(2);
    }
    return actions;
}

// How many of the actions are the server's own: switching to a terminal, killing the server.
inline int serverActions(const QMap<QString, QString> &actions)
{
    int count = 0;
    for (const QString &list : actions)
        count += list.count(QStringLiteral("SwitchScreen(")) + list.count(QStringLiteral("Terminate("));
    return count;
}

// Loads the display's keymap again with these XKB options ("terminate:ctrl_alt_bksp"), and with none again when
// it goes.
class KeymapOptions
{
public:
    explicit KeymapOptions(const QString &options) { load(options); }
    ~KeymapOptions() { load(QString()); }

private:
    static void load(const QString &options)
    {
        // The empty option first drops whatever options the keymap had.
        run(QStringLiteral("setxkbmap"), {QStringLiteral("-option"), QString(), QStringLiteral("-option"), options});
    }
};

// One plain window of another program: a panel ("dock") or an ordinary window ("normal"), until destroyed.
class TestWindow
{
public:
    TestWindow(const char *type, const QString &name)
    {
        m_process.start(QStringLiteral(TESTWINDOW), {QString::fromLatin1(type), name});
        if (m_process.waitForReadyRead(10000))
            m_id = hex(m_process.readAllStandardOutput().trimmed().toULongLong());
    }
    ~TestWindow()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString id() const { return m_id; }
    // Ends the window's program now (a grab it holds ends with it).
    void close()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool waitForState(const QString &state, int ms = 10000) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (mapState(m_id) == state)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    QProcess m_process;
    QString m_id;
};

} // namespace x11test
