#pragma once

#include <QJsonArray>
#include <QString>

#include <atomic>

// What start-up decided for this run, and the emergency state. One record per process; start-up fills it before
// any window exists, and afterwards only EmergencyControl writes it, on the main thread. It is the one store of
// the emergency state: the browser and the script bridge read it here when EmergencyControl tells them it changed.
struct AppState
{
    QString mainPage;  // the exam site page
    bool hook = false; // the desktop lock-down is on for this run
    bool devView = false;
    QString ip;  // local address found at start-up
    QString mac; // hardware address of the interface that gave `ip`
    // The emergency page is shown. Also read by the invigilator thread for its keep-alive message, hence atomic.
    std::atomic<bool> emergency{false};
    QString localPage;     // the emergency page installed beside the client
    bool emerLock = false; // the page's script holds the emergency state as it is
    // The invigilator's last command, applied or not: what unlocking applies, and what the pages are told.
    bool emerRequest = false;
    // The environment checks' current findings ({id, level, title, evidence} each), as the monitor last
    // published them (AppEvent::checksUpdated). Main thread only.
    QJsonArray checks;

    static AppState *instance();
};
