#include "vlm/WebView/CWebBridge.h"

#include "common/SysInfo/SysInfo.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"

#include <QDebug>

CWebBridge::CWebBridge(QObject *parent) : QObject(parent)
{
    // The invigilator link emits these on its own thread; they arrive queued, so the members are only ever
    // touched here in the user-interface thread.
    connect(AppEvent::instance(), &AppEvent::neipcsUpdated, this, &CWebBridge::setNeipcs);
    // EmergencyControl has stored the command in AppState when it tells of it.
    connect(AppEvent::instance(), &AppEvent::emergencyRequested, this, &CWebBridge::setEmergency);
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

bool CWebBridge::emergency() const
{
    return AppState::instance()->emerRequest;
}

void CWebBridge::writeEmergency(bool emergency)
{
    if (emergency == this->emergency())
        return;
    qInfo() << "A page wrote emergency" << emergency << "- refused, it stays" << this->emergency();
    // The writing page has already taken its own value for true; the notification gives it the real one.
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

void CWebBridge::setEmergency(bool)
{
    emit emergencyChanged();
}
