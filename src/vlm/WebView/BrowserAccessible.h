#pragma once

#include <QAccessibleWidget>

class CWebBrowser;

// The browser as a screen reader sees it: only the view that is on screen. The emergency page waits drawn under
// the tabs (so that it comes up at once), and the exam stays drawn under the emergency page; left in the tree, a
// screen reader would read the page the candidate cannot see, or read both as one.
class BrowserAccessible : public QAccessibleWidget
{
public:
    explicit BrowserAccessible(CWebBrowser *browser);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

    // Makes the framework give every CWebBrowser this interface; once per process, as the framework's registry of
    // interfaces is.
    static void install();

private:
    QList<QWidget *> shownChildren() const;
};
