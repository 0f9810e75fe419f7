#pragma once

#include <QList>
#include <QPointer>
#include <QWebChannel>

class QWebEnginePage;

// The one web channel of the process. The pages of the exam site attach it, so every exam page sees the same
// `qtbridge`; a page of any other site has no channel at all.
class CWebChannel : public QWebChannel
{
    Q_OBJECT

public:
    // Created, with the bridge, on the first call; lives until the process ends.
    static CWebChannel *instance();

    // Gives `page` the channel in its main script world, or takes it away; a page that already is where it
    // should be is left alone, so its document keeps its connection.
    void attach(QWebEnginePage *page);
    void detach(QWebEnginePage *page);
    // The pages that hold the channel now: any script that calls the bridge runs in one of them.
    QList<QWebEnginePage *> pages() const;

private:
    CWebChannel();

    QList<QPointer<QWebEnginePage>> m_pages;
};
