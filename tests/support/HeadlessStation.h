#pragma once

// valmora-station --headless in a namespace: its events as they arrive on its standard output. The test that
// includes this defines VALMORA_STATION, the station's executable.

#include "support/NetPair.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>

#include <functional>

class HeadlessStation
{
public:
    HeadlessStation(const NetPair &pair, const QString &configDir)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Its log goes to standard error; keep it visible with the test's output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList command =
            pair.command(NetPair::B, QStringLiteral(VALMORA_STATION),
                         {QStringLiteral("--headless"), QStringLiteral("--address"), pair.address(NetPair::B),
                          QStringLiteral("--config"), configDir + QStringLiteral("/station.ini")});
        m_process.start(command.first(), command.mid(1));
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine();
                m_events << QJsonDocument::fromJson(line).object();
            }
        });
    }
    ~HeadlessStation()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }
    void command(const QByteArray &json) { m_process.write(json + '\n'); }

    // The first event, from `from` on, that `match` accepts; an empty object if none has come yet.
    QJsonObject find(const std::function<bool(const QJsonObject &)> &match, int from = 0) const
    {
        for (int i = from; i < m_events.size(); ++i) {
            if (match(m_events.at(i)))
                return m_events.at(i);
        }
        return QJsonObject();
    }
    int count() const { return int(m_events.size()); }

private:
    QProcess m_process;
    QList<QJsonObject> m_events;
};

// Matchers for HeadlessStation::find: an event by its name, and a client event by one of its values.
inline std::function<bool(const QJsonObject &)> isEvent(const QString &name)
{
    return [name](const QJsonObject &e) { return e.value(QStringLiteral("event")).toString() == name; };
}

inline std::function<bool(const QJsonObject &)> clientEvent(const QString &ip, const QString &key, bool value)
{
    return [=](const QJsonObject &e) {
        return e.value(QStringLiteral("event")).toString() == QLatin1String("client") &&
               e.value(QStringLiteral("ip")).toString() == ip && e.value(key) == QJsonValue(value);
    };
}
