#pragma once

#include "vlm/Environment/CheckPolicy.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;

namespace checks {
struct Finding;
}

// Runs the environment checks on the main thread: at start, every five seconds, and the displays check as soon
// as a screen comes or goes. Keeps the current findings, each with the level the exam centre chose, and says
// when they change.
class EnvironmentMonitor : public QObject
{
    Q_OBJECT

public:
    // Where the findings come from: the real checks, or a test's.
    struct Sources
    {
        std::function<std::optional<checks::Finding>()> vm;
        std::function<std::optional<checks::Finding>()> remote;
        std::function<QList<checks::Finding>(const QStringList &names)> processes;
        std::function<int()> screens;
    };
    static Sources systemSources();

    static constexpr int kIntervalMs = 5000;

    EnvironmentMonitor(const checkpolicy::Settings &settings, Sources sources, QObject *parent = nullptr);

    // Runs every check once and starts the timer and the screen watch.
    void start();
    void runChecks();
    QJsonArray findings() const { return m_findings; }
    bool blocking() const { return checkpolicy::blocks(m_findings); }
    // From now on a block is reported as a flag (see checkpolicy::levelFor).
    void setExamStarted();

signals:
    void findingsChanged(QJsonArray findings);

private:
    void publish(const QJsonArray &findings);

    checkpolicy::Settings m_settings;
    Sources m_sources;
    QTimer *m_timer;
    QJsonArray m_findings;
    bool m_examStarted = false;
};
