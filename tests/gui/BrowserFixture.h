#pragma once

// Looks into a CWebBrowser the way a user sees it: its tabs, their views and the toolbar buttons.

#include "vlm/WebView/CWebBrowser.h"

#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWebEngineView>

inline QTabWidget *tabsOf(CWebBrowser &browser)
{
    return browser.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
}

inline QSplitter *containerAt(CWebBrowser &browser, int index)
{
    return qobject_cast<QSplitter *>(tabsOf(browser)->widget(index));
}

inline QWebEngineView *viewAt(CWebBrowser &browser, int index)
{
    QSplitter *container = containerAt(browser, index);
    return container ? qobject_cast<QWebEngineView *>(container->widget(0)) : nullptr;
}

inline QWebEngineView *currentView(CWebBrowser &browser)
{
    return viewAt(browser, tabsOf(browser)->currentIndex());
}

inline QToolButton *buttonOf(CWebBrowser &browser, const char *name)
{
    return browser.findChild<QToolButton *>(QLatin1String(name));
}

// The close button of a tab, on whichever side the style puts it.
inline QWidget *closeButtonAt(CWebBrowser &browser, int index)
{
    QTabBar *bar = tabsOf(browser)->tabBar();
    QWidget *right = bar->tabButton(index, QTabBar::RightSide);
    return right ? right : bar->tabButton(index, QTabBar::LeftSide);
}
