#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace checks {
struct Finding;
}

// What the exam centre chose for each environment check, and how a finding is reported under that choice.
namespace checkpolicy {

enum class Level
{
    Off,   // not run
    Flag,  // reported to the exam site and the invigilator
    Block, // before the exam: the exam does not start while it is found
};

// "off", "flag" or "block"; anything else is `fallback` (the settings store has already replaced an invalid value).
Level levelOf(const QString &text, Level fallback);
QString levelText(Level level);

struct Settings
{
    Level vm = Level::Flag;
    Level remote = Level::Block;
    Level displays = Level::Flag;
    Level processes = Level::Flag;
    int maxDisplays = 1;
    QStringList processList; // empty: the built-in list
};

// The level a finding is reported with: its check's, except that a block is reported as a flag once the exam
// runs (the candidate is never thrown out of a running exam) and for a finding that cannot block.
Level levelFor(const Settings &settings, const checks::Finding &finding, bool examStarted);

// One finding as the exam page, the check page and the station read it.
QJsonObject entry(const checks::Finding &finding, Level level);

// The finding of the displays check, when there are more screens than allowed.
std::optional<checks::Finding> displays(int screens, int maxDisplays);

// True when an entry of `findings` blocks.
bool blocks(const QJsonArray &findings);

} // namespace checkpolicy
