#include "vlm/WebView/CWebBridge.h"

#include "common/SysInfo/SysInfo.h"
#include "vlm/App/AppEvent.h"
#include "vlm/App/AppState.h"
#include "vlm/WebView/CWebChannel.h"
#include "vlm/WebView/CWebEnginePage.h"
#include "vlm/WebView/WebEngineSetup.h"

#include <QDebug>

CWebBridge::CWebBridge(QObject *parent) : QObject(parent)
{
    // The invigilator link emits these on its own thread; they arrive queued, so the members are only ever
    // touched here in the user-interface thread.
    connect(AppEvent::instance(), &AppEvent::neipcsUpdated, this, &CWebBridge::setNeipcs);
    // EmergencyControl has stored the command in AppState when it tells of it.
    connect(AppEvent::instance(), &AppEvent::emergencyRequested, this, &CWebBridge::setEmergency);
    connect(AppEvent::instance(), &AppEvent::checksUpdated, this, &CWebBridge::checksChanged);
}

QJsonArray CWebBridge::checks() const
{
    return AppState::instance()->checks;
}

void CWebBridge::writeChecks(const QJsonArray &checks)
{
    if (checks == AppState::instance()->checks)
        return;
    qInfo() << "A page wrote the check findings - refused";
    emit checksChanged();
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
    QJsonObject info = SysInfo::instance().toJson();
    // The page learns which built-ins, syntax and CSS it can count on; the user agent says the same, but a site
    // that reads the client's description has it in one place.
    info.insert(QStringLiteral("engine"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Chromium")},
                                                      {QStringLiteral("version"), webengine::chromiumVersion()}});
    return info;
}

void CWebBridge::writeNeipcs(const QJsonArray &neipcs)
{
    if (neipcs == m_neipcs)
        return;
    qInfo() << "A page wrote the station list - refused";
    // As for the emergency state: the writing page hears the real list again.
    emit neipcsChanged();
}

bool CWebBridge::callerIsExamPage(const char *call)
{
    // The channel does not say which page a call comes from, but only the pages that hold it can call. A page
    // holds it while an exam document is committed on it (CWebEnginePage); should a page of another site ever
    // hold it all the same, no call acts until it is gone.
    const QList<QWebEnginePage *> pages = CWebChannel::instance()->pages();
    for (QWebEnginePage *page : pages) {
        if (!CWebEnginePage::isExamOrigin(page->url())) {
            qWarning().noquote() << "A page outside the exam site may have called" << call
                                 << "- refused:" << page->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
            return false;
        }
    }
    return true;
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
    if (!callerIsExamPage("setTopLevel"))
        return;
    qDebug() << "setTopLevel" << flag;
    emit AppEvent::instance()->setTopLevel(flag);
}

void CWebBridge::setNeipcs(QJsonArray neipcs)
{
    // The list comes every second whether or not anything changed; pages hear only of real changes.
    if (neipcs == m_neipcs)
        return;
    m_neipcs = neipcs;
    emit neipcsChanged();
}

void CWebBridge::setEmerLock(bool bLock)
{
    if (!callerIsExamPage("setEmerLock"))
        return;
    emit AppEvent::instance()->emerlock(bLock);
}

void CWebBridge::setEmergency(bool)
{
    emit emergencyChanged();
}
