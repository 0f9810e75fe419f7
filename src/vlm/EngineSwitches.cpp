#include "vlm/EngineSwitches.h"

#include <QDebug>
#include <QRegularExpression>

namespace startup {

namespace {

struct AllowedSwitch
{
    const char *name;
    const char *value; // the pattern of the value it takes; null for a switch without one
};

// Graphics drivers that misbehave on some exam-room machines, and screens that need another scale: nothing here
// opens the client to another program or changes what a page may do.
const AllowedSwitch kAllowed[] = {
    {"disable-gpu", nullptr},
    {"disable-gpu-compositing", nullptr},
    {"disable-gpu-rasterization", nullptr},
    {"enable-gpu-rasterization", nullptr},
    {"disable-software-rasterizer", nullptr},
    {"ignore-gpu-blocklist", nullptr},
    {"ignore-gpu-blacklist", nullptr}, // the same switch under the engine's older name
    {"use-gl", "[a-z0-9-]{1,32}"},
    {"use-angle", "[a-z0-9-]{1,32}"},
    {"num-raster-threads", "[1-9][0-9]?"},
    {"force-device-scale-factor", "[0-9]{1,2}(\\.[0-9]{1,4})?"},
};

// The name of `argument` as a switch without its dashes, and its value; false when it is no switch.
bool readSwitch(const QString &argument, QString *name, QString *value, bool *hasValue)
{
    // The engine trims each argument and takes "--" before "-"; a dash alone, or two, names nothing.
    const QString text = argument.trimmed();
    const int prefix = text.startsWith(QLatin1String("--")) ? 2 : text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (prefix == 0 || prefix == text.size())
        return false;
    const int equals = text.indexOf(QLatin1Char('='));
    *name = text.mid(prefix, equals < 0 ? -1 : equals - prefix).toLower();
    *hasValue = equals >= 0;
    *value = *hasValue ? text.mid(equals + 1) : QString();
    return true;
}

QString unquoted(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

QStringList splitEngineFlags(const QString &flags)
{
    QStringList arguments;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (const QChar c : flags) {
        if (quoted) {
            if (c == QLatin1Char('"')) {
                arguments << word;
                word.clear();
                quoted = false;
            } else {
                word += c;
            }
        } else if (c.isSpace()) {
            if (inWord)
                arguments << word;
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('"') && !inWord) {
            quoted = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord || quoted)
        arguments << word;
    return arguments;
}

QString allowedEngineSwitch(const QString &argument)
{
    QString name;
    QString value;
    bool hasValue = false;
    if (!readSwitch(argument, &name, &value, &hasValue))
        return QString();
    for (const AllowedSwitch &allowed : kAllowed) {
        if (name != QLatin1String(allowed.name))
            continue;
        // A switch without a value is on whatever follows its "="; written plain, nothing of that reaches the engine.
        if (!allowed.value)
            return QStringLiteral("--") + name;
        const QString v = unquoted(value);
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(QLatin1String(allowed.value)),
                                         QRegularExpression::CaseInsensitiveOption);
        if (!hasValue || !pattern.match(v).hasMatch())
            return QString();
        return QStringLiteral("--") + name + QLatin1Char('=') + v;
    }
    return QString();
}

EngineFlags lockedEngineFlags(const QString &flags)
{
    EngineFlags result;
    QStringList kept;
    bool switchesEnded = false;
    const QStringList arguments = splitEngineFlags(flags);
    for (const QString &argument : arguments) {
        if (argument.trimmed().isEmpty())
            continue;
        if (argument.trimmed() == QLatin1String("--"))
            switchesEnded = true;
        const QString allowed = switchesEnded ? QString() : allowedEngineSwitch(argument);
        if (!allowed.isEmpty()) {
            kept << allowed;
            continue;
        }
        QString name;
        QString value;
        bool hasValue = false;
        result.dropped << (readSwitch(argument, &name, &value, &hasValue) ? name : argument.trimmed());
    }
    result.kept = kept.join(QLatin1Char(' ')).toLatin1();
    return result;
}

QStringList lockEngineSwitches()
{
    QStringList dropped;
    // Either would let any program on the machine (or the network) read and drive the exam page.
    if (qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING")) {
        qWarning() << "Locked run: QTWEBENGINE_REMOTE_DEBUGGING ignored";
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        dropped << QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING");
    }
    const EngineFlags flags = lockedEngineFlags(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"));
    for (const QString &name : flags.dropped)
        qWarning().noquote() << "Locked run: engine switch dropped:" << name;
    if (!flags.kept.isEmpty())
        qInfo().noquote() << "Locked run: engine switches passed on:" << QString::fromLatin1(flags.kept);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.kept);
    return dropped + flags.dropped;
}

std::optional<IncidentState> refusedSwitchesIncident(const QStringList &dropped, const QString &at)
{
    if (dropped.isEmpty())
        return std::nullopt;
    constexpr int kNamed = 5;
    constexpr int kNameLength = 60;
    QStringList names;
    for (const QString &name : dropped.mid(0, kNamed))
        names << (name.size() > kNameLength ? name.left(kNameLength) + QStringLiteral("…") : name);
    QString text = QStringLiteral("锁定运行拒绝了浏览器引擎的开关：") + names.join(QStringLiteral(", "));
    if (dropped.size() > kNamed)
        text += QStringLiteral(" 等 %1 个").arg(dropped.size());
    // Whatever was set may hold line breaks; the incident is one line.
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return IncidentState{QStringLiteral("engine-switch"), at, text};
}

} // namespace startup
