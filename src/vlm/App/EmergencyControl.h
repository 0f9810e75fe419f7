#pragma once

#include <QObject>

class AppEvent;
struct AppState;

// The one owner of the emergency state. The invigilator's command (AppEvent::emergency) and the page script's
// lock (AppEvent::emerlock) arrive here; the state lives in AppState (emergency, emerLock, emerRequest), and
// whoever shows it hears of each change through AppEvent::emergencyShown and AppEvent::emergencyRequested.
//
//   command x, locked              remember x; "Emergency is locked"
//   command x, equal to the shown  remember x
//   command x, other than shown    remember x; show x; "Emergency on" / "Emergency off"
//   lock                           "emergency lock"
//   unlock                         "emergency unlock", then the remembered command as above
//
// Start-up makes one for the run, in the main thread, before the window; it lives as long as the window.
class EmergencyControl : public QObject
{
    Q_OBJECT

public:
    EmergencyControl(AppState *state, AppEvent *hub, QObject *parent = nullptr);

public slots:
    void onEmergency(bool enable);
    void onEmerLock(bool bLock);

private:
    AppState *m_state;
    AppEvent *m_hub;
};
