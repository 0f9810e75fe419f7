#pragma once

// The framework's messages of a test, collected so that its log lines can be checked; each still goes on to the
// handler that was there before. The handler is the process's: install it once, in initTestCase.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace messagelog {

inline QStringList &messages()
{
    static QStringList collected;
    return collected;
}

inline QtMessageHandler &previous()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

inline void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    messages() << message;
    previous()(type, context, message);
}

inline void install()
{
    previous() = qInstallMessageHandler(collect);
}

inline void uninstall()
{
    qInstallMessageHandler(previous());
}

} // namespace messagelog
