#pragma once

#include <QPointer>
#include <QWebEngineView>

#include <functional>

// The view in every tab: no context menu, new windows go to whoever opens them (the browser makes them tabs),
// pop-up dialog windows are refused, and F12 toggles the developer tools when the developer view is on.
class CWebEngineView : public QWebEngineView
{
    Q_OBJECT

public:
    // Makes and places the view for a window that the page opens; the engine loads the window's content into it.
    using WindowOpener = std::function<CWebEngineView *()>;

    explicit CWebEngineView(QWidget *parent = nullptr);
    ~CWebEngineView() override;

    // The developer-tools view beside this one in its tab; not owned.
    void setDevView(QWebEngineView *view);
    // Without an opener, windows that the page opens are refused.
    void setWindowOpener(WindowOpener opener);

protected:
    QWebEngineView *createWindow(QWebEnginePage::WebWindowType type) override;

protected slots:
    void showMenu();
    void toggleDevView();

private:
    WindowOpener m_opener;
    QPointer<QWebEngineView> m_devView;
};
