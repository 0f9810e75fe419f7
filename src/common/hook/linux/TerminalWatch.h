#pragma once

#include "common/hook/hook.h"

#include <QString>

#include <optional>

// Notices when the machine shows another terminal than the session's while the exam runs: the server's own
// terminal switch is off then, but a second keyboard, `chvt` from another login or the kernel's own keys
// (SysRq) still switch. Linux names the terminal on show in one sysfs file, which this reads when asked.
class TerminalWatch
{
public:
    static constexpr const char *kActivePath = "/sys/class/tty/tty0/active";

    // Notes the session's terminal: "tty" + `vtnr` (the session's XDG_VTNR) when that is a terminal number,
    // else the one on show now. Without a readable `activePath` (a container, a machine without terminals)
    // nothing is watched, and one info line says so.
    TerminalWatch(const QString &activePath, const QString &vtnr);

    bool watching() const { return !m_session.isEmpty(); }

    // Reads the terminal on show again. The first time it is not the session's, the change is logged and kept:
    // every later call returns it ("terminal", "tty2 → tty3"), also after a switch back.
    std::optional<util::LockIncident> check();

private:
    QString read() const;

    QString m_path;
    QString m_session;
    QString m_seen; // the first other terminal seen
    QString m_seenAt;
};
