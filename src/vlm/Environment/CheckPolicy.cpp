/*
 * Converts check levels to and from their text, decides the level at which each finding is
 * reported, and turns findings into the JSON entries that blocks() later scans for "block".
 */
#include "vlm/Environment/CheckPolicy.h"

#include "vlm/Checks/Checks.h"

#include <QJsonObject>

namespace checkpolicy {

Level levelOf(const QString &text, Level fallback)
{
    // The match is exact and case-sensitive: "Block" yields fallback.
    if (text == QLatin1String("off"))
        return Level::Off;
    if (text == QLatin1String("flag"))
        return Level::Flag;
    if (text == QLatin1String("block"))
        return Level::Block;
    return fallback;
}

QString levelText(Level level)
{
    switch (level) {
    case Level::Off:
        return QStringLiteral("off");
    case Level::Flag:
        return QStringLiteral("flag");
    case Level::Block:
        return QStringLiteral("block");
    }
    return QString();
}

Level levelFor(const Settings &settings, const checks::Finding &finding, bool examStarted)
{
    const QString &id = finding.id;
    // A finding whose id is none of the four ids gets Off, and callers that skip Off drop it.
    Level level = Level::Off;
    if (id == QLatin1String("vm"))
        level = settings.vm;
    else if (id == QLatin1String("remote"))
        level = settings.remote;
    else if (id == QLatin1String("displays"))
        level = settings.displays;
    else if (id == QLatin1String("processes"))
        level = settings.processes;
    // Example: remote set to Block with a finding that can block gives Block before the exam and
    // Flag after setExamStarted.
    if (level == Level::Block && (examStarted || !finding.canBlock))
        return Level::Flag;
    return level;
}

QJsonObject entry(const checks::Finding &finding, Level level)
{
    return QJsonObject{{QStringLiteral("id"), finding.id},
                       {QStringLiteral("level"), levelText(level)},
                       {QStringLiteral("title"), finding.title},
                       {QStringLiteral("evidence"), finding.evidence}};
}

std::optional<checks::Finding> displays(int screens, int maxDisplays)
{
    // Example: 2 screens with a maximum of 1 gives a finding; 1 screen gives none.
    if (screens <= maxDisplays)
        return std::nullopt;
    return checks::Finding{
        QStringLiteral("displays"), QStringLiteral("检测到 %1 个显示器").arg(screens),
        QStringLiteral("the window system reports %1 screens; at most %2 allowed (Check/MaxDisplays)")
            .arg(screens)
            .arg(maxDisplays)};
}

bool blocks(const QJsonArray &findings)
{
    for (const QJsonValue &f : findings) {
        // Only the level text decides, so an entry without a level never blocks.
        if (f.toObject().value(QStringLiteral("level")).toString() == QLatin1String("block"))
            return true;
    }
    return false;
}

} // namespace checkpolicy
