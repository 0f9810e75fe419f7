#include "log/Logger.h"

#include "log/LogBanner.h"
#include "log/LogFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTime>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <memory>

namespace {

// The framework's message handler is a plain function, so the active outputs are process-wide, as a logging
// library's repository is. Only the Logger on main()'s stack sets and clears them.
struct Outputs
{
    std::shared_ptr<spdlog::logger> logger;
    QString version;
    Logger::FatalCallback onFatal;
    QtMessageHandler previous = nullptr;
};
std::atomic<Outputs *> g_outputs{nullptr};

spdlog::level::level_enum spdLevel(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return spdlog::level::debug;
    case QtWarningMsg:
        return spdlog::level::warn;
    case QtCriticalMsg:
        return spdlog::level::err;
    case QtFatalMsg:
        return spdlog::level::critical;
    case QtInfoMsg:
        break;
    }
    return spdlog::level::info;
}

// The file threshold from the configured framework message type; the numbering of QtMsgType is not ordered
// by severity (info is 4), and anything unknown means info.
spdlog::level::level_enum fileThreshold(int level)
{
    if (level >= QtDebugMsg && level <= QtInfoMsg)
        return spdLevel(static_cast<QtMsgType>(level));
    return spdlog::level::info;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "FATAL";
    case QtInfoMsg:
        break;
    }
    return "INFO";
}

// spdlog's name of a file, in the type it was built with: wide on Windows (SPDLOG_WCHAR_FILENAMES), where a
// narrow name would go through the ANSI code page and a folder outside it could not be opened; the local 8-bit
// encoding elsewhere.
template <typename Name>
struct FileName;

template <>
struct FileName<std::wstring>
{
    static std::wstring of(const QString &path) { return path.toStdWString(); }
};

template <>
struct FileName<std::string>
{
    static std::string of(const QString &path) { return QFile::encodeName(path).toStdString(); }
};

QString currentThreadName()
{
    const QString name = QThread::currentThread()->objectName();
    if (!name.isEmpty())
        return name;
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()), 0, 16);
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Outputs *out = g_outputs.load();
    if (!out)
        return;
    const QByteArray line =
        Logger::formatLine(QDateTime::currentDateTime(), out->version, type, currentThreadName(), context, message)
            .toUtf8();
    out->logger->log(spdLevel(type), spdlog::string_view_t(line.constData(), static_cast<size_t>(line.size())));
    if (type == QtFatalMsg && out->onFatal)
        out->onFatal(context, message);
}

} // namespace

Logger::Logger() : Logger(Config()) {}

Logger::Logger(const Config &config) : m_start(QDateTime::currentMSecsSinceEpoch()), m_config(config)
{
    const QString appName = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    const QString exePath = QCoreApplication::applicationFilePath();
    m_filePath = QDir(QDir::current().absoluteFilePath(m_config.dir))
                     .absoluteFilePath(appName + m_config.name + QStringLiteral(".log"));

    QThread::currentThread()->setObjectName(QStringLiteral("0xMain"));

    auto file =
        logfile::openRolling(FileName<spdlog::filename_t>::of(m_filePath), static_cast<size_t>(m_config.maxFileSize),
                             static_cast<size_t>(m_config.maxBackups));
    file->set_level(fileThreshold(m_config.level));
    std::vector<spdlog::sink_ptr> sinks{file};
    if (m_config.console)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());

    auto *outputs = new Outputs;
    outputs->logger = std::make_shared<spdlog::logger>("valmora", sinks.begin(), sinks.end());
    // The line is laid out by formatLine; spdlog only adds the line break.
    outputs->logger->set_pattern("%v");
    outputs->logger->set_level(spdlog::level::trace);
    outputs->logger->flush_on(spdlog::level::trace);
    outputs->version = version;
    g_outputs.store(outputs);
    outputs->previous = qInstallMessageHandler(handleMessage);

    const QString buildDate = QFileInfo(exePath).lastModified().toString(QStringLiteral("yyyy.MM.dd"));
    qCInfo(logBanner(),
           "\n    +-----------------------+\n       %s\n       Version %s\n       Build at %s\n    "
           "+-----------------------+",
           appName.toLocal8Bit().constData(), version.toLocal8Bit().constData(), buildDate.toLocal8Bit().constData());
}

Logger::~Logger()
{
    const QString text = runningTimeText(QDateTime::currentMSecsSinceEpoch() - m_start);
    qCInfo(logBanner(), "Quit. Process running time: %s\n\n", text.toLocal8Bit().constData());

    Outputs *outputs = g_outputs.exchange(nullptr);
    if (!outputs)
        return;
    // Messages of the rest of the teardown go back to the framework's default output, never to the file.
    qInstallMessageHandler(outputs->previous);
    outputs->logger->flush();
    delete outputs;
}

void Logger::setOnFatal(FatalCallback callback)
{
    if (Outputs *outputs = g_outputs.load())
        outputs->onFatal = std::move(callback);
}

QString Logger::filePath() const
{
    return m_filePath;
}

QString Logger::runningTimeText(qint64 ms)
{
    constexpr qint64 kDay = 86400000;
    if (ms < 0)
        return QStringLiteral("oo");
    const QString time = QTime(0, 0).addMSecs(static_cast<int>(ms % kDay)).toString(QStringLiteral("hh:mm:ss.zzz"));
    if (ms < kDay)
        return time;
    return QStringLiteral("%1d %2").arg(ms / kDay).arg(time);
}

QString Logger::escapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if ((u < 0x20 && u != '\t') || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString Logger::formatLine(const QDateTime &time, const QString &version, QtMsgType type, const QString &thread,
                           const QMessageLogContext &context, const QString &message)
{
    // One message, one line: text from outside must not be able to write a line of the client's own.
    const bool banner = context.category && qstrcmp(context.category, logBanner().categoryName()) == 0;
    const QString text = banner ? message : escapeControls(message);
    const QString location = QStringLiteral("%1:%2(%3)")
                                 .arg(QString::fromUtf8(context.file ? context.file : ""))
                                 .arg(context.line)
                                 .arg(QString::fromUtf8(context.function ? context.function : ""));
    return QLatin1Char('[') + time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QStringLiteral("][v") +
           version + QStringLiteral("][") + QLatin1String(levelName(type)) + QStringLiteral("][") + thread +
           QLatin1Char(']') + location + QLatin1Char(' ') + text;
}
