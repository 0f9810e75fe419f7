/*
 * Builds each tab's view: the engine's context menu is replaced by an empty one, the page is a
 * CWebEnginePage, and F12 shows or hides a separate developer-tools view when the developer view
 * is on. Windows the page opens are made by the opener callback, and the new page learns which
 * page opened it; dialog windows are left to the base view.
 */
#include "vlm/WebView/CWebEngineView.h"

#include "vlm/App/AppState.h"
#include "vlm/WebView/CWebEnginePage.h"

#include <QShortcut>

CWebEngineView::CWebEngineView(QWidget *parent) : QWebEngineView(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression);

    // The engine's menu offers back, reload, save and inspect: none of them belongs in an exam.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &CWebEngineView::showMenu);

    // The view is the page's parent, so the page is deleted with the view.
    setPage(new CWebEnginePage(this));

    if (AppState::instance()->devView) {
        auto *f12 = new QShortcut(QKeySequence(Qt::Key_F12), this);
        f12->setContext(Qt::WindowShortcut);
        connect(f12, &QShortcut::activated, this, &CWebEngineView::toggleDevView);
    }
}

CWebEngineView::~CWebEngineView() = default;

void CWebEngineView::setDevView(QWebEngineView *view)
{
    m_devView = view;
}

void CWebEngineView::setWindowOpener(WindowOpener opener)
{
    m_opener = std::move(opener);
}

QWebEngineView *CWebEngineView::createWindow(QWebEnginePage::WebWindowType type)
{
    switch (type) {
    case QWebEnginePage::WebBrowserWindow:
    case QWebEnginePage::WebBrowserTab:
    case QWebEnginePage::WebBrowserBackgroundTab:
        if (!m_opener)
            return nullptr;
        if (CWebEngineView *opened = m_opener()) {
            // The opened view's page may not be a CWebEnginePage; only a CWebEnginePage learns its
            // opener and so withholds the bridge until it has an exam document.
            if (auto *page = qobject_cast<CWebEnginePage *>(opened->page()))
                page->setOpener(this->page());
            return opened;
        }
        return nullptr;
    case QWebEnginePage::WebDialog:
        break;
    }
    return QWebEngineView::createWindow(type);
}

// Empty: a right click shows no menu at all.
void CWebEngineView::showMenu() {}

void CWebEngineView::toggleDevView()
{
    // A QPointer, so this is null when no view was set or the set view was deleted.
    if (!m_devView)
        return;
    if (m_devView->isVisible()) {
        m_devView->hide();
        // The page is attached to the tools only while they are visible.
        page()->setDevToolsPage(nullptr);
    } else {
        m_devView->show();
        page()->setDevToolsPage(m_devView->page());
    }
}
