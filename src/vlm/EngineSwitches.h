#pragma once

#include "vlm/App/LockStatus.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The web engine's switches in a locked run. The engine takes Chromium switches from QTWEBENGINE_CHROMIUM_FLAGS
// (or, without it, from the command line), and many of them open the exam to other programs: a debugging port, a
// renderer of one's choosing, extensions, the sandbox switched off. A locked run hands on only the graphics and
// rendering switches that a deployment may need on its machines, and drops every other one.

namespace startup {

// QTWEBENGINE_CHROMIUM_FLAGS split into arguments as the engine splits it: at white space, except that an
// argument beginning with a double quote runs to the next one (both quotes dropped); a quote inside a word stays.
QStringList splitEngineFlags(const QString &flags);

// One argument read as the engine reads a switch (one dash or two, the name up to "=", the value after it; the name
// in any case, as Windows does) and, when a locked run may pass it on, written the one way this client hands it on:
// "--name" or "--name=value", the name in lower case, a value stripped of enclosing quotes. Empty for every other
// argument, a switch with a value it does not take, and anything that is no switch.
QString allowedEngineSwitch(const QString &argument);

struct EngineFlags
{
    QByteArray kept;     // the allowed switches, space-separated, as allowedEngineSwitch() writes them
    QStringList dropped; // the other arguments, a switch by its name (without dashes, lower case)
};
// The flags a locked run hands to the engine from `flags`. After a lone "--" the engine takes no switch any more:
// everything from there on is dropped.
EngineFlags lockedEngineFlags(const QString &flags);

// For a locked run, before the engine starts: the engine's switches are the allowed ones of
// QTWEBENGINE_CHROMIUM_FLAGS, and its remote-debugging variable is ignored; what was dropped is logged by name.
// The variable stays set, so the engine never falls back to the command line. Returns what was dropped: the
// switches' names, and QTWEBENGINE_REMOTE_DEBUGGING when it was set.
QStringList lockEngineSwitches();

// For the invigilator: someone tried to hand the locked engine switches of their own (`dropped`, as
// lockEngineSwitches() returns them), noticed `at`. None when nothing was dropped. The names are whatever was set,
// so the line names only the first few, each cut short.
std::optional<IncidentState> refusedSwitchesIncident(const QStringList &dropped, const QString &at);

} // namespace startup
