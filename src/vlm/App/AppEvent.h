#pragma once

#include "vlm/App/LockStatus.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

// The signal hub between subsystems: senders emit here and receivers connect here, so neither holds a pointer
// to the other. Lives in the main thread; signals from the invigilator thread arrive queued.
class AppEvent : public QObject
{
    Q_OBJECT

public:
    // The process-wide hub, created on first use; null once it has been destroyed at exit.
    static AppEvent *instance();

signals:
    void emergency(bool enable);
    void emerlock(bool bLock);
    void neipcsUpdated(QJsonArray neipcs);
    void neipcPrefer(QString ip);
    void neipcConnStateChanged(bool isConn, QString ip);
    void setTopLevel(bool flag);

    // Emitted by EmergencyControl once AppState holds the new value, in the main thread.
    // AppState::emergency changed: the browser shows the emergency page (true) or the exam again (false).
    void emergencyShown(bool shown);
    // AppState::emerRequest changed: the pages hear of the invigilator's command, even while it is locked out.
    void emergencyRequested(bool enable);
    // The environment checks' findings changed; AppState::checks holds them already.
    void checksUpdated(QJsonArray checks);

    // The lock or the checks' findings changed (main side); the invigilator link passes the latest to every
    // station that asks for it.
    void lockStatusChanged(LockStatus status);
    // A station lets this client start the exam that a check holds back. Emitted by the link on the invigilator
    // thread once the command has passed the room's checks (signed rooms: signature, nonce, sequence).
    void releaseRequested(QString stationIp);

private:
    AppEvent();
    ~AppEvent() override = default;
    friend struct AppEventHolder;
};
