/*
 * One web channel for the process, made on first use with the bridge as its child; attach and
 * detach keep the list of pages that hold it, and pages() gives the bridge the living ones.
 */
#include "vlm/WebView/CWebChannel.h"

#include "vlm/WebView/CWebBridge.h"

#include <QWebEnginePage>
#include <QWebEngineScript>

CWebChannel *CWebChannel::instance()
{
    static CWebChannel channel;
    return &channel;
}

CWebChannel::CWebChannel() : QWebChannel(nullptr)
{
    registerObject(QStringLiteral("qtbridge"), new CWebBridge(this));
}

void CWebChannel::attach(QWebEnginePage *page)
{
    if (!page || m_pages.contains(page))
        return;
    // A destroyed page leaves a null QPointer; clearing those here keeps the list from growing.
    m_pages.removeAll(nullptr);
    m_pages.append(page);
    page->setWebChannel(this, QWebEngineScript::MainWorld);
}

void CWebChannel::detach(QWebEnginePage *page)
{
    if (!page || !m_pages.removeAll(page))
        return;
    page->setWebChannel(nullptr);
}

QList<QWebEnginePage *> CWebChannel::pages() const
{
    QList<QWebEnginePage *> pages;
    for (const QPointer<QWebEnginePage> &page : m_pages) {
        if (page)
            pages << page;
    }
    return pages;
}
