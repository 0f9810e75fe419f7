/*
 * Gives CWebBrowser an accessibility interface whose children leave out the widget that
 * coveredView returns. install registers a factory once, and the factory builds a
 * BrowserAccessible for each CWebBrowser. childCount, child and indexOfChild all work from the
 * list that shownChildren rebuilds at each call, so their indices agree as long as the children do
 * not change between calls.
 */
#include "vlm/WebView/BrowserAccessible.h"

#include "vlm/WebView/CWebBrowser.h"

namespace {

QAccessibleInterface *browserFactory(const QString &className, QObject *object)
{
    // Returning null lets every other class keep its usual interface.
    if (className != QLatin1String("CWebBrowser"))
        return nullptr;
    auto *browser = qobject_cast<CWebBrowser *>(object);
    return browser ? new BrowserAccessible(browser) : nullptr;
}

} // namespace

BrowserAccessible::BrowserAccessible(CWebBrowser *browser) : QAccessibleWidget(browser, QAccessible::Client) {}

void BrowserAccessible::install()
{
    // A function-local static is initialised once, so repeated install calls add the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(browserFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

QList<QWidget *> BrowserAccessible::shownChildren() const
{
    const auto *browser = static_cast<const CWebBrowser *>(widget());
    const QWidget *hidden = browser->coveredView();
    QList<QWidget *> shown;
    // Only direct children count, in the order children() gives them; widgets that are windows of
    // their own are skipped.
    for (QObject *object : browser->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && child != hidden)
            shown << child;
    }
    return shown;
}

int BrowserAccessible::childCount() const
{
    return shownChildren().size();
}

QAccessibleInterface *BrowserAccessible::child(int index) const
{
    const QList<QWidget *> shown = shownChildren();
    // An index out of range gives null instead of failing.
    return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
}

int BrowserAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child || !child->object() || !child->object()->isWidgetType())
        return -1;
    // indexOf gives -1 for the hidden view or for a widget that is not a child.
    return shownChildren().indexOf(static_cast<QWidget *>(child->object()));
}
