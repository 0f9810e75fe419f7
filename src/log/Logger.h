#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>

// Routes every framework message (qDebug, qInfo, qWarning, qCritical, qFatal, from any thread) into one
// rolling log file beside the application and onto the console, in the layout
//   [yyyy-MM-dd hh:mm:ss.zzz][v<version>][LEVEL][thread]<file>:<line>(<function>) message
// One Logger lives on the stack of main(); its destruction logs the running time and detaches the outputs.
class Logger
{
public:
    struct Config
    {
        QString dir = QStringLiteral("log"); // relative to the current directory
        QString name;                        // appended to the application name in the file name
        int level = QtInfoMsg;               // lowest framework message type written to the file
        bool console = true;                 // every message also goes to the console, unfiltered
        qint64 maxFileSize = 10 * 1024 * 1024;
        int maxBackups = 10;
    };
    using FatalCallback = std::function<void(const QMessageLogContext &, const QString &)>;

    Logger();
    explicit Logger(const Config &config);
    ~Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // Called with every fatal message after it has been written, before the framework ends the process.
    void setOnFatal(FatalCallback callback);
    QString filePath() const;

    // "hh:mm:ss.zzz" below one day, "<days>d hh:mm:ss.zzz" above, "oo" for a negative span.
    static QString runningTimeText(qint64 ms);
    // `text` with every control character but the tab, and the Unicode line and paragraph separators, escaped.
    static QString escapeControls(const QString &text);
    // One log line without its line break. Control characters in `message` (line breaks, escape sequences and
    // the like) are written as escapes, "\n" or "\x1b", unless the message is of the logBanner() category.
    static QString formatLine(const QDateTime &time, const QString &version, QtMsgType type, const QString &thread,
                              const QMessageLogContext &context, const QString &message);

private:
    qint64 m_start = 0;
    Config m_config;
    QString m_filePath;
};
