#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

namespace Ui {
class CWebBrowser;
}
class CWebEngineView;
class QWebEngineView;

// The main window's content: pages in tabs, a small toolbar floating in the top-right corner, and the place
// where the invigilator's emergency command switches the current tab between the exam site and the local
// emergency page, unless the page's script holds the emergency lock.
class CWebBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit CWebBrowser(QWidget *parent = nullptr);
    ~CWebBrowser() override;

    // Opens `url` in a new, current tab; a relative file path names a file in the application directory.
    void openUrl(const QString &url);
    // Puts an existing view into a new, current tab.
    void addView(CWebEngineView *view);

signals:
    void closed();
    void updated();

public slots:
    void removeTab(int idx);

private slots:
    void onViewTitleChanged(QString title);
    void onViewIconChanged(QIcon icon);
    void onBtnCloseReleased();
    void onBtnRefreshReleased();
    void onBtnCleanReleased();
    void onBtnUpdateReleased();
    void onEmergency(bool enable);
    void onEmerLock(bool bLock);
    void onBtnNeipcReleased();
    void onNeipcConnStateChanged(bool isConn, QString ip);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void cleanAllCache();
    QWebEngineView *currentView() const;
    int tabIndexOfSender() const;

    Ui::CWebBrowser *ui;
    bool m_emergencyRequest = false; // the last command received, applied or not
};
