#include "vlm/LockedEnvironment.h"

#include <QDebug>

namespace startup {

void addClientOptions(QCommandLineParser &parser)
{
    parser.addOptions({QCommandLineOption(QStringLiteral("nohook")), QCommandLineOption(QStringLiteral("repair")),
                       QCommandLineOption(QStringLiteral("main"), QString(), QStringLiteral("url"), QString()),
                       QCommandLineOption(QStringLiteral("nodev"))});
}

bool lockedRun(const QStringList &args)
{
    QCommandLineParser parser;
    addClientOptions(parser);
    // "--main --nohook" names a page, not an unlocked run: only the parser knows which word is a value.
    return !parser.parse(args) || !parser.isSet(QStringLiteral("nohook"));
}

QStringList codeLoadingVariables()
{
    return {
        // Plug-ins (platform, image formats, input methods, styles) from a folder of the candidate's.
        QStringLiteral("QT_PLUGIN_PATH"),
        QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"),
        // The engine's helper process, which renders the exam page, and the data it runs with.
        QStringLiteral("QTWEBENGINEPROCESS_PATH"),
        QStringLiteral("QTWEBENGINE_RESOURCES_PATH"),
        QStringLiteral("QTWEBENGINE_LOCALES_PATH"),
        // Windows: the OpenGL library that the client loads by name.
        QStringLiteral("QT_OPENGL_DLL"),
    };
}

QStringList clearCodeLoadingVariables()
{
    QStringList lines;
    const QStringList names = codeLoadingVariables();
    for (const QString &name : names) {
        const QByteArray key = name.toLatin1();
        if (!qEnvironmentVariableIsSet(key.constData()))
            continue;
        lines << QStringLiteral("Locked run: %1 ignored (it was %2)").arg(name, qEnvironmentVariable(key.constData()));
        qunsetenv(key.constData());
    }
    return lines;
}

QString preloadRefusal()
{
    QStringList preloaded;
    for (const char *name : {"LD_PRELOAD", "LD_AUDIT"}) {
        // Set but empty, the loader loads nothing.
        if (!qEnvironmentVariable(name).trimmed().isEmpty())
            preloaded << QLatin1String(name);
    }
    if (preloaded.isEmpty())
        return QString();
    for (const QString &name : qAsConst(preloaded)) {
        qCritical().noquote() << "Locked start refused:" << name
                              << "is set:" << qEnvironmentVariable(name.toLatin1().constData());
    }
    return QStringLiteral("启动环境要求在考试客户端中加载其他程序的代码（%1），客户端不能以锁定方式启动。\n"
                          "请举手联系监考老师。")
        .arg(preloaded.join(QStringLiteral("、")));
}

} // namespace startup
