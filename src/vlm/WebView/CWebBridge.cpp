#include "CWebBridge.h"

#include "AppEvent.h"
#include "AppState.h"
#include "SysInfo.h"

#include <QDebug>

CWebBridge::CWebBridge(QObject *parent) : QObject(parent)
{
    // The invigilator link emits these on its own thread; they arrive queued, so the members are only ever
    // touched here in the user-interface thread.
    connect(AppEvent::instance(), &AppEvent::neipcsUpdated, this, &CWebBridge::setNeipcs);
    connect(AppEvent::instance(), &AppEvent::emergency, this, &CWebBridge::setEmergency);
}

QString CWebBridge::mac() const
{
    return AppState::instance()->mac;
}

QString CWebBridge::ip() const
{
    return AppState::instance()->ip;
}

QJsonObject CWebBridge::sysinfo() const
{
    return SysInfo::instance().toJson();
}

void CWebBridge::writeNeipcs(const QJsonArray &neipcs)
{
    // The list comes every second whether or not anything changed; pages hear only of real changes.
    if (neipcs == m_neipcs)
        return;
    m_neipcs = neipcs;
    emit neipcsChanged();
}

void CWebBridge::writeEmergency(bool emergency)
{
    if (emergency == m_emergency)
        return;
    m_emergency = emergency;
    emit emergencyChanged();
}

void CWebBridge::setTopLevel(bool flag)
{
    qDebug() << "setTopLevel" << flag;
    emit AppEvent::instance()->setTopLevel(flag);
}

void CWebBridge::setNeipcs(QJsonArray neipcs)
{
    setProperty("neipcs", neipcs);
}

void CWebBridge::setEmerLock(bool bLock)
{
    emit AppEvent::instance()->emerlock(bLock);
}

void CWebBridge::setEmergency(bool flag)
{
    setProperty("emergency", flag);
}
