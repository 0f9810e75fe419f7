#pragma once

#include <QPointer>
#include <QWebEngineView>

class CWebBrowser;

// The view in every tab: no context menu, new windows become tabs of the browser, pop-up dialog windows are
// refused, and F12 toggles the developer tools when the developer view is on.
class CWebEngineView : public QWebEngineView
{
    Q_OBJECT

public:
    // `parent` must be the browser; windows that the page opens become its tabs.
    explicit CWebEngineView(QWidget *parent);
    ~CWebEngineView() override;

    // The developer-tools view beside this one in its tab; not owned.
    void setDevView(QWebEngineView *view);

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;

protected slots:
    void showMenu();
    void toggleDevView();

private:
    CWebBrowser *m_browser;
    QPointer<QWebEngineView> m_devView;
};
