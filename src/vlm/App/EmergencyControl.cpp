#include "vlm/App/EmergencyControl.h"

#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"

#include <QDebug>

EmergencyControl::EmergencyControl(AppState *state, AppEvent *hub, QObject *parent)
    : QObject(parent), m_state(state), m_hub(hub)
{
    // The command comes from the invigilator thread and arrives queued; the lock comes from the page's script
    // in this thread. Either way the state changes here only.
    connect(m_hub, &AppEvent::emergency, this, &EmergencyControl::onEmergency);
    connect(m_hub, &AppEvent::emerlock, this, &EmergencyControl::onEmerLock);
}

void EmergencyControl::onEmergency(bool enable)
{
    if (enable != m_state->emerRequest) {
        m_state->emerRequest = enable;
        emit m_hub->emergencyRequested(enable);
    }
    if (m_state->emerLock) {
        qInfo() << "Emergency is locked";
        return;
    }
    if (enable == m_state->emergency)
        return;
    m_state->emergency = enable;
    qInfo() << "Emergency" << (enable ? "on" : "off");
    emit m_hub->emergencyShown(enable);
}

void EmergencyControl::onEmerLock(bool bLock)
{
    if (bLock) {
        qInfo() << "emergency lock";
        m_state->emerLock = true;
        return;
    }
    qInfo() << "emergency unlock";
    m_state->emerLock = false;
    // A command that came while the lock held takes effect now.
    onEmergency(m_state->emerRequest);
}
