// Child process for the logging tests: behaviour that ends a process cannot be tested inside the test runner.
#include "log/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Valmora"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3 || args.at(1) != QLatin1String("fatal"))
        return 2;
    const QString dir = args.at(2);

    Logger::Config config;
    config.dir = dir + QStringLiteral("/log");
    Logger logger(config);
    logger.setOnFatal([dir](const QMessageLogContext &, const QString &message) {
        QFile f(dir + QStringLiteral("/callback"));
        if (f.open(QIODevice::WriteOnly))
            f.write(message.toUtf8());
    });
    qFatal("Failed to create OpenGL context for format");
}
