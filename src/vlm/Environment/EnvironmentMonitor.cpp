/*
 * Runs the enabled environment checks through replaceable source callables, turns each finding
 * into a JSON entry at its policy level, and publishes the list only when it changes. start() runs
 * the checks once at once and then on every timer tick, and also when a screen is added or removed
 * while the displays check is on. setExamStarted() runs the checks again so that block findings
 * come out as flags. publish() logs each entry as it appears and as it goes, then emits
 * findingsChanged.
 */
#include "vlm/Environment/EnvironmentMonitor.h"

#include "vlm/Checks/Checks.h"

#include <QDebug>
#include <QGuiApplication>
#include <QJsonObject>
#include <QScreen>
#include <QTimer>

EnvironmentMonitor::Sources EnvironmentMonitor::systemSources()
{
    // Each source is an independent callable, so another set can be passed to the constructor in
    // place of these.
    Sources s;
    // What CPUID says cannot change while the machine runs; the rest is read again every time.
    const checks::Cpuid cpuid = checks::readCpuid();
    // The CPUID data is read once here and captured by value; each call of the vm source reuses
    // it.
    s.vm = [cpuid] { return checks::virtualMachine(cpuid); };
    s.remote = [] { return checks::remoteControl(); };
    s.processes = [](const QStringList &names) { return checks::processes(names); };
    s.screens = [] { return int(QGuiApplication::screens().size()); };
    return s;
}

// The settings are kept as a member copy, so an empty process list is replaced here and the
// caller's copy is not changed.
EnvironmentMonitor::EnvironmentMonitor(const checkpolicy::Settings &settings, Sources sources, QObject *parent)
    : QObject(parent), m_settings(settings), m_sources(std::move(sources)), m_timer(new QTimer(this))
{
    if (m_settings.processList.isEmpty())
        m_settings.processList = checks::defaultProcessList();
    m_timer->setInterval(kIntervalMs);
    // The timer is a child of this object and does nothing until start().
    connect(m_timer, &QTimer::timeout, this, &EnvironmentMonitor::runChecks);
}

void EnvironmentMonitor::start()
{
    // The first run is immediate, so findings exist before the first interval has passed.
    runChecks();
    m_timer->start();
    if (m_settings.displays == checkpolicy::Level::Off)
        return;
    // A second screen plugged in mid-exam is reported at once, not at the next tick.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::screenAdded, this, &EnvironmentMonitor::runChecks);
        connect(app, &QGuiApplication::screenRemoved, this, &EnvironmentMonitor::runChecks);
    }
}

void EnvironmentMonitor::setExamStarted()
{
    // Repeated calls do nothing, so the forced rerun happens once.
    if (m_examStarted)
        return;
    m_examStarted = true;
    runChecks();
}

void EnvironmentMonitor::runChecks()
{
    QJsonArray findings;
    // The add helper skips an empty optional and any finding whose reported level is Off.
    const auto add = [&](const std::optional<checks::Finding> &finding) {
        if (!finding)
            return;
        const checkpolicy::Level level = checkpolicy::levelFor(m_settings, *finding, m_examStarted);
        if (level != checkpolicy::Level::Off)
            findings.append(checkpolicy::entry(*finding, level));
    };
    // A check runs only when its level is not Off and its source is set; a null source skips it.
    if (m_settings.vm != checkpolicy::Level::Off && m_sources.vm)
        add(m_sources.vm());
    if (m_settings.remote != checkpolicy::Level::Off && m_sources.remote)
        add(m_sources.remote());
    if (m_settings.displays != checkpolicy::Level::Off && m_sources.screens)
        add(checkpolicy::displays(m_sources.screens(), m_settings.maxDisplays));
    // Each matching process comes back as its own finding and is added separately.
    if (m_settings.processes != checkpolicy::Level::Off && m_sources.processes) {
        const QList<checks::Finding> running = m_sources.processes(m_settings.processList);
        for (const checks::Finding &finding : running)
            add(finding);
    }
    publish(findings);
}

void EnvironmentMonitor::publish(const QJsonArray &findings)
{
    // The whole array is compared, order included, so an unchanged result emits nothing.
    if (findings == m_findings)
        return;
    // Each finding is logged once as it appears and once as it goes, with its evidence.
    for (const QJsonValue &f : findings) {
        // Entries are compared as whole objects: a level change, such as block to flag after the
        // exam starts, logs the entry again at its new level and reports the old entry as gone.
        if (!m_findings.contains(f)) {
            const QJsonObject o = f.toObject();
            qWarning().noquote() << QStringLiteral("Check %1 (%2): %3 - %4")
                                        .arg(o.value(QStringLiteral("id")).toString(),
                                             o.value(QStringLiteral("level")).toString(),
                                             o.value(QStringLiteral("title")).toString(),
                                             o.value(QStringLiteral("evidence")).toString());
        }
    }
    for (const QJsonValue &f : qAsConst(m_findings)) {
        if (!findings.contains(f))
            qInfo().noquote() << "Check" << f.toObject().value(QStringLiteral("id")).toString()
                              << "no longer finds:" << f.toObject().value(QStringLiteral("title")).toString();
    }
    m_findings = findings;
    // The signal carries the stored list, already updated, so a handler that reads the monitor
    // sees the same findings.
    emit findingsChanged(m_findings);
}
