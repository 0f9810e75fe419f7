#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <cstdio>

class StationServer;
struct StationClient;

// The station without a window: one JSON command per line on standard input, one JSON event per line on
// standard output (StationConsole::helpText has the list). Standard error carries the log.
class StationConsole : public QObject
{
    Q_OBJECT

public:
    StationConsole(StationServer *server, std::FILE *out, QObject *parent = nullptr);

    static QString helpText();
    static QJsonObject clientObject(const StationClient &client);

    // Announces the start; the server must have started.
    void started();
    void stopped();

public slots:
    void onLine(const QByteArray &line);

signals:
    void quit();

private:
    void print(const QJsonObject &event);
    void error(const QString &message);
    // The addresses of a command's "clients"; none, and `error` set, when it lists none.
    static QStringList clientList(const QJsonObject &command, QString *error);

    StationServer *m_server;
    std::FILE *m_out;
};
