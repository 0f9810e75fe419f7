#pragma once

#include <QString>

#include <atomic>

// What start-up decided for this run, and the browser's current emergency state. One record per process;
// start-up fills it before any window exists, and afterwards only the browser writes it, on the main thread.
struct AppState
{
    QString mainPage;  // the exam site page
    bool hook = false; // the desktop lock-down is on for this run
    bool devView = false;
    QString ip;  // local address found at start-up
    QString mac; // hardware address of the interface that gave `ip`
    // Also read by the invigilator thread for its keep-alive message, hence atomic.
    std::atomic<bool> emergency{false};
    QString localPage; // the emergency page installed beside the client
    bool emerLock = false;

    static AppState *instance();
};
